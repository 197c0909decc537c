/*
 * Makes and adjusts the controls shared by the screens and panels, so that buttons, labels and
 * input fields look alike. The factories set style and content before calling sizeToFit, because
 * the fitted frame depends on both and callers may place a control by it. buttonWithTitle is the
 * base that the default and image buttons refine. setHTMLContent first reduces markup to plain
 * text through textOfHTML and then fills an existing field.
 */
#include "plugin_ui/KARUIUtils.h"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/ui/ButtonCell.h"
#include "platform/ui/Color.h"

using namespace platform::ui;

std::shared_ptr<Button> KARUIUtils::buttonWithTitle(const std::string& title) {
  auto button = Button::create(title);
  button->setButtonType(ButtonType::MomentaryPushIn);
  button->setBezelStyle(BezelStyle::Rounded);
  button->sizeToFit();
  return button;
}

std::shared_ptr<Button> KARUIUtils::defaultButtonWithTitle(const std::string& title) {
  auto button = buttonWithTitle(title);
  setButton(button, true);
  return button;
}

void KARUIUtils::setButton(const std::shared_ptr<Button>& button, bool toDefaultState) {
  // The default button is the one that answers to Return; an empty key equivalent takes that role
  // away again.
  button->setKeyEquivalent(toDefaultState ? "\r" : "");
}

std::shared_ptr<TextField> KARUIUtils::textFieldWithText(const std::string& text) {
  auto field = TextField::create(text);
  field->setBezeled(false);
  field->setDrawsBackground(false);
  field->setEditable(false);
  field->setSelectable(false);
  field->setTextColor(Color::srgb(1, 1, 1, kTextAlpha));
  field->sizeToFit();
  return field;
}

std::shared_ptr<TextField> KARUIUtils::inputTextField(const std::string& text, const std::string& placeholderText) {
  auto field = TextField::create(text);
  field->setEditable(true);
  field->setWantsLayer(true);
  field->setTextColor(Color::srgb(1, 1, 1, kTextAlpha));
  field->setPlaceholderAttributedString({placeholderText, Color::srgb(1, 1, 1, kPlaceholderAlpha)});
  field->sizeToFit();
  return field;
}

std::shared_ptr<Image> KARUIUtils::loadImage(const std::string& name) { return Image::named(name); }

std::shared_ptr<ImageView> KARUIUtils::imageViewWithImageNamed(const std::string& name) {
  auto image = loadImage(name);
  auto view = ImageView::create(image);
  // A missing image gives a frame of 0 x 0, and the view is returned all the same, so the caller's
  // layout code needs no special case.
  const Size size = image ? image->size() : Size{};
  view->setFrame({0, 0, size.width, size.height});
  return view;
}

std::shared_ptr<Button> KARUIUtils::buttonWithImageNamed(const std::string& name) {
  auto button = buttonWithTitle("");
  button->setImage(loadImage(name));
  button->setImagePosition(ImagePosition::ImageOnly);
  button->setBordered(false);
  // Fitted a second time: buttonWithTitle sized it for an empty title with a border, and both
  // image and border have changed since.
  button->sizeToFit();
  return button;
}

std::shared_ptr<RadioMatrix> KARUIUtils::radioButtons(const std::vector<std::string>& titles) {
  auto prototype = ButtonCell::create(kRadioPrototypeTitle);
  prototype->setButtonType(ButtonType::Radio);
  auto matrix = RadioMatrix::create(RadioMatrix::Mode::Radio);
  // The prototype must be in place before renewRows, because the new rows take their type and
  // title from it.
  matrix->setPrototype(prototype);
  matrix->renewRows(static_cast<long>(titles.size()), 1);
  // Sized while every row still carries the prototype's title, so the rows
  // are as wide as that title needs whatever the real titles are.
  matrix->sizeToFit();
  for (std::size_t row = 0; row < titles.size(); ++row) {
    matrix->cellAtRow(static_cast<long>(row))->setTitle(titles[row]);
  }
  return matrix;
}

void KARUIUtils::addMenuItemWithTitle(const std::optional<std::string>& title,
                                      const std::shared_ptr<PopUpButton>& popUpButton, bool enabled) {
  // A missing title still adds an item, with empty text, so the menu gains one item per call and
  // positions stay in step with the caller's list.
  popUpButton->addItem(title.value_or(""), enabled);
}

