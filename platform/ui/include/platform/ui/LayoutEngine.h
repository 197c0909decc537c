#pragma once
// Solves the layout of a view tree: the installed equality constraints,
// stack arrangement and intrinsic sizes, one axis at a time (horizontal
// first, so wrapped text knows its width before its height is taken).
//
// Every constraint and stack relation is an equality in one linear system
// (kept reduced, so a value follows as soon as the equations fix it). When
// the equations leave something open, the first applicable default is added
// and the system is reduced again, in this order ("free": no size constraint
// on that axis, nor two edge constraints):
//   1. a stack whose hugging priority on the axis beats the window's (over
//      500) is exactly as long as its visible views and spacing, and across
//      exactly as wide as its widest visible view, once their sizes are known;
//   2. a free view takes its intrinsic size (a free leaf view without one
//      keeps its frame's size);
//   3. the root keeps its frame's size, or takes the larger size its
//      content alone needs (found by a trial of the other defaults);
//   4. the other stacks hug their views as in 1; views that are not free
//      take their intrinsic size;
//   5. any other size comes from the view's frame, any position from its
//      frame origin in its superview.
// Limits: equalities only (no inequalities; priorities only as this order),
// no cross-axis constraints (width = height), the first of two contradicting
// equations wins, negative sizes are clamped to 0.
//
// Main thread only.

#include <memory>

namespace platform::ui {

class View;

class LayoutEngine {
 public:
  // Runs the constraint-update hooks of the tree (subviews first; a view
  // controller's hook after its view's), then solves and sets every frame.
  // The root keeps its origin; its size is what the solution gives.
  static void layout(const std::shared_ptr<View>& root);
  // Only the constraint-update hooks.
  static void updateConstraints(const std::shared_ptr<View>& root);
  // Only the solution, from the constraints installed now.
  static void solve(const std::shared_ptr<View>& root);
};

}  // namespace platform::ui
