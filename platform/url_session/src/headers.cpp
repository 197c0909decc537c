/*
 * Keeps header fields as a flat list in insertion order and looks them up by a linear,
 * case-insensitive search. Every lookup and change goes through find, and set and add append only
 * when find comes back empty, so a name appears once whatever its case. The equality operator
 * relies on that uniqueness.
 */
#include "platform/url_session/HTTPHeaderFields.h"

#include <algorithm>

namespace platform {

// Folds only A to Z, so the result does not depend on the locale: "ETag" equals "etag", while
// bytes outside ASCII must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Going through set means a repeated name keeps its first place and spelling but its last value:
// {"A", "1"}, {"a", "2"} leaves "A" with "2".
HTTPHeaderFields::HTTPHeaderFields(std::initializer_list<Field> fields) {
  for (const auto& [name, value] : fields) set(name, value);
}

std::vector<HTTPHeaderFields::Field>::const_iterator HTTPHeaderFields::find(std::string_view name) const {
  return std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return equalsIgnoringCase(f.first, name); });
}

std::optional<std::string> HTTPHeaderFields::value(std::string_view name) const {
  auto it = find(name);
  if (it == fields_.end()) return std::nullopt;
  return it->second;
}

bool HTTPHeaderFields::contains(std::string_view name) const { return find(name) != fields_.end(); }

// nullopt removes the field, and removing an absent one does nothing. An empty string is a value
// and stays as an empty field.
void HTTPHeaderFields::set(std::string_view name, std::optional<std::string> value) {
  auto it = find(name);
  if (!value) {
    if (it != fields_.end()) fields_.erase(it);
    return;
  }
  if (it != fields_.end()) {
    // find yields a const_iterator, so the position is turned into an index to reach the writable
    // element. The stored spelling of the name stays.
    fields_[static_cast<std::size_t>(it - fields_.begin())].second = std::move(*value);
  } else {
    fields_.emplace_back(std::string(name), std::move(*value));
  }
}

// Joins repeats into one comma-separated value: adding "a" and then "b" under one name stores "a,
// b".
void HTTPHeaderFields::add(std::string_view name, std::string_view value) {
  auto it = find(name);
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::string(value));
  } else {
    auto& existing = fields_[static_cast<std::size_t>(it - fields_.begin())].second;
    existing += ", ";
    existing += value;
  }
}

void HTTPHeaderFields::remove(std::string_view name) { set(name, std::nullopt); }

// On a clash the value from other wins; fields that only this object has stay.
void HTTPHeaderFields::merge(const HTTPHeaderFields& other) {
  for (const auto& [name, value] : other.fields_) set(name, value);
}

Dictionary HTTPHeaderFields::asDictionary() const {
  Dictionary d;
  for (const auto& [name, value] : fields_) d[name] = Value(value);
  return d;
}

bool operator==(const HTTPHeaderFields& a, const HTTPHeaderFields& b) {
  if (a.size() != b.size()) return false;
  // One direction is enough because the sizes match and names are unique. Order and name case do
  // not count, values must match exactly, and a missing name gives nullopt, which equals no
  // string.
  return std::all_of(a.begin(), a.end(), [&](const HTTPHeaderFields::Field& f) { return b.value(f.first) == f.second; });
}

}  // namespace platform
