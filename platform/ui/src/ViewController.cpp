/*
 * Creates a controller's view on first request and keeps the links between views, controllers and
 * child controllers in step. Asking for the view runs the load hook, falls back to a plain view if
 * the hook set none, then runs the did-load hook. Parents hold their children strongly, while
 * links back to parents are weak.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>

#include "platform/ui/View.h"

namespace platform::ui {

ViewController::ViewController() = default;
ViewController::~ViewController() = default;

std::shared_ptr<View> ViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) setView(View::create());
    viewDidLoad();
  }
  // A view set while the controller was being built could not link back yet.
  if (view_->viewController_.expired()) view_->viewController_ = weak_from_this();
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
  // Another controller may have taken this view since, and its link must survive.
  if (view_ && view_->viewController().get() == this) view_->viewController_.reset();
  view_ = std::move(view);
  if (view_) view_->viewController_ = weak_from_this();
}

void ViewController::loadView() { setView(View::create()); }

void ViewController::updateViewConstraints() {}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
  if (!child || child.get() == this) return;
  child->removeFromParentViewController();
  child->parent_ = weak_from_this();
  children_.push_back(child);
}

void ViewController::removeFromParentViewController() {
  auto parent = parentViewController();
  parent_.reset();
  if (!parent) return;
  // Keeps this controller alive when the parent held the last reference.
  auto keep = shared_from_this();
  auto& siblings = parent->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
}

}  // namespace platform::ui
