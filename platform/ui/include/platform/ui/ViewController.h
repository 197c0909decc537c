#pragma once
// Owns a root view, made on first use by loadView() and then viewDidLoad().
// updateViewConstraints() is the controller's constraint-update hook, run on
// every layout pass of the window whose content it is; an override states
// its constraints and calls ViewController::updateViewConstraints() last.
//
// Main thread only. Always owned through std::shared_ptr.

#include <memory>
#include <vector>

namespace platform::ui {

class View;

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The root view, loading it first when needed.
  [[nodiscard]] std::shared_ptr<View> view();
  void setView(std::shared_ptr<View> view);
  [[nodiscard]] bool isViewLoaded() const { return static_cast<bool>(view_); }

  virtual void loadView();      // default: a plain view with an empty frame
  virtual void viewDidLoad() {}
  virtual void updateViewConstraints();

  [[nodiscard]] std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
  [[nodiscard]] const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
  void addChildViewController(const std::shared_ptr<ViewController>& child);
  void removeFromParentViewController();

 private:
  std::shared_ptr<View> view_;
  std::weak_ptr<ViewController> parent_;
  std::vector<std::shared_ptr<ViewController>> children_;
};

}  // namespace platform::ui
