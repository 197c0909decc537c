#pragma once
// Shows the model's windows on a real display (SDL2 over X11) and routes
// real input to the same model operations tests call: clicks to
// Window::mouseDown, typing to Window::insertText / keyDown (Return, Tab,
// Backspace, Escape, Ctrl+A), the close button to Window::performClose. It
// draws with the renderer and adds no behaviour of its own.
//
// start() makes it the Application's observer, so every window that shows
// (alerts too) gets a real window; a repeating main-run-loop timer pumps
// events and redraws, so it works inside modal runs. Without a display
// start() answers nullptr and the toolkit stays headless.
//
// Main thread only. One presenter at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/WindowObserver.h"

namespace platform {
class Timer;
}

namespace platform::ui {

class Window;

class Presenter : public WindowObserver, public std::enable_shared_from_this<Presenter> {
 public:
  [[nodiscard]] static std::shared_ptr<Presenter> start();
  ~Presenter() override;

  // Closes every real window, stops pumping and leaves the display.
  void stop();

  void windowDidShow(const std::shared_ptr<Window>& window) override;
  void windowDidHide(const std::shared_ptr<Window>& window) override;
  void applicationDidActivate() override;

  // One turn: pending input to the model, then a redraw of what changed.
  void pump();
  [[nodiscard]] std::size_t presentedWindowCount() const { return presented_.size(); }
  // The display's identifier of a shown window's real window (0 if none).
  [[nodiscard]] std::uint32_t nativeWindowID(const Window& window) const;

  struct Presented;

 private:
  Presenter() = default;
  void draw(Presented& p, bool force);

  std::vector<std::unique_ptr<Presented>> presented_;
  std::shared_ptr<Timer> timer_;
  bool running_ = false;
};

}  // namespace platform::ui
