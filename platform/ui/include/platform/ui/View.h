#pragma once
// A rectangle of the retained view tree: frame in its superview's (flipped)
// coordinates, ordered subviews, hidden flag and alpha, constraints, and the
// window it is in.
//
// Main thread only. A view is always owned through std::shared_ptr: its
// superview holds it strongly, it holds its superview and window weakly.
// Hooks (updateConstraints, mouseDown, ...) are called on the main thread by
// the layout engine and the window; they may change the tree.

#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/LayoutConstraint.h"

namespace platform::ui {

class ViewController;
class Window;

// Component value of intrinsicContentSize() for "no intrinsic size".
inline constexpr double kNoIntrinsicMetric = -1;

// Content-hugging priorities.
inline constexpr float kLayoutPriorityRequired = 1000;
inline constexpr float kLayoutPriorityDefaultLow = 250;

class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  [[nodiscard]] static std::shared_ptr<View> create(Rect frame = {});

  // Geometry.
  [[nodiscard]] Rect frame() const { return frame_; }
  void setFrame(Rect frame) { frame_ = frame; }
  void setFrameSize(Size size) { frame_.width = size.width; frame_.height = size.height; }
  void setFrameOrigin(Point origin) { frame_.x = origin.x; frame_.y = origin.y; }
  [[nodiscard]] Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }
  // The view's frame in the coordinates of its window's content view (or of
  // its topmost ancestor).
  [[nodiscard]] Rect frameInRoot() const;

  // Tree. addSubview() first removes the view from its previous superview.
  [[nodiscard]] const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  void addSubview(const std::shared_ptr<View>& view);
  void removeFromSuperview();
  [[nodiscard]] std::shared_ptr<View> superview() const { return superview_.lock(); }
  [[nodiscard]] bool isDescendantOf(const View& ancestor) const;  // true for the view itself
  // The window whose content this view (or an ancestor) is; nullptr if none.
  [[nodiscard]] std::shared_ptr<Window> window() const;

  // Visibility. A hidden view hides its subviews too.
  [[nodiscard]] bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  [[nodiscard]] bool isHiddenOrHasHiddenAncestor() const;
  [[nodiscard]] double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha) { alpha_ = alpha; }
  [[nodiscard]] bool wantsLayer() const { return wantsLayer_; }
  void setWantsLayer(bool wants) { wantsLayer_ = wants; }

  // Layout. A view that translates its frame into constraints keeps the frame
  // it was given; the constraint builder and stack views turn this off for
  // the views they place.
  [[nodiscard]] bool translatesAutoresizingMaskIntoConstraints() const { return translatesFrame_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool translates) { translatesFrame_ = translates; }
  // The size the content wants; a component is kNoIntrinsicMetric for none.
  [[nodiscard]] virtual Size intrinsicContentSize() const;
  // The intrinsic height at a given width (text that wraps grows taller).
  [[nodiscard]] virtual double intrinsicHeightForWidth(double width) const;
  [[nodiscard]] float contentHuggingPriority(Orientation orientation) const;
  void setContentHuggingPriority(float priority, Orientation orientation);

  // Installed constraints whose first item is this view (see ConstraintMaker).
  [[nodiscard]] const std::vector<LayoutConstraint>& constraints() const { return constraints_; }
  void addConstraint(LayoutConstraint constraint) { constraints_.push_back(std::move(constraint)); }
  // The installed constraint with the same views and attributes, or nullptr.
  [[nodiscard]] LayoutConstraint* findMatchingConstraint(const LayoutConstraint& constraint);

  [[nodiscard]] LayoutAnchor leftAnchor() { return {weak_from_this(), LayoutAttribute::Left}; }
  [[nodiscard]] LayoutAnchor rightAnchor() { return {weak_from_this(), LayoutAttribute::Right}; }
  [[nodiscard]] LayoutAnchor topAnchor() { return {weak_from_this(), LayoutAttribute::Top}; }
  [[nodiscard]] LayoutAnchor bottomAnchor() { return {weak_from_this(), LayoutAttribute::Bottom}; }
  [[nodiscard]] LayoutAnchor widthAnchor() { return {weak_from_this(), LayoutAttribute::Width}; }
  [[nodiscard]] LayoutAnchor heightAnchor() { return {weak_from_this(), LayoutAttribute::Height}; }
  [[nodiscard]] LayoutAnchor centerXAnchor() { return {weak_from_this(), LayoutAttribute::CenterX}; }
  [[nodiscard]] LayoutAnchor centerYAnchor() { return {weak_from_this(), LayoutAttribute::CenterY}; }

  // The constraint-update hook, run on every layout pass for every view of
  // the tree (subviews before their superview). An override states its
  // constraints with ConstraintMaker::update and calls View::updateConstraints()
  // last.
  virtual void updateConstraints();
  // One full layout pass over the tree rooted here: constraint-update hooks,
  // then the layout engine. Windows run it for their content view.
  void layoutSubtree();

  // Events, in this view's own coordinates. mouseDown is a model operation:
  // controls press, select or focus themselves in it.
  [[nodiscard]] virtual std::shared_ptr<View> hitTest(Point pointInSuperview);
  virtual void mouseDown(Point pointInView);
  [[nodiscard]] virtual bool acceptsFirstResponder() const { return false; }

  // The view controller whose view this is, if any.
  [[nodiscard]] std::shared_ptr<ViewController> viewController() const { return viewController_.lock(); }

 private:
  friend class Window;
  friend class ViewController;

  Rect frame_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  std::weak_ptr<Window> window_;  // set on a window's content view only
  std::weak_ptr<ViewController> viewController_;
  std::vector<LayoutConstraint> constraints_;
  bool hidden_ = false;
  double alpha_ = 1;
  bool wantsLayer_ = false;
  bool translatesFrame_ = true;
  float huggingHorizontal_ = kLayoutPriorityDefaultLow;
  float huggingVertical_ = kLayoutPriorityDefaultLow;
};

}  // namespace platform::ui
