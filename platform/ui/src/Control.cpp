#include "platform/ui/Control.h"

namespace platform::ui {

void Control::sendAction() {
  if (!action_) return;
  // Keep the control and its action alive while the action runs: it may
  // remove the control from its window or replace the action.
  auto self = std::static_pointer_cast<Control>(shared_from_this());
  Action action = action_;
  action(self);
}

void Control::sizeToFit() {
  Size intrinsic = intrinsicContentSize();
  Rect f = frame();
  if (intrinsic.width >= 0) f.width = intrinsic.width;
  if (intrinsic.height >= 0) f.height = intrinsic.height;
  setFrame(f);
}

}  // namespace platform::ui
