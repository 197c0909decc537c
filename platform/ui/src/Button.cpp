/*
 * Handles presses and natural size for push, switch and radio buttons. Mouse clicks go through
 * performClick(), so they follow the same rules as a press from code.
 */
#include "platform/ui/Button.h"

#include <algorithm>

#include "platform/ui/TextMeasurer.h"

namespace platform::ui {

std::shared_ptr<Button> Button::create(std::string title) { return std::make_shared<Button>(std::move(title)); }

bool Button::performClick() {
  if (!isEnabled()) return false;
  // The state changes before the action is sent, so the action reads the new value. A radio button
  // pressed again stays on.
  if (type_ == ButtonType::Switch) on_ = !on_;
  if (type_ == ButtonType::Radio) on_ = true;
  sendAction();
  return true;
}

void Button::mouseDown(Point) { performClick(); }

Size Button::intrinsicContentSize() const {
  const TextMeasurer& measurer = TextMeasurer::shared();
  Size content;
  if (showsTitle()) content = measurer.measure(title_, font(), 0);
  if (image_ && imagePosition_ != ImagePosition::NoImage) {
    Size img = image_->size();
    const double gap = showsTitle() ? 4 : 0;
    content = {content.width + gap + img.width, std::max(content.height, img.height)};
  } else if (image_ && !showsTitle()) {
    // Reached when the position is NoImage but no title shows either: the image is used rather
    // than leaving the button empty.
    content = image_->size();
  }
  if (type_ == ButtonType::Switch || type_ == ButtonType::Radio) {
    return {content.width + 20, std::max(content.height, 16.0) + 2};
  }
  // Without a border the size is exactly the content's. With one, a 40 by 14 title gives 68 by 22,
  // and a very short title still gets a width of 32.
  if (!bordered_) return content;
  // The rounded bezel leaves room around the title and has a fixed height.
  return {std::max(content.width + 28, 32.0), std::max(22.0, content.height + 6)};
}

}  // namespace platform::ui
