#pragma once
// Formats dates with a fixed pattern in the user's current locale (LC_TIME,
// LC_ALL or LANG; month names and the AM/PM marker come from it) and time
// zone (TZ).
//
// Pattern fields: yyyy, yy, MMMM, MMM, MM, M, dd, d, HH, H, hh, h, mm, m,
// ss, s, a; text in single quotes is literal ("''" is a quote); any other
// character is copied. Main thread only.

#include <string>

#include "platform/value.h"

namespace platform::ui {

class DateFormatter {
 public:
  explicit DateFormatter(std::string pattern = {}) : pattern_(std::move(pattern)) {}

  [[nodiscard]] const std::string& dateFormat() const { return pattern_; }
  void setDateFormat(std::string pattern) { pattern_ = std::move(pattern); }

  [[nodiscard]] std::string stringFromDate(Date date) const;

 private:
  std::string pattern_;
};

}  // namespace platform::ui
