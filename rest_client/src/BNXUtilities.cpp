/*
 * Compares values in depth and looks items up by key path. The comparison walks arrays and
 * dictionaries recursively and hands objects to their own isEqual. The two array searches share
 * it: they resolve the key path on each item and compare what they find with the wanted value.
 */
#include "rest_client/BNXUtilities.h"

#include <cstdio>

#include "rest_client/BNXDateTime.h"
#include "rest_client/BNXDuration.h"
#include "rest_client/BNXObject.h"

using platform::Value;

std::string BNX_AddressText(const void* object) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", object);
  return buffer;
}

bool BNX_AreEqualOrBothNil(const Value& a, const Value& b) {
  if (a.isObject() && b.isObject()) {
    if (a.object() == b.object()) return true;
    // The class of a decides which comparison runs. When b is not a BNXObject, isEqual gets a null
    // pointer and has to cope with it.
    if (auto r = a.objectAs<BNXObject>()) return r->isEqual(b.objectAs<BNXObject>().get());
    if (auto d = a.objectAs<BNXDateTime>()) {
      auto other = b.objectAs<BNXDateTime>();
      return other && d->isEqual(*other);
    }
    if (auto d = a.objectAs<BNXDuration>()) {
      auto other = b.objectAs<BNXDuration>();
      return other && d->isEqual(*other);
    }
    if (auto e = a.objectAs<const platform::Error>()) return BNX_AreEqualOrBothNil(e, b.objectAs<const platform::Error>());
    // Objects of other classes are equal only when they are the same object, which was tested
    // first.
    return false;
  }
  if (auto x = a.arrayRef(), y = b.arrayRef(); x && y) {
    if (x == y) return true;
    if (x->size() != y->size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!BNX_AreEqualOrBothNil((*x)[i], (*y)[i])) return false;
    }
    return true;
  }
  if (auto x = a.dictionaryRef(), y = b.dictionaryRef(); x && y) {
    if (x == y) return true;
    if (x->size() != y->size()) return false;
    // Walking both in step works because dictionaries are ordered by key, and the equal sizes keep
    // j within its range.
    for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j) {
      if (i->first != j->first || !BNX_AreEqualOrBothNil(i->second, j->second)) return false;
    }
    return true;
  }
  return a == b;
}

// Two null references are equal, one null is not; only then are the errors themselves compared.
bool BNX_AreEqualOrBothNil(const platform::ErrorRef& a, const platform::ErrorRef& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

// Takes one name per pass: "a.b" reads "a" from the item, then "b" from the result. A missing step
// ends the walk with an absent value. Names are split at every dot, so a key that contains a dot
// cannot be reached.
Value BNXUtilities::valueForKeyPath(const Value& item, std::string_view keyPath) {
  Value current = item;
  while (!current.isAbsent()) {
    std::size_t dot = keyPath.find('.');
    std::string_view name = keyPath.substr(0, dot);
    if (auto record = current.objectAs<BNXObject>()) {
      // Declared dynamic fields are read through the runtime; for other names the record's
      // additional properties are asked.
      const BNXResolvedField* field = record->objectClass().findField(name);
      current = field && field->dynamic ? BNXRuntimeCommon::getValue(*record, *field)
                                        : record->additionalPropertyForName(name);
    } else {
      current = current[name];
    }
    if (dot == std::string_view::npos) break;
    keyPath.remove_prefix(dot + 1);
  }
  return current;
}

platform::Array BNXUtilities::objectsFromArray(const platform::Array& array, const Value& value,
                                               std::string_view keyPath) {
  platform::Array result;
  for (const Value& item : array) {
    if (BNX_AreEqualOrBothNil(valueForKeyPath(item, keyPath), value)) result.push_back(item);
  }
  return result;
}

// Stops at the first match in array order and returns an absent value when nothing matches.
Value BNXUtilities::firstObjectFromArray(const platform::Array& array, const Value& value, std::string_view keyPath) {
  for (const Value& item : array) {
    if (BNX_AreEqualOrBothNil(valueForKeyPath(item, keyPath), value)) return item;
  }
  return {};
}
