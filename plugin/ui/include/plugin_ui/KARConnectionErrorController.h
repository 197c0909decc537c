#pragma once
// The connection-error screen: an image, "You need an internet connection to
// upload to Lumora" and the Close button (pressed by Return), on a fixed
// 324 x 306 root view. The button only reports to the delegate.
//
// Main thread only. Always owned through std::shared_ptr; holds its delegate
// weakly; the button's action holds the screen weakly.

#include <memory>

#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"
#include "plugin_ui/KARConnectionErrorControllerDelegate.h"

class KARConnectionErrorController : public platform::ui::ViewController {
 public:
  [[nodiscard]] static std::shared_ptr<KARConnectionErrorController> create() {
    return std::make_shared<KARConnectionErrorController>();
  }

  void loadView() override;
  // The Close button's action.
  void close(const std::shared_ptr<platform::ui::Control>& sender);

  [[nodiscard]] std::shared_ptr<KARConnectionErrorControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<KARConnectionErrorControllerDelegate>& delegate) { delegate_ = delegate; }

 private:
  std::weak_ptr<KARConnectionErrorControllerDelegate> delegate_;
};
