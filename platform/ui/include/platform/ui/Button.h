#pragma once
// A push button (or a switch or radio button): title, bezel style, key
// equivalent, image, border. A button whose key equivalent is "\r" is
// pressed by Return when it is visible and enabled (Window::performKeyEquivalent).

#include <memory>
#include <string>

#include "platform/ui/ButtonCell.h"
#include "platform/ui/Control.h"
#include "platform/ui/Image.h"

namespace platform::ui {

enum class BezelStyle { Rounded = 1, RegularSquare = 2 };
enum class ImagePosition { NoImage = 0, ImageOnly = 1, ImageLeft = 2 };

class Button : public Control {
 public:
  explicit Button(std::string title = {}) : title_(std::move(title)) {}
  [[nodiscard]] static std::shared_ptr<Button> create(std::string title = {});

  [[nodiscard]] const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  [[nodiscard]] BezelStyle bezelStyle() const { return bezelStyle_; }
  void setBezelStyle(BezelStyle style) { bezelStyle_ = style; }
  [[nodiscard]] ButtonType buttonType() const { return type_; }
  void setButtonType(ButtonType type) { type_ = type; }
  [[nodiscard]] const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
  [[nodiscard]] const std::shared_ptr<Image>& image() const { return image_; }
  void setImage(std::shared_ptr<Image> image) { image_ = std::move(image); }
  [[nodiscard]] ImagePosition imagePosition() const { return imagePosition_; }
  void setImagePosition(ImagePosition position) { imagePosition_ = position; }
  [[nodiscard]] bool isBordered() const { return bordered_; }
  void setBordered(bool bordered) { bordered_ = bordered; }
  [[nodiscard]] bool usesSingleLineMode() const { return singleLine_; }
  void setUsesSingleLineMode(bool single) { singleLine_ = single; }
  [[nodiscard]] bool state() const { return on_; }
  void setState(bool on) { on_ = on; }

  // Presses the button as a click would: nothing when disabled; a switch
  // toggles and a radio button turns on; then the action runs. True when pressed.
  bool performClick();
  void mouseDown(Point pointInView) override;

  [[nodiscard]] Size intrinsicContentSize() const override;
  // Whether the title is drawn (an image-only button shows none).
  [[nodiscard]] bool showsTitle() const { return imagePosition_ != ImagePosition::ImageOnly && !title_.empty(); }

 private:
  std::string title_;
  BezelStyle bezelStyle_ = BezelStyle::Rounded;
  ButtonType type_ = ButtonType::MomentaryPushIn;
  std::string keyEquivalent_;
  std::shared_ptr<Image> image_;
  ImagePosition imagePosition_ = ImagePosition::NoImage;
  bool bordered_ = true;
  bool singleLine_ = false;
  bool on_ = false;
};

}  // namespace platform::ui
