/*
 * Holds a text field's string and its selection as byte offsets, with the caret at the selection's
 * end, and derives sizes and horizontal scrolling from shared text measurement. Edits replace the
 * selected bytes, collapse the selection to a caret and then call keepCaretInView(), so the scroll
 * position follows each change. Sizing adds padding around the measured text, while textBox()
 * takes the same padding off the bounds.
 */
#include "platform/ui/TextField.h"

#include <algorithm>
#include <typeinfo>

#include "platform/ui/TextMeasurer.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::shared_ptr<TextField> TextField::create(std::string text) { return std::make_shared<TextField>(std::move(text)); }

// Compares the dynamic type, so an instance of a subclass gives false, where a dynamic_cast would
// accept it.
bool TextField::isExactlyTextField(const View& view) { return typeid(view) == typeid(TextField); }

// Works on read-only and disabled fields too, unlike insertText(). Moving the caret replaces
// offsets that belonged to the old text.
void TextField::setStringValue(std::string value) {
  stringValue_ = std::move(value);
  moveCaretToEnd();
}

void TextField::selectAll() {
  selectionStart_ = 0;
  selectionEnd_ = stringValue_.size();
  keepCaretInView();
}

void TextField::moveCaretToEnd() {
  selectionStart_ = selectionEnd_ = stringValue_.size();
  keepCaretInView();
}

Rect TextField::textBox() const {
  const Rect b = bounds();
  return {b.x + horizontalPadding(), b.y + verticalPadding(), std::max(0.0, b.width - 2 * horizontalPadding()),
          std::max(0.0, b.height - 2 * verticalPadding())};
}

double TextField::textScrollOffset() const {
  if (wraps()) return 0;
  const TextMeasurer& measurer = TextMeasurer::shared();
  const double visible = textBox().width;
  const double textWidth = measurer.measure(stringValue_, font(), 0).width;
  if (visible <= 0 || textWidth <= visible) return 0;
  // The caret's x position is the width of the text before it.
  const double caret =
      measurer.measure(stringValue_.substr(0, std::min(selectionEnd_, stringValue_.size())), font(), 0).width;
  // Room kept beside the caret, so the user sees what they type next to.
  const double margin = std::min(visible / 4, 3 * font().size());
  double offset = scrollOffset_;
  // With 100 visible points, a margin of 25, a stored offset of 0 and the caret at 90, 90 > 75
  // gives an offset of 15.
  if (caret - offset > visible - margin) offset = caret - visible + margin;
  if (caret - offset < margin) offset = caret - margin;
  // Never scroll past either end of the text.
  return std::clamp(offset, 0.0, textWidth - visible + 1);
}

void TextField::insertText(const std::string& text) {
  if (!isEditable() || !isEnabled()) return;
  const std::size_t start = std::min(selectionStart_, stringValue_.size());
  // Clamping start first and end against it keeps the range inside the string, so replace() cannot
  // throw for stale offsets.
  const std::size_t end = std::clamp(selectionEnd_, start, stringValue_.size());
  stringValue_.replace(start, end - start, text);
  selectionStart_ = selectionEnd_ = start + text.size();
  keepCaretInView();
}

void TextField::deleteBackward() {
  if (!isEditable() || !isEnabled()) return;
  std::size_t start = std::min(selectionStart_, stringValue_.size());
  const std::size_t end = std::clamp(selectionEnd_, start, stringValue_.size());
  if (start == end) {
    if (start == 0) return;
    // One whole UTF-8 character before the caret.
    do {
      // For "aé" (61 C3 A9) with the caret at 3, start steps to 2, a continuation byte, then to 1,
      // and both bytes of "é" go.
      --start;
    } while (start > 0 && isContinuationByte(stringValue_[start]));
  }
  stringValue_.erase(start, end - start);
  selectionStart_ = selectionEnd_ = start;
  keepCaretInView();
}

Size TextField::intrinsicContentSize() const {
  const TextMeasurer& measurer = TextMeasurer::shared();
  Size text = measurer.measure(stringValue_, font(), 0);
  if (isEditable() && !placeholder_.text.empty()) {
    text.width = std::max(text.width, measurer.measure(placeholder_.text, font(), 0).width);
  }
  // An empty field is still one line high.
  text.height = std::max(text.height, measurer.measure("X", font(), 0).height);
  return {text.width + 2 * horizontalPadding(), text.height + 2 * verticalPadding()};
}

double TextField::intrinsicHeightForWidth(double width) const {
  Size single = intrinsicContentSize();
  if (!wraps() || width <= 0 || width >= single.width) return single.height;
  const TextMeasurer& measurer = TextMeasurer::shared();
  Size wrapped = measurer.measure(stringValue_, font(), width - 2 * horizontalPadding());
  return std::max(wrapped.height, measurer.measure("X", font(), 0).height) + 2 * verticalPadding();
}

void TextField::mouseDown(Point) {
  if (!acceptsFirstResponder()) return;
  // The click position is ignored: the caret goes to the end, and only if the window grants focus.
  if (auto win = window(); win && win->makeFirstResponder(shared_from_this())) moveCaretToEnd();
}

}  // namespace platform::ui
