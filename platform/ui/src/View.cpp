/*
 * Forms the tree of views and answers questions about it: position, window, visibility and which
 * view lies under a point. A parent owns its subviews, while a child refers back weakly, so there
 * is no ownership cycle. Only the root's link to a window counts, and other views find theirs by
 * walking up. Sizes, constraints and mouse handling have neutral defaults here for subclasses to
 * replace.
 */
#include "platform/ui/View.h"

#include <algorithm>

#include "platform/ui/LayoutEngine.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

View::View(Rect frame) : frame_(frame) {}
View::~View() = default;

std::shared_ptr<View> View::create(Rect frame) { return std::make_shared<View>(frame); }

Rect View::frameInRoot() const {
  Rect r = frame_;
  for (auto parent = superview(); parent; parent = parent->superview()) {
    r.x += parent->frame_.x;
    r.y += parent->frame_.y;
  }
  // The root's own origin is not part of its coordinate space.
  const View* root = this;
  while (auto p = root->superview()) root = p.get();
  // The loop above added the root's origin too. A view at x 5, in a parent at 10, in a root at 100
  // sums to 115 and ends at 15.
  if (root != this) {
    r.x -= root->frame_.x;
    r.y -= root->frame_.y;
  } else {
    r.x = 0;
    r.y = 0;
  }
  return r;
}

void View::addSubview(const std::shared_ptr<View>& view) {
  if (!view || view.get() == this) return;
  auto keep = view;  // removing it from its old parent may drop the last reference
  // A view has one parent at a time. Adding an existing child again moves it to the end, which is
  // on top.
  keep->removeFromSuperview();
  keep->superview_ = weak_from_this();
  subviews_.push_back(keep);
}

void View::removeFromSuperview() {
  auto parent = superview();
  if (!parent) return;
  // Must come before the link is cleared, because window() walks up through it.
  if (auto win = window()) win->viewWillLeaveWindow(*this);
  auto& siblings = parent->subviews_;
  // Cleared before the erase, which may drop the last reference and destroy this view; no member
  // may be used after it.
  superview_.reset();
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; }),
                 siblings.end());
}

// A view counts as a descendant of itself.
bool View::isDescendantOf(const View& ancestor) const {
  for (const View* v = this; v;) {
    if (v == &ancestor) return true;
    auto parent = v->superview();
    v = parent.get();
  }
  return false;
}

std::shared_ptr<Window> View::window() const {
  const View* v = this;
  // Holds the current ancestor alive while its own superview is looked up.
  std::shared_ptr<View> hold;
  while (auto parent = v->superview()) {
    hold = parent;
    v = hold.get();
  }
  return v->window_.lock();
}

bool View::isHiddenOrHasHiddenAncestor() const {
  if (hidden_) return true;
  for (auto parent = superview(); parent; parent = parent->superview()) {
    if (parent->hidden_) return true;
  }
  return false;
}

Size View::intrinsicContentSize() const { return {kNoIntrinsicMetric, kNoIntrinsicMetric}; }

// By default the width has no influence; views with wrapping text replace this.
double View::intrinsicHeightForWidth(double) const { return intrinsicContentSize().height; }

float View::contentHuggingPriority(Orientation orientation) const {
  return orientation == Orientation::Horizontal ? huggingHorizontal_ : huggingVertical_;
}

void View::setContentHuggingPriority(float priority, Orientation orientation) {
  (orientation == Orientation::Horizontal ? huggingHorizontal_ : huggingVertical_) = priority;
}

// The result points into constraints_, so use it before that list changes.
LayoutConstraint* View::findMatchingConstraint(const LayoutConstraint& constraint) {
  for (auto& installed : constraints_) {
    if (installed.matches(constraint)) return &installed;
  }
  return nullptr;
}

void View::updateConstraints() {}

// The view must already be owned by a shared_ptr, as one from create is.
void View::layoutSubtree() { LayoutEngine::layout(shared_from_this()); }

std::shared_ptr<View> View::hitTest(Point pointInSuperview) {
  // A hidden view hides its whole subtree from the test, and parts of subviews outside this frame
  // cannot be hit.
  if (hidden_ || !frame_.contains(pointInSuperview)) return nullptr;
  // Subviews expect the point in this view's space: with the frame at (10, 20), the point (15, 30)
  // becomes (5, 10).
  const Point local{pointInSuperview.x - frame_.x, pointInSuperview.y - frame_.y};
  // Later subviews are drawn on top, so they are asked first.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    if (auto hit = (*it)->hitTest(local)) return hit;
  }
  return shared_from_this();
}

void View::mouseDown(Point) {}

}  // namespace platform::ui
