#pragma once
// Arranges its views in a row or column, in three gravity areas (leading =
// top, centre, trailing = bottom), with a spacing between views and custom
// spacing after chosen views.
//
// A hidden view is detached: it takes no room, and its custom spacing goes
// with it. A stack whose length along its orientation is not fixed by
// constraints is exactly as long as its visible views and spacing; across,
// its views are centred and a free stack is as wide as its widest view.
// Leading views start at the leading edge, trailing views end at the trailing
// edge, centre views sit in the middle.

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

enum class StackGravity { Leading = 1, Center = 2, Trailing = 3, Top = Leading, Bottom = Trailing };

class StackView : public View {
 public:
  explicit StackView(Rect frame = {}) : View(frame) {}
  [[nodiscard]] static std::shared_ptr<StackView> create();

  [[nodiscard]] Orientation orientation() const { return orientation_; }
  void setOrientation(Orientation orientation) { orientation_ = orientation; }
  [[nodiscard]] double spacing() const { return spacing_; }
  void setSpacing(double spacing) { spacing_ = spacing; }
  [[nodiscard]] EdgeInsets edgeInsets() const { return edgeInsets_; }
  void setEdgeInsets(EdgeInsets insets) { edgeInsets_ = insets; }

  // Adds the view at the end of the gravity area (and as a subview).
  void addView(const std::shared_ptr<View>& view, StackGravity gravity);
  void addArrangedSubview(const std::shared_ptr<View>& view) { addView(view, StackGravity::Leading); }
  void removeView(const std::shared_ptr<View>& view);
  [[nodiscard]] std::vector<std::shared_ptr<View>> views(StackGravity gravity) const;
  // Every arranged view, leading area first.
  [[nodiscard]] std::vector<std::shared_ptr<View>> arrangedSubviews() const;

  void setCustomSpacing(double spacing, const std::shared_ptr<View>& afterView);
  [[nodiscard]] std::optional<double> customSpacingAfterView(const std::shared_ptr<View>& view) const;
  // The space after a view: its custom spacing, else the stack's spacing.
  [[nodiscard]] double spacingAfter(const View& view) const;

  void setHuggingPriority(float priority, Orientation orientation) { setContentHuggingPriority(priority, orientation); }
  [[nodiscard]] float huggingPriority(Orientation orientation) const { return contentHuggingPriority(orientation); }

 private:
  struct Arranged {
    std::weak_ptr<View> view;
    StackGravity gravity;
  };
  Orientation orientation_ = Orientation::Horizontal;
  double spacing_ = 8;
  EdgeInsets edgeInsets_;
  std::vector<Arranged> arranged_;
  std::map<const View*, double> customSpacing_;
};

}  // namespace platform::ui
