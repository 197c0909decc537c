#pragma once
// Writes keyed archives: a root object (a Codable) or a plain value, as bytes.
//
// Archive format, version 1 ("PKA1"): the four bytes "PKA1", a line feed, then
// one compact JSON text (UTF-8) that encodes the root:
//   null, true/false, strings        as themselves
//   Int, UInt, Double                as JSON numbers (a Double always carries a
//                                    fraction or exponent, so kinds survive)
//   a float                          {"f": <number>}
//   NaN, +/-infinity                 {"d": "nan" | "inf" | "-inf"}
//   bytes                            {"b": "<base64>"}
//   a date                           {"t": <seconds since 1970>}
//   an array                         [<encoded items>]
//   a dictionary                     {"m": {<key>: <encoded value>, ...}}
//   an object                        {"c": "<class name>", "k": {<key>: <encoded>}}
//   an error value                   {"e": {"domain": s, "code": n, "info": <encoded dictionary>}}
//                                    (details that cannot be archived, such as
//                                    a request, are left out)
// Every JSON object is one of these tagged forms, so nothing is ambiguous.
// Objects are written as a tree: an object met twice is written twice.
//
// Nesting: the root is at depth 1; an array's items, a dictionary's values
// and an object's keys are one level deeper than their holder, an error's
// details two. Nothing deeper than kMaxNesting is written or read (each
// level takes at most two JSON levels, well inside the JSON reader's cap).
//
// A KeyedArchiver is made by the static calls and handed to encodeWithCoder;
// it belongs to the archiving thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/archive/Codable.h"
#include "platform/foundation/url.h"
#include "platform/result.h"
#include "platform/value.h"

namespace platform::archive {

inline constexpr std::string_view kArchiveMagic = "PKA1\n";
inline constexpr const char* kErrorDomain = "platform.archive";
inline constexpr std::size_t kMaxNesting = 200;
enum ErrorCode : std::int64_t {
  kNotArchivable = 1,  // a value or object that the format cannot hold
  kTooDeep = 2,        // objects nested deeper than the cap (or a cycle)
  kInvalidText = 3,    // a string that is not UTF-8
};

class KeyedArchiver {
 public:
  [[nodiscard]] static Result<Bytes> archivedData(const Codable& root);
  // Strings, numbers, dates, bytes, arrays, dictionaries, error values and
  // Codable objects held in the value's object slots.
  [[nodiscard]] static Result<Bytes> archivedDataWithValue(const Value& value);
  // Whether `value` can be archived where it will sit `depth` levels deep
  // (the root is 1). Stores check what they take in with it, so a value
  // that can never be written is refused when it comes, not at every save.
  [[nodiscard]] static Status checkArchivable(const Value& value, std::size_t depth);

  // Within encodeWithCoder. A later call with the same key replaces the
  // earlier one. An absent value or null object writes nothing.
  void encodeValue(const Value& value, std::string_view key);
  void encodeObject(const std::shared_ptr<const Codable>& object, std::string_view key);
  void encodeObject(const Codable& object, std::string_view key);
  void encodeBool(bool value, std::string_view key);
  void encodeInt64(std::int64_t value, std::string_view key);
  void encodeDouble(double value, std::string_view key);
  void encodeString(std::optional<std::string> value, std::string_view key);
  // A URL is stored as its absolute string.
  void encodeURL(const std::optional<URL>& value, std::string_view key);

  // Marks the archive as failed (it gives the error, not bytes).
  void failWithReason(std::string reason);
  [[nodiscard]] bool hasFailed() const { return static_cast<bool>(error_); }

  KeyedArchiver(const KeyedArchiver&) = delete;
  KeyedArchiver& operator=(const KeyedArchiver&) = delete;

 private:
  KeyedArchiver() = default;
  [[nodiscard]] Value encodeTree(const Value& value, std::size_t depth);
  [[nodiscard]] Value encodeCodable(const Codable& object, std::size_t depth);
  [[nodiscard]] static Result<Bytes> finish(KeyedArchiver& coder, const Value& root);
  void fail(ErrorCode code, std::string reason);

  Dictionary* keys_ = nullptr;  // the keys of the object being encoded
  std::size_t depth_ = 0;
  ErrorRef error_;
};

}  // namespace platform::archive
