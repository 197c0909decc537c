#pragma once
// A point in time read from and written as RFC 3339 text, or a calendar date
// without a time of day (a "date-only" value, which stands for noon UTC).
//
// The components always hold UTC wall-clock fields; `offsetMinutes` only says
// which offset the text is written with (absent: "Z"). Reading never fails:
// text that stops early leaves the later fields undefined. Writing gives
// millisecond precision and always seconds.
//
// Used as an immutable value once made (shared by reference, a copy is the
// same object), but the fields can still be set; setting one drops the cached
// date and text so they are recomputed. `date()` and `RFC3339String()` may be
// called from several threads; the setters may not race with anything.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

class BNXClass;

struct BNXDateComponents {
  // The marker of an unset component.
  static constexpr std::int64_t kUndefined = INT64_MAX;
  std::int64_t year = kUndefined;
  std::int64_t month = kUndefined;
  std::int64_t day = kUndefined;
  std::int64_t hour = kUndefined;
  std::int64_t minute = kUndefined;
  std::int64_t second = kUndefined;
  friend bool operator==(const BNXDateComponents&, const BNXDateComponents&) = default;

  // Seconds since 1970 of the fields in the proleptic Gregorian calendar, UTC;
  // undefined fields count as year 1, January, day 1, 00:00:00.
  [[nodiscard]] std::int64_t secondsSince1970() const;
  // The year-to-second UTC fields of an instant (whole seconds).
  [[nodiscard]] static BNXDateComponents fromSecondsSince1970(std::int64_t seconds);
};

class BNXDateTime final : public platform::Object {
 public:
  [[nodiscard]] static const BNXClass& bnxClass();

  [[nodiscard]] static std::shared_ptr<BNXDateTime> dateTimeWithRFC3339String(std::string_view text);
  // The date's UTC fields and milliseconds, no offset.
  [[nodiscard]] static std::shared_ptr<BNXDateTime> dateTimeWithDate(platform::Date date);
  [[nodiscard]] static std::shared_ptr<BNXDateTime> dateTimeWithDate(platform::Date date, std::int64_t offsetMinutes);
  // A date-only value for the date's UTC day.
  [[nodiscard]] static std::shared_ptr<BNXDateTime> dateTimeForAllDayWithDate(platform::Date date);
  // The instant the components name (always with a time).
  [[nodiscard]] static std::shared_ptr<BNXDateTime> dateTimeWithDateComponents(const BNXDateComponents& components);

  BNXDateTime() = default;

  [[nodiscard]] BNXDateComponents dateComponents() const;
  void setDateComponents(const BNXDateComponents& components);
  [[nodiscard]] std::int64_t milliseconds() const;
  void setMilliseconds(std::int64_t milliseconds);
  [[nodiscard]] std::optional<std::int64_t> offsetMinutes() const;
  void setOffsetMinutes(std::optional<std::int64_t> offsetMinutes);

  // True when hour and minute are both defined.
  [[nodiscard]] bool hasTime() const;
  void setHasTime(bool hasTime);

  [[nodiscard]] platform::Date date() const;
  [[nodiscard]] std::string RFC3339String() const;
  [[nodiscard]] std::string stringValue() const { return RFC3339String(); }

  void setFromDate(platform::Date date);
  void setFromRFC3339String(std::string_view text);

  // Equal components, both or neither with an offset, equal offsets and
  // milliseconds: 10:00:00Z and 10:00:00+00:00 differ.
  [[nodiscard]] bool isEqual(const BNXDateTime& other) const;
  [[nodiscard]] std::size_t hash() const;
  // "BNXDateTime 0x...: {<RFC 3339 text>}"
  [[nodiscard]] std::string description() const;

 private:
  void invalidate();
  [[nodiscard]] platform::Date computeDate() const;
  [[nodiscard]] std::string computeText() const;

  BNXDateComponents components_;
  std::int64_t milliseconds_ = 0;
  std::optional<std::int64_t> offsetMinutes_;
  mutable std::mutex cacheLock_;
  mutable std::optional<platform::Date> cachedDate_;
  mutable std::optional<std::string> cachedText_;
};
