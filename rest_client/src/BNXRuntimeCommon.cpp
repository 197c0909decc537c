/*
 * Converts between JSON values and the typed values that objects and queries expose. The owner
 * supplies raw JSON access and a child cache, and the resolved field supplies the key, kind and
 * classes that getValue and setValue switch on. Kinds that need building, such as records, arrays
 * and dates, are cached; plain strings, numbers and booleans are read from the JSON each time.
 * Unexpected JSON is logged and mostly passed through or skipped, so one odd field does not stop
 * the rest of a response from being read.
 */
#include "rest_client/BNXRuntimeCommon.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/log.h"
#include "rest_client/BNXDateTime.h"
#include "rest_client/BNXDuration.h"
#include "rest_client/BNXObject.h"
#include "rest_client/BNXValueClasses.h"

using platform::Value;

namespace {

// A fixed character set, where std::isspace would depend on the process locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The class a value stands for, in log lines and class checks.
const BNXClass* classOfValue(const Value& v) {
  // A record answers with its own runtime class, so a subclass passes checks against its parent.
  // Arrays, dictionaries, nulls and absent values have no class and give null.
  if (v.isString()) return &BNXString::bnxClass();
  if (v.isNumber()) return &BNXNumber::bnxClass();
  if (auto o = v.objectAs<BNXObject>()) return &o->objectClass();
  if (v.objectAs<BNXDateTime>()) return &BNXDateTime::bnxClass();
  if (v.objectAs<BNXDuration>()) return &BNXDuration::bnxClass();
  return nullptr;
}

std::string classNameOfValue(const Value& v) {
  const BNXClass* c = classOfValue(v);
  return c ? c->name() : platform::kindName(v.kind());
}

// A string read as a boolean: after white space, a sign and leading zeros,
// true when it begins with Y, y, T, t or a digit 1 to 9.
bool boolFromText(std::string_view s) {
  // Reading " -007" skips the blank, the sign and the zeros and stops at 7, which is true. "0.5"
  // stops at the dot and is false, as are "no" and empty text.
  std::size_t p = 0;
  while (p < s.size() && isSpace(s[p])) ++p;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  while (p < s.size() && s[p] == '0') ++p;
  if (p == s.size()) return false;
  char c = s[p];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool boolFromValue(const Value& v) {
  // Text needs its own rule because words such as "true" are no numbers.
  if (v.isString()) return boolFromText(v.string());
  return v.boolValue(false);
}

void logWrongShape(const BNXRuntimeCommon& owner, const BNXResolvedField& field, const char* shape, const Value& v) {
  platform::log::warning("BNXObject: unexpected JSON: " + owner.objectClass().name() + "." + field.name +
                         " should be " + shape + ", actually is a " + classNameOfValue(v) + ":\n" +
                         v.debugDescription());
}

// Getter of the date-time and duration kinds: parse text once, then serve
// the cached object.
template <class Parse>
Value cachedTextValue(const BNXRuntimeCommon& owner, const BNXResolvedField& field, Parse parse) {
  // The cache is keyed by JSON name, so later reads return the object built by the first one.
  if (Value cached = owner.cacheChildForKey(field.jsonKey)) return cached;
  Value json = owner.JSONValueForKey(field.jsonKey);
  // Null is a set value and absent is not, so the two are returned differently.
  if (json.isNull()) {
    owner.setCacheChild(Value(), field.jsonKey);
    return Value::null;
  }
  if (json.isAbsent()) return {};
  if (!json.isString()) {
    // Not text: no value of the kind can come of it; it is not cached.
    logWrongShape(owner, field, "a string", json);
    return {};
  }
  // Text that the parser rejects gives an absent value. Nothing is logged, and the raw text stays
  // in the JSON.
  Value result = parse(json.string());
  owner.setCacheChild(result, field.jsonKey);
  return result;
}

Value dateTimeFromText(const std::string& text) { return Value(BNXDateTime::dateTimeWithRFC3339String(text)); }

Value durationFromText(const std::string& text) {
  auto d = BNXDuration::durationWithJSONString(text);
  // A failed parse becomes an absent Value instead of a Value that wraps a null pointer.
  return d ? Value(d) : Value();
}

// Setter of the date-time and duration kinds.
template <class T, class TextOf>
void setTextValue(BNXRuntimeCommon& owner, const BNXResolvedField& field, const Value& value, TextOf textOf) {
  // The JSON gets the text form and the cache keeps the caller's object, so the next read returns
  // that object without parsing.
  if (auto object = value.objectAs<T>()) {
    owner.setJSONValue(field.jsonKey, Value(textOf(*object)));
    owner.setCacheChild(value, field.jsonKey);
    return;
  }
  // Text is stored unchecked and parsed on the next read; clearing the cached object is what makes
  // that read happen.
  if (value.isNull() || value.isAbsent() || value.isString()) {
    owner.setJSONValue(field.jsonKey, value);
    owner.setCacheChild(Value(), field.jsonKey);
    return;
  }
  // A value of another type is logged and dropped, leaving both the JSON and the cache as they
  // were.
  logWrongShape(owner, field, "a text value", value);
}

}  // namespace

void BNXRuntimeCommon::storeJSONValue(Value& json, std::string_view key, Value value) {
  // The dictionary is created when the first present value is stored. Clearing a field on an
  // object without JSON creates nothing, so it still counts as having no JSON.
  if (!json.isDictionary()) {
    if (value.isAbsent()) return;
    json = Value::dictionary();
  }
  json.set(key, std::move(value));
}

// Turns text into a number and returns anything else unchanged, including null and absent. This
// matters because JSON APIs often send 64-bit integers as strings. A "." selects a double, a
// leading "-" a signed integer, and other text an unsigned one.
Value BNX_EnsureNSNumber(const Value& value) {
  if (!value.isString()) return value;
  const std::string& s = value.string();
  if (s.find('.') != std::string::npos) {
    // Decimal text, read with "." as the separator whatever the process
    // locale; no number gives NaN.
    std::size_t p = 0;
    while (p < s.size() && isSpace(s[p])) ++p;
    // from_chars accepts neither leading white space nor a plus sign, so both are stepped over
    // first.
    if (p < s.size() && s[p] == '+') ++p;
    double d = std::numeric_limits<double>::quiet_NaN();
    // Parsing stops at the first character that does not fit, so "12.5kg" gives 12.5.
    auto [ptr, ec] = std::from_chars(s.data() + p, s.data() + s.size(), d);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
      d = (p < s.size() && s[p] == '-') ? -HUGE_VAL : HUGE_VAL;
    } else if (ec != std::errc()) {
      d = std::numeric_limits<double>::quiet_NaN();
    }
    return Value(d);
  }
  // The magnitude is built unsigned because that of the smallest int64, 9223372036854775808, does
  // not fit in a signed 64-bit integer.
  if (!s.empty() && s[0] == '-') {
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (std::size_t p = 1; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p) {
      unsigned digit = static_cast<unsigned>(s[p] - '0');
      // Tests before multiplying, so the sum cannot wrap. At magnitude 922337203685477580 the
      // digit 8 still passes, giving exactly 9223372036854775808, while 9 counts as overflow.
      if (magnitude > (9223372036854775808ULL - digit) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    // Larger magnitudes are clamped to the minimum. The exact limit is handled here too, since
    // negating it as a signed value would overflow.
    if (overflow || magnitude == 9223372036854775808ULL) return Value(std::numeric_limits<std::int64_t>::min());
    return Value(-static_cast<std::int64_t>(magnitude));
  }
  std::size_t p = 0;
  while (p < s.size() && isSpace(s[p])) ++p;
  if (p < s.size() && s[p] == '+') ++p;
  // Reading stops at the first character that is no digit, so "42abc" gives 42 and text without
  // digits gives 0.
  std::uint64_t n = 0;
  for (; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p) {
    unsigned digit = static_cast<unsigned>(s[p] - '0');
    // The same test as above for the unsigned range: 18446744073709551615 is kept, and
    // 18446744073709551616 is clamped to it.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      n = std::numeric_limits<std::uint64_t>::max();
      break;
    }
    n = n * 10 + digit;
  }
  return Value(static_cast<unsigned long long>(n));
}

// Turns JSON into what callers see: dictionaries become objects, arrays are converted element by
// element, and text becomes a date-time or duration when the class asks for it. isCacheable
// reports whether something new was built that is worth keeping; it may be null.
Value BNXRuntimeCommon::objectFromJSON(const Value& json, const BNXClass* defaultClass,
                                       const std::shared_ptr<const BNXObjectClassResolver>& resolver,
                                       bool* isCacheable) {
  bool cacheable = true;
  Value result;
  if (json.isDictionary()) {
    // Value classes that cannot create objects fall back to BNXObject, so a dictionary found where
    // a string was expected is still readable.
    const BNXClass* cls = defaultClass && defaultClass->canCreate() ? defaultClass : &BNXObject::bnxClass();
    auto object = BNXObject::objectForJSON(json, cls, resolver);
    if (object) result = Value(object);
  } else if (auto items = json.arrayRef()) {
    // A new array is built, so adding or removing elements in the result does not change the JSON
    // array.
    auto converted = std::make_shared<platform::Array>();
    converted->reserve(items->size());
    for (const Value& item : *items) {
      Value v = objectFromJSON(item, defaultClass, resolver);
      // An element that converts to nothing (text that is no duration) keeps
      // its JSON value, so indexes still match the JSON.
      converted->push_back(v.isAbsent() ? item : std::move(v));
    }
    result = Value(converted);
  } else if (json.isString()) {
    if (defaultClass == &BNXDateTime::bnxClass()) {
      result = dateTimeFromText(json.string());
    } else if (defaultClass == &BNXDuration::bnxClass()) {
      result = durationFromText(json.string());
    } else {
      cacheable = false;
      // The result is the JSON value itself or a cheap conversion, so caching it would only risk a
      // stale copy.
      result = defaultClass == &BNXNumber::bnxClass() ? BNX_EnsureNSNumber(json) : json;
    }
  } else if (json.isNumber() || json.isNull()) {
    result = json;
    cacheable = false;
  } else {
    // Absent JSON also ends up here, so callers test for it first to avoid the warning.
    platform::log::warning(std::string("BNXRuntimeCommon: unsupported class '") + classNameOfValue(json) +
                           "' in objectFromJSON");
  }
  if (isCacheable) *isCacheable = cacheable;
  return result;
}

// The reverse of objectFromJSON. A class mismatch is only logged: the JSON is returned in any
// case, and the caller stores it.
Value BNXRuntimeCommon::jsonFromAPIObject(const Value& object, const BNXClass* expectedClass, bool* isCacheable) {
  bool cacheable = true;
  bool check = expectedClass != nullptr;
  Value result;
  if (object.isString()) {
    result = object;
    cacheable = false;
  } else if (object.isNumber() || object.isNull()) {
    result = object;
    cacheable = false;
  } else if (auto record = object.objectAs<BNXObject>()) {
    // Gives the record a dictionary before handing it out. Otherwise the parent would store an
    // absent value, and fields set on the child later would not reach it.
    if (record->JSON().isAbsent()) record->setJSON(Value::dictionary());
    result = record->JSON();
  } else if (auto items = object.arrayRef()) {
    // The expected class describes the elements, and each recursive call checks its own, so the
    // array itself is not checked.
    check = false;
    auto converted = std::make_shared<platform::Array>();
    converted->reserve(items->size());
    for (const Value& item : *items) {
      Value v = jsonFromAPIObject(item, expectedClass);
      if (!v.isAbsent()) converted->push_back(std::move(v));
    }
    result = Value(converted);
  } else if (auto dateTime = object.objectAs<BNXDateTime>()) {
    result = Value(dateTime->RFC3339String());
  } else if (auto duration = object.objectAs<BNXDuration>()) {
    result = Value(duration->jsonString());
  } else {
    check = false;
    if (!object.isAbsent()) {
      platform::log::warning(std::string("BNXRuntimeCommon: unsupported class '") + classNameOfValue(object) +
                             "' in jsonFromAPIObject");
    }
  }
  // Null is allowed for any class, as it marks a cleared field. A subclass of the expected class
  // is accepted too.
  if (check && !object.isNull()) {
    const BNXClass* actual = classOfValue(object);
    if (!actual || !actual->isSubclassOf(*expectedClass)) {
      platform::log::warning("BNXRuntimeCommon: jsonFromAPIObject expected class '" + expectedClass->name() +
                             "' instead got '" + classNameOfValue(object) + "'");
    }
  }
  if (isCacheable) *isCacheable = cacheable;
  return result;
}

// Text such as "123" is converted first, so the field reads the same whether the server sent a
// string or a number; 0 is the fallback.
std::int64_t BNXRuntimeCommon::int64Value(const BNXRuntimeCommon& owner, const BNXResolvedField& field) {
  return BNX_EnsureNSNumber(owner.JSONValueForKey(field.jsonKey)).intValue(0);
}

std::uint64_t BNXRuntimeCommon::uint64Value(const BNXRuntimeCommon& owner, const BNXResolvedField& field) {
  return BNX_EnsureNSNumber(owner.JSONValueForKey(field.jsonKey)).uintValue(0);
}

float BNXRuntimeCommon::floatValue(const BNXRuntimeCommon& owner, const BNXResolvedField& field) {
  return static_cast<float>(BNX_EnsureNSNumber(owner.JSONValueForKey(field.jsonKey)).doubleValue(0));
}

double BNXRuntimeCommon::doubleValue(const BNXRuntimeCommon& owner, const BNXResolvedField& field) {
  return BNX_EnsureNSNumber(owner.JSONValueForKey(field.jsonKey)).doubleValue(0);
}

bool BNXRuntimeCommon::boolValue(const BNXRuntimeCommon& owner, const BNXResolvedField& field) {
  // Skips BNX_EnsureNSNumber, which would read "true" as 0.
  return boolFromValue(owner.JSONValueForKey(field.jsonKey));
}

std::optional<std::string> BNXRuntimeCommon::stringValue(const BNXRuntimeCommon& owner, const BNXResolvedField& field) {
  // Unlike getValue for the String kind, this gives nullopt when the JSON holds something other
  // than text.
  return owner.JSONValueForKey(field.jsonKey).stringIf();
}

// Reads a field by its kind. Numeric and boolean kinds return a value even when the key is
// missing, while the other kinds can return an absent one. The owner is const, yet its child cache
// is filled here.
Value BNXRuntimeCommon::getValue(const BNXRuntimeCommon& owner, const BNXResolvedField& field) {
  const std::string& key = field.jsonKey;
  switch (field.kind) {
    case BNXFieldKind::Int64: return Value(int64Value(owner, field));
    case BNXFieldKind::UInt64: return Value(static_cast<unsigned long long>(uint64Value(owner, field)));
    case BNXFieldKind::Float: return Value(floatValue(owner, field));
    case BNXFieldKind::Double: return Value(doubleValue(owner, field));
    case BNXFieldKind::Bool: return Value(boolValue(owner, field));
    case BNXFieldKind::String: return owner.JSONValueForKey(key);
    // Converted on every read, so the JSON keeps the text the server sent.
    case BNXFieldKind::Number: return BNX_EnsureNSNumber(owner.JSONValueForKey(key));
    case BNXFieldKind::DateTime: return cachedTextValue(owner, field, dateTimeFromText);
    case BNXFieldKind::Duration: return cachedTextValue(owner, field, durationFromText);
    case BNXFieldKind::Array: {
      if (Value cached = owner.cacheChildForKey(key)) return cached;
      Value json = owner.JSONValueForKey(key);
      Value result;
      if (json.isArray()) {
        result = objectFromJSON(json, field.itemClass, owner.objectClassResolver());
      } else if (json.isNull()) {
        result = Value::null;
      } else if (!json.isAbsent()) {
        logWrongShape(owner, field, "an array", json);
        // The odd value is returned and cached as it is, so the warning appears on the first read
        // and not on each later one.
        result = json;
      }
      owner.setCacheChild(result, key);
      return result;
    }
    case BNXFieldKind::AnyObject: {
      if (Value cached = owner.cacheChildForKey(key)) return cached;
      Value json = owner.JSONValueForKey(key);
      if (json.isAbsent()) return {};
      bool cacheable = true;
      // No class is known for this kind, so text stays text and dictionaries start from BNXObject.
      Value result = objectFromJSON(json, nullptr, owner.objectClassResolver(), &cacheable);
      owner.setCacheChild(cacheable ? result : Value(), key);
      return result;
    }
    case BNXFieldKind::Record: {
      if (Value cached = owner.cacheChildForKey(key)) return cached;
      Value json = owner.JSONValueForKey(key);
      if (json.isDictionary()) {
        // The child wraps the JSON found under this key, and the owner's resolver picks its class
        // and is handed on to it.
        Value result(BNXObject::objectForJSON(json, field.fieldClass, owner.objectClassResolver()));
        owner.setCacheChild(result, key);
        return result;
      }
      if (json.isNull()) {
        owner.setCacheChild(Value(), key);
        return Value::null;
      }
      if (!json.isAbsent()) logWrongShape(owner, field, "a dictionary", json);
      // A value of the wrong shape is returned raw and not cached, so every read logs it again.
      return json;
    }
  }
  return {};
}

// Writes a field by its kind, storing JSON first and then the matching cache entry. Both steps are
// needed for cached kinds: without the second, getValue would go on returning the old child.
void BNXRuntimeCommon::setValue(BNXRuntimeCommon& owner, const BNXResolvedField& field, Value value) {
  const std::string& key = field.jsonKey;
  switch (field.kind) {
    case BNXFieldKind::Int64:
    case BNXFieldKind::UInt64:
    case BNXFieldKind::Float:
    case BNXFieldKind::Double:
    case BNXFieldKind::Bool: {
      // An absent value is passed on before conversion, which would otherwise turn it into a
      // stored 0 or false.
      if (value.isAbsent()) {
        owner.setJSONValue(key, {});
        return;
      }
      // Converting before storing normalizes the JSON: setting an Int64 field to the text "42"
      // stores the number 42.
      Value number = BNX_EnsureNSNumber(value);
      switch (field.kind) {
        case BNXFieldKind::Int64: value = Value(number.intValue(0)); break;
        case BNXFieldKind::UInt64: value = Value(static_cast<unsigned long long>(number.uintValue(0))); break;
        case BNXFieldKind::Float: value = Value(static_cast<float>(number.doubleValue(0))); break;
        case BNXFieldKind::Double: value = Value(number.doubleValue(0)); break;
        // Only Bool reaches this case. It uses the original value, because the converted number
        // has lost words such as "true".
        default: value = Value(boolFromValue(value)); break;
      }
      // The getters of these kinds never use the cache, so there is no entry to update.
      owner.setJSONValue(key, std::move(value));
      return;
    }
    case BNXFieldKind::String:
    // Stored unchecked and unconverted; for Number the conversion happens on reading.
    case BNXFieldKind::Number: owner.setJSONValue(key, std::move(value)); return;
    case BNXFieldKind::DateTime:
      setTextValue<BNXDateTime>(owner, field, value, [](const BNXDateTime& d) { return d.RFC3339String(); });
      return;
    case BNXFieldKind::Duration:
      setTextValue<BNXDuration>(owner, field, value, [](const BNXDuration& d) { return d.jsonString(); });
      return;
    case BNXFieldKind::Array:
      // The absent test comes first so that clearing the field keeps it absent without going
      // through the converter.
      owner.setJSONValue(key, value.isAbsent() ? Value() : jsonFromAPIObject(value, field.itemClass));
      // The caller's own array is cached, so the next read returns the same elements and not
      // rebuilt ones.
      owner.setCacheChild(value, key);
      return;
    case BNXFieldKind::AnyObject: {
      bool cacheable = true;
      owner.setJSONValue(key, jsonFromAPIObject(value, nullptr, &cacheable));
      // For plain values the entry is cleared, so an object cached earlier cannot hide the new
      // JSON.
      owner.setCacheChild(cacheable ? value : Value(), key);
      return;
    }
    case BNXFieldKind::Record: {
      if (auto record = value.objectAs<BNXObject>()) {
        // The parent and the child share the child's dictionary from now on.
        if (record->JSON().isAbsent()) record->setJSON(Value::dictionary());
        owner.setJSONValue(key, record->JSON());
        owner.setCacheChild(value, key);
      } else if (value.isNull() || value.isAbsent()) {
        // Null and absent are stored as given, and the old child is dropped with them.
        owner.setJSONValue(key, value);
        owner.setCacheChild(Value(), key);
      } else {
        // A wrong type is logged and ignored, so the previous record stays in place.
        logWrongShape(owner, field, "a record", value);
      }
      return;
    }
  }
}
