#pragma once
// What the sign-in screen tells its owner (the window controller). Held
// weakly by the screen; called on the main thread, once per press of Sign In
// (also while an earlier sign-in is still running).

#include <memory>

class KARLoginController;

class KARLoginControllerDelegate {
 public:
  virtual ~KARLoginControllerDelegate() = default;
  virtual void startLoginProcess(const std::shared_ptr<KARLoginController>& controller) = 0;
};
