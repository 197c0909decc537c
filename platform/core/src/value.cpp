/*
 * Implements the dynamic value on top of a variant whose index doubles as the kind. Typed reads
 * switch on that kind and fall back instead of throwing, and the container helpers work through
 * the shared reference, so a write shows in every Value holding the same container. Equality and
 * hashing look at content, except that objects go by address. Destruction flattens nested
 * containers into a work list, while copying, comparing, hashing and describing recurse into them.
 */
#include "platform/value.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <vector>

namespace platform {

Date Date::now() {
  using namespace std::chrono;
  return Date{duration<double>(system_clock::now().time_since_epoch()).count()};
}

Value::Value(unsigned long long u) {
  // Keeps one representation per integer: 9223372036854775807 is stored as Int, and only from
  // 9223372036854775808 upward does UInt appear.
  if (u <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    storage_ = static_cast<std::int64_t>(u);
  } else {
    storage_ = static_cast<std::uint64_t>(u);
  }
}

// The destructor tests raw variant positions 9 and 10, so a Kind inserted before Array must fail
// the build here.
static_assert(static_cast<std::size_t>(Value::Kind::Array) == 9 && static_cast<std::size_t>(Value::Kind::Dictionary) == 10);

// Relies on Kind listing its entries in the same order as the alternatives of storage_; change
// both together.
Value::Kind Value::kind() const { return static_cast<Kind>(storage_.index()); }

// Moves the containers that `v` holds alone out of its own container (when it
// holds that alone too) into `pending`, so freeing it frees no nested level.
void Value::detachNested(Value& v, std::vector<Value>& pending) {
  auto takeIfLast = [&](Value& child) {
    auto* a = std::get_if<ArrayRef>(&child.storage_);
    auto* d = std::get_if<DictionaryRef>(&child.storage_);
    // A use count of 1 means this child is the last owner. Containers with other owners stay put,
    // since dropping one reference to them frees nothing. A moved-out child keeps its array or
    // dictionary index but holds a null pointer with use count 0, so its own destructor finds
    // nothing to detach or dereference.
    if ((a && a->use_count() == 1) || (d && d->use_count() == 1)) pending.push_back(std::move(child));
  };
  if (auto* a = std::get_if<ArrayRef>(&v.storage_); a && a->use_count() == 1) {
    for (auto& child : **a) takeIfLast(child);
  } else if (auto* d = std::get_if<DictionaryRef>(&v.storage_); d && d->use_count() == 1) {
    for (auto& entry : **d) takeIfLast(entry.second);
  }
}

// For [[[]]], the middle array moves to the list first; processing it moves the innermost one
// there, and then the middle array is freed already emptied of nested levels. The outermost
// container is freed afterwards, when storage_ itself is destroyed.
void Value::releaseNested() noexcept {
  // Each container on the list is freed after its own nested containers
  // have moved onto the list, so every release is one level deep.
  std::vector<Value> pending;
  detachNested(*this, pending);
  while (!pending.empty()) {
    // Taken off the list before its children are added, because push_back may reallocate the
    // vector. The container is freed when next leaves scope at the end of the pass.
    Value next = std::move(pending.back());
    pending.pop_back();
    detachNested(next, pending);
  }
}

bool Value::isNumber() const {
  auto k = kind();
  return k == Kind::Bool || k == Kind::Int || k == Kind::UInt || k == Kind::Double;
}

bool Value::isFloat() const {
  auto* r = std::get_if<Real>(&storage_);
  return r && r->single;
}

namespace {

std::int64_t clampToInt64(double d) {
  if (std::isnan(d)) return 0;
  // The literal rounds to 2^63 as a double, the first value that does not fit, so >= catches it.
  // Casting an out-of-range double to an integer is undefined behaviour, which is why the checks
  // come before the cast.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::uint64_t clampToUInt64(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  // This literal likewise rounds to 2^64, one past the largest uint64.
  if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

// string() returns a reference, so its empty result needs an object that outlives the call.
const std::string kEmptyString;

}  // namespace

bool Value::boolValue(bool fallback) const {
  switch (kind()) {
    case Kind::Bool: return std::get<bool>(storage_);
    case Kind::Int: return std::get<std::int64_t>(storage_) != 0;
    case Kind::UInt: return std::get<std::uint64_t>(storage_) != 0;
    case Kind::Double: return std::get<Real>(storage_).value != 0;
    // Text is not parsed: a String holding "1" gives the fallback, here and in the other numeric
    // reads.
    default: return fallback;
  }
}

std::int64_t Value::intValue(std::int64_t fallback) const {
  switch (kind()) {
    case Kind::Bool: return std::get<bool>(storage_) ? 1 : 0;
    case Kind::Int: return std::get<std::int64_t>(storage_);
    // Wraps instead of clamping: 18446744073709551615 reads as -1. Only doubles are clamped.
    case Kind::UInt: return static_cast<std::int64_t>(std::get<std::uint64_t>(storage_));
    case Kind::Double: return clampToInt64(std::get<Real>(storage_).value);
    default: return fallback;
  }
}

std::uint64_t Value::uintValue(std::uint64_t fallback) const {
  switch (kind()) {
    case Kind::Bool: return std::get<bool>(storage_) ? 1 : 0;
    // A negative Int wraps the other way, -1 becoming 18446744073709551615.
    case Kind::Int: return static_cast<std::uint64_t>(std::get<std::int64_t>(storage_));
    case Kind::UInt: return std::get<std::uint64_t>(storage_);
    case Kind::Double: return clampToUInt64(std::get<Real>(storage_).value);
    default: return fallback;
  }
}

double Value::doubleValue(double fallback) const {
  switch (kind()) {
    case Kind::Bool: return std::get<bool>(storage_) ? 1.0 : 0.0;
    case Kind::Int: return static_cast<double>(std::get<std::int64_t>(storage_));
    case Kind::UInt: return static_cast<double>(std::get<std::uint64_t>(storage_));
    case Kind::Double: return std::get<Real>(storage_).value;
    default: return fallback;
  }
}

const std::string& Value::string() const {
  auto* s = std::get_if<std::string>(&storage_);
  // The reference points into this Value, so it is valid only until the Value is reassigned or
  // destroyed.
  return s ? *s : kEmptyString;
}

std::optional<std::string> Value::stringIf() const {
  auto* s = std::get_if<std::string>(&storage_);
  if (!s) return std::nullopt;
  return *s;
}

BytesRef Value::bytes() const {
  auto* b = std::get_if<BytesRef>(&storage_);
  return b ? *b : nullptr;
}

std::optional<Date> Value::date() const {
  auto* d = std::get_if<Date>(&storage_);
  if (!d) return std::nullopt;
  return *d;
}

ArrayRef Value::arrayRef() const {
  // Hands out the shared container itself, not a copy, so changes made through the result are
  // visible here.
  auto* a = std::get_if<ArrayRef>(&storage_);
  return a ? *a : nullptr;
}

DictionaryRef Value::dictionaryRef() const {
  auto* d = std::get_if<DictionaryRef>(&storage_);
  return d ? *d : nullptr;
}

ObjectRef Value::object() const {
  auto* o = std::get_if<ObjectRef>(&storage_);
  return o ? *o : nullptr;
}

Value Value::operator[](std::string_view key) const {
  auto d = dictionaryRef();
  if (!d) return {};
  auto it = d->find(key);
  // The entry is copied, but a nested container keeps its identity: v["a"].set("b", 1) changes the
  // dictionary stored under "a" inside v.
  return it == d->end() ? Value() : it->second;
}

// Const because only the shared dictionary changes, not the reference held in this Value.
void Value::set(std::string_view key, Value v) const {
  auto d = dictionaryRef();
  if (!d) return;
  // Only an absent value removes the key; JSON null is stored as an ordinary entry.
  if (v.isAbsent()) {
    auto it = d->find(key);
    if (it != d->end()) d->erase(it);
    return;
  }
  auto it = d->find(key);
  if (it != d->end()) {
    it->second = std::move(v);
  } else {
    d->emplace(std::string(key), std::move(v));
  }
}

Value Value::operator[](std::size_t index) const {
  auto a = arrayRef();
  // An index past the end reads as absent, as a missing key does.
  if (!a || index >= a->size()) return {};
  return (*a)[index];
}

std::size_t Value::size() const {
  if (auto a = arrayRef()) return a->size();
  if (auto d = dictionaryRef()) return d->size();
  return 0;
}

void Value::append(Value v) const {
  if (auto a = arrayRef()) a->push_back(std::move(v));
}

Value Value::deepCopy() const {
  if (auto a = arrayRef()) {
    auto copy = std::make_shared<Array>();
    copy->reserve(a->size());
    for (const auto& v : *a) copy->push_back(v.deepCopy());
    return Value(copy);
  }
  if (auto d = dictionaryRef()) {
    auto copy = std::make_shared<Dictionary>();
    // The source is walked in key order, so each new entry belongs at the end and the hint spares
    // a tree search.
    for (const auto& [k, v] : *d) copy->emplace_hint(copy->end(), k, v.deepCopy());
    return Value(copy);
  }
  return *this;
}

bool Value::isSameContainer(const Value& other) const {
  // Compares pointers, so two separate arrays with equal content give false. If other is not an
  // array, its reference is null and the result is false too.
  if (auto a = arrayRef()) return a == other.arrayRef();
  if (auto d = dictionaryRef()) return d == other.dictionaryRef();
  return *this == other;
}

namespace {

// Compares two numbers of any kind by value, exactly (no rounding through
// double when both are integers).
bool numbersEqual(const Value& a, const Value& b) {
  using K = Value::Kind;
  auto ka = a.kind(), kb = b.kind();
  // Bool counts as an integer here, which is what makes true equal 1.
  bool aInt = ka != K::Double, bInt = kb != K::Double;
  if (aInt && bInt) {
    bool aNeg = ka == K::Int && a.intValue() < 0;
    bool bNeg = kb == K::Int && b.intValue() < 0;
    // Without the sign check, Int -1 and UInt 18446744073709551615 would match, because
    // uintValue() wraps -1 to that same number.
    if (aNeg != bNeg) return false;
    return aNeg ? a.intValue() == b.intValue() : a.uintValue() == b.uintValue();
  }
  if (!aInt && !bInt) return a.doubleValue() == b.doubleValue();
  const Value& i = aInt ? a : b;
  const Value& d = aInt ? b : a;
  double dv = d.doubleValue();
  // An integer cannot equal a fraction or NaN. Infinity passes this test and is rejected by the
  // range bounds below.
  if (std::isnan(dv) || std::trunc(dv) != dv) return false;
  // The strict upper bound matters because 2^64 clamps to 18446744073709551615 and would otherwise
  // equal that UInt.
  if (i.kind() == K::UInt) return dv >= 0 && clampToUInt64(dv) == i.uintValue() && dv < 18446744073709551616.0;
  // The double is converted to an integer, not the reverse: 9007199254740993 differs from
  // 9007199254740992.0, though as a double it would round to the same value. As above, the bound
  // keeps a clamped 2^63 from matching the int64 maximum.
  return dv >= -9223372036854775808.0 && dv < 9223372036854775808.0 && clampToInt64(dv) == i.intValue();
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  // Numbers go first because equal ones may have different kinds, which the next check would
  // reject.
  if (a.isNumber() && b.isNumber()) return numbersEqual(a, b);
  if (a.kind() != b.kind()) return false;
  using K = Value::Kind;
  switch (a.kind()) {
    case K::Absent:
    case K::Null: return true;
    case K::String: return a.string() == b.string();
    case K::Bytes: return *a.bytes() == *b.bytes();
    case K::Date: return *a.date() == *b.date();
    // The pointer test skips the element walk for a shared container. It also makes a container
    // holding NaN equal to itself, although NaN does not equal NaN.
    case K::Array: return a.arrayRef() == b.arrayRef() || *a.arrayRef() == *b.arrayRef();
    case K::Dictionary: return a.dictionaryRef() == b.dictionaryRef() || *a.dictionaryRef() == *b.dictionaryRef();
    case K::Object: return a.object() == b.object();
    default: return false;
  }
}

std::size_t Value::hash() const {
  using K = Kind;
  // Depends on the order of its inputs, so [1, 2] and [2, 1] generally hash differently.
  auto mix = [](std::size_t seed, std::size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); };
  switch (kind()) {
    case K::Absent: return 0;
    case K::Null: return 1;
    case K::Bool:
    case K::Int:
    case K::UInt:
    case K::Double: {
      // Equal numbers of different kinds must hash alike: hash integral
      // values as integers, others as doubles.
      double d = doubleValue();
      if (kind() != K::Double || (std::trunc(d) == d && std::fabs(d) < 9.2e18)) {
        return std::hash<std::int64_t>{}(kind() == K::Double ? clampToInt64(d) : intValue());
      }
      return std::hash<double>{}(d);
    }
    case K::String: return std::hash<std::string>{}(string());
    case K::Bytes: return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes()->data()), bytes()->size()));
    case K::Date: return std::hash<double>{}(date()->secondsSince1970);
    case K::Array: {
      // Starting from 2 here and 3 for dictionaries keeps an empty array, an empty dictionary,
      // absent (0) and null (1) apart.
      std::size_t h = 2;
      for (const auto& v : *arrayRef()) h = mix(h, v.hash());
      return h;
    }
    case K::Dictionary: {
      std::size_t h = 3;
      // The map iterates in sorted key order, so equal dictionaries hash alike whatever order
      // their keys were added in.
      for (const auto& [k, v] : *dictionaryRef()) h = mix(mix(h, std::hash<std::string>{}(k)), v.hash());
      return h;
    }
    // Hashes the address, in line with equality by identity.
    case K::Object: return std::hash<const void*>{}(object().get());
  }
  return 0;
}

