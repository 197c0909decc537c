#pragma once
// The control factory of the plug-in's windows: every screen and panel makes
// its buttons, labels, input fields, images, radio groups, pop-up items and
// stack views here, so that all of them share one look (white text on the
// toolkit's vibrant dark appearance).
//
// Class operations only, no state. Main thread only. Each operation returns
// a new, configured object owned by the caller and added to no view. The
// factory uses every text exactly as it is given: the panels look texts up
// in the host's string table before they hand them over.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/RadioMatrix.h"
#include "platform/ui/StackView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

class KARUIUtils {
 public:
  KARUIUtils() = delete;

  // Alpha of label and input text, and of placeholders.
  static constexpr double kTextAlpha = 0.7;
  static constexpr double kPlaceholderAlpha = 0.1;
  // Alpha of a disabled form's labels and input fields.
  static constexpr double kDisabledAlpha = 0.54;
  // The prototype title every radio row is sized for.
  static constexpr const char* kRadioPrototypeTitle = "Select one of the following options";

  // A push button with the rounded bezel, sized to fit its title.
  [[nodiscard]] static std::shared_ptr<platform::ui::Button> buttonWithTitle(const std::string& title);
  // The same, pressed by the Return key.
  [[nodiscard]] static std::shared_ptr<platform::ui::Button> defaultButtonWithTitle(const std::string& title);
  // Key equivalent "\r" when the flag is set, else none ("").
  static void setButton(const std::shared_ptr<platform::ui::Button>& button, bool toDefaultState);

  // A label: no bezel or background, neither editable nor selectable, white
  // text at kTextAlpha, sized to fit.
  [[nodiscard]] static std::shared_ptr<platform::ui::TextField> textFieldWithText(const std::string& text);
  // An editable field holding the text (white at kTextAlpha, layer-backed,
  // sized to fit) with the placeholder in white at kPlaceholderAlpha.
  [[nodiscard]] static std::shared_ptr<platform::ui::TextField> inputTextField(const std::string& text,
                                                                               const std::string& placeholderText);

  // The plug-in's image resource of that name; nullptr when there is none.
  [[nodiscard]] static std::shared_ptr<platform::ui::Image> loadImage(const std::string& name);
  // An image view framed at (0, 0) with the image's size (zero without one).
  [[nodiscard]] static std::shared_ptr<platform::ui::ImageView> imageViewWithImageNamed(const std::string& name);
  // A borderless button without a title showing the image, sized to fit.
  [[nodiscard]] static std::shared_ptr<platform::ui::Button> buttonWithImageNamed(const std::string& name);

  // A radio group of one row per title, every row as wide as
  // kRadioPrototypeTitle needs; row 0 selected; no action set.
  [[nodiscard]] static std::shared_ptr<platform::ui::RadioMatrix> radioButtons(const std::vector<std::string>& titles);

  // Appends an item (titled "" when the title is absent); duplicates stay.
  static void addMenuItemWithTitle(const std::optional<std::string>& title,
                                   const std::shared_ptr<platform::ui::PopUpButton>& popUpButton, bool enabled);

  // Enables or disables the view's direct subviews that are controls; plain
  // text fields (exactly the toolkit's class) get alpha 1.0 or
  // kDisabledAlpha. The view's window then drops its first responder.
  static void enableSubviewsOfView(const std::shared_ptr<platform::ui::View>& view, bool enabled);

  // Layer-backed content view and the vibrant dark appearance.
  static void useDarkThemeOnWindow(const std::shared_ptr<platform::ui::Window>& window);

  // A vertical stack placed by constraints only, with the spacing and the
  // horizontal and vertical content-hugging priorities.
  [[nodiscard]] static std::shared_ptr<platform::ui::StackView> stackViewWithSpacing(double spacing,
                                                                                     float horizontalHuggingPriority,
                                                                                     float verticalHuggingPriority);

  // Shows the text of an HTML fragment (tags dropped, the common entities
  // decoded) as the field's value, keeps text attributes while editing and
  // makes the field selectable.
  static void setHTMLContent(const std::string& html, const std::shared_ptr<platform::ui::TextField>& textField);
};
