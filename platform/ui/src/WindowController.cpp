#include "platform/ui/WindowController.h"

#include "platform/ui/Window.h"

namespace platform::ui {

std::shared_ptr<Window> WindowController::window() {
  if (!loaded_) {
    // Marked first: loadWindow() may ask for the window it is making.
    loaded_ = true;
    loadWindow();
    windowDidLoad();
  }
  return window_;
}

}  // namespace platform::ui
