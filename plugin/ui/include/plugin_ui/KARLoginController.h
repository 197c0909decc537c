#pragma once
// The sign-in screen: the logo, "Welcome to Lumora", one line on what the
// plug-in does and the Sign In button (pressed by Return), on a fixed
// 324 x 306 root view. The button only reports to the delegate; the window
// controller signs in and decides what follows.
//
// Main thread only. Always owned through std::shared_ptr; holds its delegate
// weakly; the button's action holds the screen weakly.

#include <memory>

#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"
#include "plugin_ui/KARLoginControllerDelegate.h"

class KARLoginController : public platform::ui::ViewController {
 public:
  [[nodiscard]] static std::shared_ptr<KARLoginController> create() { return std::make_shared<KARLoginController>(); }

  void loadView() override;
  // The Sign In button's action.
  void login(const std::shared_ptr<platform::ui::Control>& sender);

  [[nodiscard]] std::shared_ptr<KARLoginControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<KARLoginControllerDelegate>& delegate) { delegate_ = delegate; }

 private:
  std::weak_ptr<KARLoginControllerDelegate> delegate_;
};
