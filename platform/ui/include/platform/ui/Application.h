#pragma once
// The application: its visible windows, modal runs for a window, and coming
// to the front.
//
// A modal run is a nested run of the main run loop (platform::RunLoop) that
// lasts until stopModal()/stopModalWithCode() is called, typically from a
// window delegate's windowWillClose or a button's action; main-queue work and
// timers keep running inside it. Main thread only.

#include <memory>
#include <vector>

#include "platform/ui/WindowObserver.h"

namespace platform::ui {

class Window;

// Codes a modal run answers.
inline constexpr long kModalResponseStop = -1000;
inline constexpr long kModalResponseAbort = -1001;
inline constexpr long kAlertFirstButtonReturn = 1000;
inline constexpr long kAlertSecondButtonReturn = 1001;
inline constexpr long kAlertThirdButtonReturn = 1002;

class Application {
 public:
  [[nodiscard]] static Application& shared();

  // Shows the window and runs the main loop modally until stopped; answers
  // the stop code (kModalResponseStop for stopModal()).
  long runModalForWindow(const std::shared_ptr<Window>& window);
  void stopModal();
  void stopModalWithCode(long code);
  [[nodiscard]] bool isRunningModal() const;
  // The window of the innermost modal run (nullptr outside one); only it
  // takes a person's input meanwhile.
  [[nodiscard]] std::shared_ptr<Window> modalWindow() const;

  // Bringing the application to the front; the presenter raises its windows.
  void arrangeInFront();
  void activateIgnoringOtherApps(bool ignoring);
  [[nodiscard]] long activationCount() const { return activations_; }

  // The windows that show, in the order they were shown.
  [[nodiscard]] const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }

  // The presenter (or nullptr); it is told about every window that shows.
  void setObserver(std::shared_ptr<WindowObserver> observer);
  [[nodiscard]] const std::shared_ptr<WindowObserver>& observer() const { return observer_; }

  // Called by Window.
  void windowDidShow(const std::shared_ptr<Window>& window);
  void windowDidHide(const std::shared_ptr<Window>& window);

 private:
  Application() = default;
  std::vector<std::shared_ptr<Window>> windows_;
  std::vector<std::weak_ptr<Window>> modalWindows_;
  std::shared_ptr<WindowObserver> observer_;
  long activations_ = 0;
};

}  // namespace platform::ui