void KARUIUtils::enableSubviewsOfView(const std::shared_ptr<View>& view, bool enabled) {
  // Visits direct subviews only; controls nested deeper keep their state.
  for (const auto& subview : view->subviews()) {
    if (auto control = std::dynamic_pointer_cast<Control>(subview)) control->setEnabled(enabled);
    // Fields of exactly this type are dimmed as well; subclasses of TextField keep their opacity.
    if (TextField::isExactlyTextField(*subview)) subview->setAlphaValue(enabled ? 1.0 : kDisabledAlpha);
  }
  // Takes the focus away in both directions, so a field that was just disabled does not go on
  // receiving keys. A view outside a window has no focus to clear.
  if (auto window = view->window()) window->makeFirstResponder(nullptr);
}

void KARUIUtils::useDarkThemeOnWindow(const std::shared_ptr<Window>& window) {
  if (const auto& content = window->contentView()) content->setWantsLayer(true);
  window->setAppearance(Appearance::VibrantDark);
}

std::shared_ptr<StackView> KARUIUtils::stackViewWithSpacing(double spacing, float horizontalHuggingPriority,
                                                            float verticalHuggingPriority) {
  auto stack = StackView::create();
  stack->setOrientation(Orientation::Vertical);
  // Otherwise the autoresizing mask would produce constraints of its own that conflict with those
  // the caller adds.
  stack->setTranslatesAutoresizingMaskIntoConstraints(false);
  stack->setSpacing(spacing);
  stack->setHuggingPriority(horizontalHuggingPriority, Orientation::Horizontal);
  stack->setHuggingPriority(verticalHuggingPriority, Orientation::Vertical);
  return stack;
}

namespace {

// The text of an HTML fragment: tags dropped, <br> and </p> as line breaks,
// the named entities of markup and numeric ones decoded.
std::string textOfHTML(std::string_view html) {
  std::string out;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      const std::size_t end = html.find('>', i);
      // A '<' that is never closed ends the result; it and everything after it are dropped.
      if (end == std::string_view::npos) break;
      std::string tag(html.substr(i + 1, end - i - 1));
      for (auto& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The prefix test covers "br", "br/" and "br /" alike; the tag was lowercased above, so "BR"
      // matches too.
      if (tag.rfind("br", 0) == 0 || tag == "/p" || tag == "/div") out += '\n';
      i = end + 1;
    } else if (html[i] == '&') {
      const std::size_t end = html.find(';', i);
      // Without a ';' the entity stays empty, matches no name, and the '&' is kept as text below.
      const std::string_view entity = end == std::string_view::npos ? "" : html.substr(i + 1, end - i - 1);
      static const std::pair<std::string_view, std::string_view> kNamed[] = {
          {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
      std::string decoded;
      for (const auto& [name, text] : kNamed) {
        if (entity == name) decoded = text;
      }
      if (decoded.empty() && entity.size() > 1 && entity[0] == '#') {
        const bool hex = entity[1] == 'x' || entity[1] == 'X';
        const std::string digits(entity.substr(hex ? 2 : 1));
        char* stop = nullptr;
        const unsigned long cp = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
        // The digits must be used up to the end and give a valid code point: zero, surrogates and
        // values above 0x10FFFF are refused. A number too large for strtoul comes back as its
        // maximum and fails the same range test.
        if (!digits.empty() && *stop == '\0' && cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
          // Encodes the code point as one to four UTF-8 bytes. For "&#233;" cp is 0xE9: 0xC0 | 3
          // gives 0xC3 and 0x80 | 0x29 gives 0xA9.
          if (cp < 0x80) {
            decoded += static_cast<char>(cp);
          } else if (cp < 0x800) {
            decoded += static_cast<char>(0xC0 | (cp >> 6));
            decoded += static_cast<char>(0x80 | (cp & 0x3F));
          } else if (cp < 0x10000) {
            decoded += static_cast<char>(0xE0 | (cp >> 12));
            decoded += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            decoded += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            decoded += static_cast<char>(0xF0 | (cp >> 18));
            decoded += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            decoded += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            decoded += static_cast<char>(0x80 | (cp & 0x3F));
          }
        }
      }
      if (decoded.empty()) {
        // Only the '&' is copied and scanning resumes right after it, so a real entity further on
        // is still found: "A & B &lt; C" becomes "A & B < C".
        out += '&';
        ++i;
      } else {
        out += decoded;
        i = end + 1;
      }
    } else {
      out += html[i++];
    }
  }
  return out;
}

}  // namespace

void KARUIUtils::setHTMLContent(const std::string& html, const std::shared_ptr<TextField>& textField) {
  textField->setStringValue(textOfHTML(html));
  textField->setAllowsEditingTextAttributes(true);
  // Labels from textFieldWithText start out unselectable; this lets the user select the text.
  textField->setSelectable(true);
}
