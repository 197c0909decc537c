#pragma once
// HTTP header fields: names compare without regard to letter case (RFC 9110
// §5.1); each name keeps the spelling it was first set with, and fields keep
// the order in which they were first set. A plain value type; not synchronised.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/value.h"

namespace platform {

class HTTPHeaderFields {
 public:
  using Field = std::pair<std::string, std::string>;

  HTTPHeaderFields() = default;
  HTTPHeaderFields(std::initializer_list<Field> fields);

  // The value of a field, or nullopt when it is not set.
  [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const;
  // Sets a field, replacing any value; nullopt removes it.
  void set(std::string_view name, std::optional<std::string> value);
  // Appends to an existing value with ", " (RFC 9110 §5.3), or sets it.
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  // Sets every field of `other` here, replacing fields of the same name.
  void merge(const HTTPHeaderFields& other);

  [[nodiscard]] std::size_t size() const { return fields_.size(); }
  [[nodiscard]] bool empty() const { return fields_.empty(); }
  [[nodiscard]] const std::vector<Field>& fields() const { return fields_; }
  [[nodiscard]] auto begin() const { return fields_.begin(); }
  [[nodiscard]] auto end() const { return fields_.end(); }
  // Name -> value text, as a dynamic dictionary (names as stored).
  [[nodiscard]] Dictionary asDictionary() const;

  // Equal when both hold the same names (any case) with the same values.
  friend bool operator==(const HTTPHeaderFields& a, const HTTPHeaderFields& b);

 private:
  [[nodiscard]] std::vector<Field>::const_iterator find(std::string_view name) const;
  std::vector<Field> fields_;
};

// ASCII case-insensitive equality, as header names and schemes need.
[[nodiscard]] bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace platform
