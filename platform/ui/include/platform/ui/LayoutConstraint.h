#pragma once
// One equality of the layout: firstItem.firstAttribute =
// secondItem.secondAttribute * multiplier + constant, or, without a second
// item, firstItem.firstAttribute = constant. Constraints are kept by their
// first item (View::constraints()); the second item is held weakly, and a
// constraint whose second item is gone or outside the laid-out tree is ignored.

#include <memory>

namespace platform::ui {

class View;

enum class LayoutAttribute { Left, Right, Top, Bottom, Width, Height, CenterX, CenterY };

[[nodiscard]] inline bool isHorizontal(LayoutAttribute a) {
  return a == LayoutAttribute::Left || a == LayoutAttribute::Right || a == LayoutAttribute::Width ||
         a == LayoutAttribute::CenterX;
}
[[nodiscard]] inline bool isSize(LayoutAttribute a) {
  return a == LayoutAttribute::Width || a == LayoutAttribute::Height;
}

// An attribute of a view, the right-hand side of a constraint.
struct LayoutAnchor {
  std::weak_ptr<View> view;
  LayoutAttribute attribute;
};

struct LayoutConstraint {
  LayoutAttribute firstAttribute = LayoutAttribute::Left;
  std::weak_ptr<View> secondItem;  // empty: a constant
  bool hasSecondItem = false;
  LayoutAttribute secondAttribute = LayoutAttribute::Left;
  double multiplier = 1;
  double constant = 0;

  // Same views and attributes: an update replaces the constant of such a one.
  [[nodiscard]] bool matches(const LayoutConstraint& other) const {
    return firstAttribute == other.firstAttribute && hasSecondItem == other.hasSecondItem &&
           (!hasSecondItem || (secondAttribute == other.secondAttribute &&
                               secondItem.lock() == other.secondItem.lock()));
  }
};

}  // namespace platform::ui
