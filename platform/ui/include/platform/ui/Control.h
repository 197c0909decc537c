#pragma once
// Base of every control (labels and input fields, buttons, pop-up buttons,
// radio matrices): enabled state, an action, font and alignment.
//
// The action is a callback that runs synchronously on the main thread when
// the control sends it (a click, a choice); it may change the view tree or
// close the window. Capture targets weakly (setTarget does) so that a control
// held by its target does not keep it alive.

#include <functional>
#include <memory>

#include "platform/ui/Font.h"
#include "platform/ui/View.h"

namespace platform::ui {

class Control : public View {
 public:
  using Action = std::function<void(const std::shared_ptr<Control>& sender)>;

  explicit Control(Rect frame = {}) : View(frame) {}

  [[nodiscard]] bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled) { enabled_ = enabled; }

  void setAction(Action action) { action_ = std::move(action); }
  [[nodiscard]] bool hasAction() const { return static_cast<bool>(action_); }
  // The action calls target->method(sender) while the target is alive.
  template <class T>
  void setTarget(const std::shared_ptr<T>& target, void (T::*method)(const std::shared_ptr<Control>&)) {
    std::weak_ptr<T> weak = target;
    action_ = [weak, method](const std::shared_ptr<Control>& sender) {
      if (auto t = weak.lock()) ((*t).*method)(sender);
    };
  }
  // Runs the action, if any, with this control as sender.
  void sendAction();

  [[nodiscard]] const Font& font() const { return font_; }
  void setFont(const Font& font) { font_ = font; }
  [[nodiscard]] TextAlignment alignment() const { return alignment_; }
  void setAlignment(TextAlignment alignment) { alignment_ = alignment; }

  // Sets the frame's size to the intrinsic size (components without one keep theirs).
  virtual void sizeToFit();

 private:
  bool enabled_ = true;
  Action action_;
  Font font_ = Font::system();
  TextAlignment alignment_ = TextAlignment::Natural;
};

}  // namespace platform::ui
