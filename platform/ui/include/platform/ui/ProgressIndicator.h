#pragma once
// A progress bar: determinate (value between minimum and maximum) or
// indeterminate, optionally animating. It has no intrinsic size: its frame
// or constraints give it one.

#include <memory>

#include "platform/ui/View.h"

namespace platform::ui {

class ProgressIndicator : public View {
 public:
  enum class Style { Bar, Spinning };

  explicit ProgressIndicator(Rect frame = {}) : View(frame) {}
  [[nodiscard]] static std::shared_ptr<ProgressIndicator> create(Rect frame = {});

  [[nodiscard]] Style style() const { return style_; }
  void setStyle(Style style) { style_ = style; }
  [[nodiscard]] bool isIndeterminate() const { return indeterminate_; }
  void setIndeterminate(bool indeterminate) { indeterminate_ = indeterminate; }
  [[nodiscard]] double minValue() const { return min_; }
  void setMinValue(double v) { min_ = v; }
  [[nodiscard]] double maxValue() const { return max_; }
  void setMaxValue(double v) { max_ = v; }
  [[nodiscard]] double doubleValue() const { return value_; }
  void setDoubleValue(double v) { value_ = v; }
  void startAnimation() { animating_ = true; }
  void stopAnimation() { animating_ = false; }
  [[nodiscard]] bool isAnimating() const { return animating_; }
  // The filled part, 0...1 (0 while indeterminate or without range).
  [[nodiscard]] double fraction() const;

 private:
  Style style_ = Style::Bar;
  bool indeterminate_ = true;
  double min_ = 0;
  double max_ = 100;
  double value_ = 0;
  bool animating_ = false;
};

}  // namespace platform::ui