namespace {

// Appends to one stream shared by the whole recursion. Strings are written without escaping, and
// doubles use the stream's default six significant digits, so 0.1234567 prints as 0.123457.
void describe(const Value& v, std::ostringstream& out) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::Absent: out << "<absent>"; break;
    case K::Null: out << "null"; break;
    case K::Bool: out << (v.boolValue() ? "true" : "false"); break;
    case K::Int: out << v.intValue(); break;
    case K::UInt: out << v.uintValue(); break;
    case K::Double: out << v.doubleValue(); break;
    case K::String: out << '"' << v.string() << '"'; break;
    case K::Bytes: out << "<" << v.bytes()->size() << " bytes>"; break;
    case K::Date: out << "<date " << v.date()->secondsSince1970 << ">"; break;
    case K::Array: {
      out << '[';
      bool first = true;
      for (const auto& e : *v.arrayRef()) {
        if (!first) out << ", ";
        first = false;
        describe(e, out);
      }
      out << ']';
      break;
    }
    case K::Dictionary: {
      out << '{';
      bool first = true;
      for (const auto& [k, e] : *v.dictionaryRef()) {
        if (!first) out << ", ";
        first = false;
        out << '"' << k << "\": ";
        describe(e, out);
      }
      out << '}';
      break;
    }
    case K::Object: out << "<object " << v.object().get() << ">"; break;
  }
}

}  // namespace

std::string Value::debugDescription() const {
  std::ostringstream out;
  describe(*this, out);
  return out.str();
}

const char* kindName(Value::Kind kind) {
  // Indexed directly by the enum value with no bounds check, so the names must follow the order of
  // Kind and a new kind needs an entry here.
  static const char* const names[] = {"absent", "null",   "bool",  "int",        "uint",  "double",
                                      "string", "bytes", "date", "array", "dictionary", "object"};
  return names[static_cast<int>(kind)];
}

}  // namespace platform
