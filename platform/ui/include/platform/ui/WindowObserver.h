#pragma once
// Told when windows show and hide and when the application comes to the
// front; the presenter is one. Called on the main thread, synchronously.

#include <memory>

namespace platform::ui {

class Window;

class WindowObserver {
 public:
  virtual ~WindowObserver() = default;
  virtual void windowDidShow(const std::shared_ptr<Window>& window) = 0;
  virtual void windowDidHide(const std::shared_ptr<Window>& window) = 0;
  virtual void applicationDidActivate() {}
};

}  // namespace platform::ui
