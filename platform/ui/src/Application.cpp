/*
 * Tracks the visible windows and the stack of modal ones, and passes modal control on to the main
 * run loop. The windows_ list decides what the single observer hears: a show or hide is forwarded
 * only when it changes the list.
 */
#include "platform/ui/Application.h"

#include <algorithm>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Window.h"

namespace platform::ui {

Application& Application::shared() {
  static Application application;
  return application;
}

long Application::runModalForWindow(const std::shared_ptr<Window>& window) {
  if (window) window->makeKeyAndOrderFront();
  // A null window is pushed too, so every run has one entry to pop and nested runs stay paired.
  // While B runs inside A, modalWindow() gives B, and A again afterwards.
  modalWindows_.push_back(window);
  // Popped however the run ends, an exception from a callback included.
  struct Pop {
    std::vector<std::weak_ptr<Window>>& stack;
    ~Pop() { stack.pop_back(); }
  } pop{modalWindows_};
  return RunLoop::main().runModal();
}

// nullptr means either that no modal run is active or that the innermost run's window is gone, as
// the stack holds windows weakly.
std::shared_ptr<Window> Application::modalWindow() const {
  return modalWindows_.empty() ? nullptr : modalWindows_.back().lock();
}

void Application::stopModal() { stopModalWithCode(kModalResponseStop); }

void Application::stopModalWithCode(long code) { RunLoop::main().stopModal(code); }

bool Application::isRunningModal() const { return RunLoop::main().isInModalRun(); }

void Application::arrangeInFront() {
  if (observer_) observer_->applicationDidActivate();
}

void Application::activateIgnoringOtherApps(bool) {
  ++activations_;
  if (observer_) observer_->applicationDidActivate();
}

void Application::setObserver(std::shared_ptr<WindowObserver> observer) {
  observer_ = std::move(observer);
  if (!observer_) return;
  // Iterate over a copy: the observer may show or hide windows from its callback, which would
  // change windows_ during the loop.
  auto shown = windows_;
  for (const auto& w : shown) observer_->windowDidShow(w);
}

void Application::windowDidShow(const std::shared_ptr<Window>& window) {
  if (std::find(windows_.begin(), windows_.end(), window) != windows_.end()) return;
  windows_.push_back(window);
  // The local copy keeps the observer alive through the call even if it is replaced meanwhile. The
  // window is already in the list, so a repeated show from inside the callback is ignored.
  if (auto observer = observer_) observer->windowDidShow(window);
}

void Application::windowDidHide(const std::shared_ptr<Window>& window) {
  auto it = std::find(windows_.begin(), windows_.end(), window);
  if (it == windows_.end()) return;
  auto keep = *it;  // the observer still sees it
  windows_.erase(it);
  if (auto observer = observer_) observer->windowDidHide(keep);
}

}  // namespace platform::ui
