/*
 * Turns a value within a range into the filled share of a progress bar, from 0 to 1.
 */
#include "platform/ui/ProgressIndicator.h"

#include <algorithm>

namespace platform::ui {

std::shared_ptr<ProgressIndicator> ProgressIndicator::create(Rect frame) {
  return std::make_shared<ProgressIndicator>(frame);
}

double ProgressIndicator::fraction() const {
  // An empty or reversed range would otherwise divide by zero or give a negative span.
  if (indeterminate_ || max_ <= min_) return 0;
  // In a range of 0 to 200, the value 50 gives 0.25 and 250 gives 1.
  return std::clamp((value_ - min_) / (max_ - min_), 0.0, 1.0);
}

}  // namespace platform::ui
