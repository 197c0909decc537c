#pragma once
// Solves the layout of a view tree: the installed equality constraints,
// stack arrangement and intrinsic sizes, one axis at a time (horizontal
// first, so wrapped text knows its width before its height is taken).
//
// It is a deterministic propagation, not a general solver. Each equation
// with one unknown is solved; when none is left, the first applicable
// default is taken and propagation resumes, in this order:
//   1. a stack free along its orientation hugs its visible views;
//   2. a free stack is as wide (across) as its widest visible view;
//   3. a view without a size constraint takes its intrinsic size (a leaf
//      view without one keeps its frame's size);
//   4. the root keeps the size of its frame (a window stays as it is);
//   5. any other view with an intrinsic size takes it;
//   6. any other size comes from the view's frame, any position from its
//      frame origin in its superview.
// Limits: equalities only (no inequalities or priorities beyond this order),
// no cross-axis constraints (width = height), the first of two conflicting
// constraints wins, negative sizes are clamped to 0.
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
