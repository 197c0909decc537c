#pragma once
// Owns a window, made on first request by loadWindow() (then windowDidLoad()).
// A subclass builds its window in loadWindow(); it may also run it there.
//
// Main thread only. Always owned through std::shared_ptr.

#include <memory>

namespace platform::ui {

class Window;

class WindowController : public std::enable_shared_from_this<WindowController> {
 public:
  WindowController() = default;
  virtual ~WindowController() = default;
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // The window, loading it first when needed; nullptr when loading made none.
  [[nodiscard]] std::shared_ptr<Window> window();
  void setWindow(std::shared_ptr<Window> window) { window_ = std::move(window); }
  [[nodiscard]] bool isWindowLoaded() const { return loaded_; }

  virtual void loadWindow() {}
  virtual void windowDidLoad() {}

 private:
  std::shared_ptr<Window> window_;
  bool loaded_ = false;
};

}  // namespace platform::ui
