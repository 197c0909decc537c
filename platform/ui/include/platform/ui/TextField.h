#pragma once
// A text field: a label (not bezeled, no background, not editable or
// selectable) or an input field (editable value, placeholder). Labels and
// input fields are this one class; isExactlyTextField() tells them apart from
// subclasses.
//
// Editing operations (insertText, deleteBackward, selectAll) are what the
// presenter routes typing to; they work on the value with a selection kept
// as byte offsets on UTF-8 character boundaries. A single-line field whose
// value is wider than its text box scrolls the value so that the caret, and
// some of the text before it, stay in view. Main thread only.

#include <memory>
#include <string>

#include "platform/ui/AttributedText.h"
#include "platform/ui/Color.h"
#include "platform/ui/Control.h"

namespace platform::ui {

class TextField : public Control {
 public:
  explicit TextField(std::string text = {}) : stringValue_(std::move(text)) {}
  [[nodiscard]] static std::shared_ptr<TextField> create(std::string text = {});
  // True when the view's class is exactly TextField (a subclass does not count).
  [[nodiscard]] static bool isExactlyTextField(const View& view);

  [[nodiscard]] const std::string& stringValue() const { return stringValue_; }
  void setStringValue(std::string value);

  [[nodiscard]] const std::string& placeholderString() const { return placeholder_.text; }
  void setPlaceholderString(std::string text) { placeholder_ = {std::move(text), std::nullopt}; }
  [[nodiscard]] const AttributedText& placeholderAttributedString() const { return placeholder_; }
  void setPlaceholderAttributedString(AttributedText text) { placeholder_ = std::move(text); }

  [[nodiscard]] bool isBezeled() const { return bezeled_; }
  void setBezeled(bool bezeled) { bezeled_ = bezeled; }
  [[nodiscard]] bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool draws) { drawsBackground_ = draws; }
  [[nodiscard]] bool isEditable() const { return editable_; }
  void setEditable(bool editable) { editable_ = editable; }
  [[nodiscard]] bool isSelectable() const { return selectable_ || editable_; }
  void setSelectable(bool selectable) { selectable_ = selectable; }
  [[nodiscard]] bool allowsEditingTextAttributes() const { return allowsEditingTextAttributes_; }
  void setAllowsEditingTextAttributes(bool allows) { allowsEditingTextAttributes_ = allows; }
  // The colour of the value's text (none: the appearance's text colour);
  // placeholders have their own.
  [[nodiscard]] const std::optional<Color>& textColor() const { return textColor_; }
  void setTextColor(const Color& color) { textColor_ = color; }
  // Whether the text wraps at the field's width (labels do, single-line
  // input fields do not).
  [[nodiscard]] bool wraps() const { return wraps_ && !editable_; }
  void setWraps(bool wraps) { wraps_ = wraps; }

  // Editing. The selection is [selectionStart, selectionEnd).
  [[nodiscard]] std::size_t selectionStart() const { return selectionStart_; }
  [[nodiscard]] std::size_t selectionEnd() const { return selectionEnd_; }
  void selectAll();
  // Replaces the selection with the text; the caret follows it.
  void insertText(const std::string& text);
  // Deletes the selection, or the character before the caret.
  void deleteBackward();
  void moveCaretToEnd();

  // How far the value is scrolled to the left inside the text box, in
  // points: 0 while it fits. Keeps the caret in view with a margin of text
  // on the side it moves to, and moves only when the caret would leave the
  // box, as desktop fields do.
  [[nodiscard]] double textScrollOffset() const;

  [[nodiscard]] Size intrinsicContentSize() const override;
  [[nodiscard]] double intrinsicHeightForWidth(double width) const override;
  [[nodiscard]] bool acceptsFirstResponder() const override { return isEnabled() && isEditable(); }
  // Focuses an editable field in its window.
  void mouseDown(Point pointInView) override;

  // Room around the text inside the frame.
  [[nodiscard]] double horizontalPadding() const { return bezeled_ ? 4 : 2; }
  [[nodiscard]] double verticalPadding() const { return bezeled_ ? 3 : 1; }
  // The box the text is drawn in, inside the padding.
  [[nodiscard]] Rect textBox() const;

 private:
  std::string stringValue_;
  AttributedText placeholder_;
  bool bezeled_ = true;
  bool drawsBackground_ = true;
  bool editable_ = true;
  bool selectable_ = true;
  bool allowsEditingTextAttributes_ = false;
  bool wraps_ = true;
  std::optional<Color> textColor_;
  std::size_t selectionStart_ = 0;
  std::size_t selectionEnd_ = 0;
  // The offset last shown; the next one starts from it, so the text stays
  // put while the caret moves inside the box.
  double scrollOffset_ = 0;

  // Called after every change of the value or the caret.
  void keepCaretInView() { scrollOffset_ = textScrollOffset(); }
};

}  // namespace platform::ui
