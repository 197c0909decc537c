#pragma once
// A signed span of time written as decimal seconds followed by "s" ("1.5s",
// "-0.000000001s"). Immutable; safe to share between threads. Seconds and
// nanos never have opposite signs; nanos stay within +-999,999,999.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/value.h"

class BNXClass;

class BNXDuration final : public platform::Object {
 public:
  [[nodiscard]] static const BNXClass& bnxClass();

  // nullptr when the signs differ or nanos are a second or more.
  [[nodiscard]] static std::shared_ptr<BNXDuration> durationWithSeconds(std::int64_t seconds, std::int32_t nanos);
  // nullptr for text that is not "[-]<digits>[.<1-9 digits>]s"; keeps the text.
  [[nodiscard]] static std::shared_ptr<BNXDuration> durationWithJSONString(std::string_view text);
  // Whole part as seconds, fraction as nanos, both cut toward zero; nullptr
  // for NaN, infinity or an interval beyond the 64-bit range of seconds.
  [[nodiscard]] static std::shared_ptr<BNXDuration> durationWithTimeInterval(double interval);

  // The zero duration, "0.000s".
  BNXDuration();
  // Throws BNXAssertionFailure when the signs differ or nanos are a second or
  // more. An empty text is computed from the numbers.
  BNXDuration(std::int64_t seconds, std::int32_t nanos, std::string jsonString = {});

  [[nodiscard]] double timeInterval() const;
  [[nodiscard]] std::int64_t seconds() const { return seconds_; }
  [[nodiscard]] std::int32_t nanos() const { return nanos_; }
  [[nodiscard]] const std::string& jsonString() const { return jsonString_; }

  // Same seconds and nanos; the text is not compared.
  [[nodiscard]] bool isEqual(const BNXDuration& other) const;
  [[nodiscard]] std::size_t hash() const;
  [[nodiscard]] std::string description() const;

 private:
  std::int64_t seconds_;
  std::int32_t nanos_;
  std::string jsonString_;
};
