#pragma once
// Told about a window's life. Held weakly by the window; called on the main
// thread, synchronously from the window operation that causes it.

namespace platform::ui {

class Window;

class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  // The window is about to close (close(), performClose(), its close button).
  virtual void windowWillClose(Window& window) { (void)window; }
};

}  // namespace platform::ui
