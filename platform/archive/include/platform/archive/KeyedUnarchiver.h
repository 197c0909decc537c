#pragma once
// Reads keyed archives (format: KeyedArchiver.h) with secure coding: every
// object must be of a class the caller names, or a registered subclass of
// one, and every typed read checks the kind it finds.
//
// Whatever the bytes (malformed, truncated, oversized, foreign, a class not
// accepted, a key holding the wrong kind), the static calls answer none and
// write one warning line to the log; they never throw or crash. A failure met
// inside a decoder (a typed read of the wrong kind, failWithReason) fails the
// whole archive, even when the decoder still answers an object.
//
// A KeyedUnarchiver is made by the static calls and handed to decoders; it
// belongs to the unarchiving thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/archive/ArchiveRegistry.h"
#include "platform/archive/Codable.h"
#include "platform/foundation/url.h"
#include "platform/result.h"
#include "platform/value.h"

namespace platform::archive {

// Archives larger than this are refused unread.
inline constexpr std::size_t kMaxArchiveSize = 64u * 1024 * 1024;

class KeyedUnarchiver {
 public:
  // The root object, when it is of one of `classes` (or a subclass).
  [[nodiscard]] static std::shared_ptr<Codable> unarchivedObjectOfClasses(const Bytes& bytes,
                                                                          const ClassNames& classes);
  template <class T>
  [[nodiscard]] static std::shared_ptr<T> unarchivedObjectOfClass(const Bytes& bytes, const std::string& name) {
    return std::dynamic_pointer_cast<T>(unarchivedObjectOfClasses(bytes, {name}));
  }
  // A plain value (no objects in it, error values aside); absent on failure.
  [[nodiscard]] static Value unarchivedValue(const Bytes& bytes);
  // A value whose object slots may hold objects of `classes`.
  [[nodiscard]] static Value unarchivedValueOfClasses(const Bytes& bytes, const ClassNames& classes);

  // Within a decoder. A missing key gives none (or the default) and is no
  // failure; a key holding another kind gives none and fails the archive.
  [[nodiscard]] bool containsValueForKey(std::string_view key) const;
  [[nodiscard]] Value decodeValue(std::string_view key);  // plain values only
  [[nodiscard]] Value decodeValueOfClasses(const ClassNames& classes, std::string_view key);
  [[nodiscard]] std::shared_ptr<Codable> decodeObjectOfClasses(const ClassNames& classes, std::string_view key);
  template <class T>
  [[nodiscard]] std::shared_ptr<T> decodeObjectOfClass(const std::string& name, std::string_view key) {
    auto object = decodeObjectOfClasses({name}, key);
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (object && !typed) failWithReason("object under \"" + std::string(key) + "\" has an unexpected type");
    return typed;
  }
  [[nodiscard]] bool decodeBool(std::string_view key);
  [[nodiscard]] std::int64_t decodeInt64(std::string_view key);
  [[nodiscard]] double decodeDouble(std::string_view key);
  [[nodiscard]] std::optional<std::string> decodeString(std::string_view key);
  [[nodiscard]] BytesRef decodeBytes(std::string_view key);
  [[nodiscard]] std::optional<Date> decodeDate(std::string_view key);
  [[nodiscard]] ArrayRef decodeArray(std::string_view key);
  [[nodiscard]] DictionaryRef decodeDictionary(std::string_view key);
  [[nodiscard]] ErrorRef decodeError(std::string_view key);
  // A string that parses as an absolute URL; anything else fails the archive.
  [[nodiscard]] std::optional<URL> decodeURL(std::string_view key);

  // Fails the archive being read (the decoder found keys that make no object).
  void failWithReason(std::string reason);
  [[nodiscard]] bool hasFailed() const { return failed_; }

  KeyedUnarchiver(const KeyedUnarchiver&) = delete;
  KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

 private:
  KeyedUnarchiver() = default;
  [[nodiscard]] static std::optional<Value> readRoot(const Bytes& bytes, KeyedUnarchiver& coder);
  [[nodiscard]] static Value finishValue(const Bytes& bytes, const ClassNames* classes);
  // `depth` counts as the archiver counts it (KeyedArchiver.h), so what is
  // refused here is exactly what could never have been written.
  [[nodiscard]] Value decodeTree(const Value& encoded, const ClassNames* classes, std::size_t depth);
  [[nodiscard]] std::shared_ptr<Codable> decodeObjectTree(const Value& encoded, const ClassNames& classes,
                                                          std::size_t depth);
  [[nodiscard]] bool tooDeep(std::size_t depth);
  [[nodiscard]] Value typed(std::string_view key, bool (*accepts)(const Value&), const char* what);
  void reportFailure() const;

  const Dictionary* keys_ = nullptr;  // the keys of the object being decoded
  std::size_t depth_ = 0;             // the nesting of that object
  bool failed_ = false;
  std::string reason_;
};

}  // namespace platform::archive
