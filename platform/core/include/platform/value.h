#pragma once
// The one dynamic value of the system: JSON-compatible data plus bytes, dates
// and an opaque shared object slot.
//
// Arrays and dictionaries are held by shared reference: copying a Value copies
// the reference, so two owners can hold the very same dictionary and see each
// other's changes (a resource record shares its parent's sub-dictionary).
// deepCopy() makes independent containers. Values are not synchronised: a
// container is used by one thread at a time unless its owner guards it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class Value;

// Base of anything kept in a Value's object slot (an underlying error, a
// request, a record). Compared by identity.
class Object {
 public:
  virtual ~Object() = default;
};

using Bytes = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;  // sorted: deterministic output
using ArrayRef = std::shared_ptr<Array>;
using DictionaryRef = std::shared_ptr<Dictionary>;
using BytesRef = std::shared_ptr<const Bytes>;
using ObjectRef = std::shared_ptr<Object>;

// An instant, as seconds since 1970-01-01T00:00:00Z.
struct Date {
  double secondsSince1970 = 0;
  [[nodiscard]] static Date now();
  friend auto operator<=>(const Date&, const Date&) = default;
};

class Value {
 public:
  enum class Kind { Absent, Null, Bool, Int, UInt, Double, String, Bytes, Date, Array, Dictionary, Object };
  struct NullTag {};
  static constexpr NullTag null{};

  Value() = default;  // absent: "no value", distinct from JSON null
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Nested containers are released without recursion, so a value nested
  // however deep cannot exhaust the stack when it goes away.
  ~Value() {
    if (storage_.index() == kArrayIndex || storage_.index() == kDictionaryIndex) releaseNested();
  }
  Value(NullTag) : storage_(NullTag{}) {}
  Value(bool b) : storage_(b) {}
  Value(int i) : storage_(static_cast<std::int64_t>(i)) {}
  Value(long i) : storage_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : storage_(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) : storage_(static_cast<std::int64_t>(u)) {}
  Value(unsigned long u) : Value(static_cast<unsigned long long>(u)) {}
  Value(unsigned long long u);  // kept as UInt only when it does not fit int64
  Value(double d) : storage_(Real{d, false}) {}
  Value(float f) : storage_(Real{f, true}) {}
  Value(const char* s) : storage_(std::string(s)) {}
  Value(std::string s) : storage_(std::move(s)) {}
  Value(std::string_view s) : storage_(std::string(s)) {}
  Value(Bytes b) : storage_(std::make_shared<const Bytes>(std::move(b))) {}
  Value(BytesRef b) : storage_(std::move(b)) {}
  Value(Date d) : storage_(d) {}
  Value(Array a) : storage_(std::make_shared<Array>(std::move(a))) {}
  Value(ArrayRef a) : storage_(std::move(a)) {}
  Value(Dictionary d) : storage_(std::make_shared<Dictionary>(std::move(d))) {}
  Value(DictionaryRef d) : storage_(std::move(d)) {}
  Value(ObjectRef o) : storage_(std::move(o)) {}
  template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
  Value(std::shared_ptr<T> o) : Value(std::static_pointer_cast<Object>(std::move(o))) {}

  [[nodiscard]] static Value array() { return Value(std::make_shared<Array>()); }
  [[nodiscard]] static Value dictionary() { return Value(std::make_shared<Dictionary>()); }

  [[nodiscard]] Kind kind() const;
  [[nodiscard]] bool isAbsent() const { return kind() == Kind::Absent; }
  [[nodiscard]] bool isNull() const { return kind() == Kind::Null; }
  [[nodiscard]] bool isBool() const { return kind() == Kind::Bool; }
  [[nodiscard]] bool isNumber() const;  // Bool, Int, UInt or Double
  [[nodiscard]] bool isInteger() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  [[nodiscard]] bool isDouble() const { return kind() == Kind::Double; }
  [[nodiscard]] bool isFloat() const;  // a Double that came as single precision
  [[nodiscard]] bool isString() const { return kind() == Kind::String; }
  [[nodiscard]] bool isBytes() const { return kind() == Kind::Bytes; }
  [[nodiscard]] bool isDate() const { return kind() == Kind::Date; }
  [[nodiscard]] bool isArray() const { return kind() == Kind::Array; }
  [[nodiscard]] bool isDictionary() const { return kind() == Kind::Dictionary; }
  [[nodiscard]] bool isObject() const { return kind() == Kind::Object; }
  explicit operator bool() const { return !isAbsent(); }

  // Typed reads. Numbers convert between kinds (C conversion rules, with
  // out-of-range doubles clamped and NaN as 0); a non-number gives the fallback.
  [[nodiscard]] bool boolValue(bool fallback = false) const;
  [[nodiscard]] std::int64_t intValue(std::int64_t fallback = 0) const;
  [[nodiscard]] std::uint64_t uintValue(std::uint64_t fallback = 0) const;
  [[nodiscard]] double doubleValue(double fallback = 0) const;
  [[nodiscard]] const std::string& string() const;  // empty text unless a String
  [[nodiscard]] std::optional<std::string> stringIf() const;
  [[nodiscard]] BytesRef bytes() const;  // nullptr unless Bytes
  [[nodiscard]] std::optional<Date> date() const;
  [[nodiscard]] ArrayRef arrayRef() const;            // nullptr unless Array
  [[nodiscard]] DictionaryRef dictionaryRef() const;  // nullptr unless Dictionary
  [[nodiscard]] ObjectRef object() const;             // nullptr unless Object
  template <class T>
  [[nodiscard]] std::shared_ptr<T> objectAs() const { return std::dynamic_pointer_cast<T>(object()); }

  // Dictionary conveniences: absent when not a dictionary or no such key.
  [[nodiscard]] Value operator[](std::string_view key) const;
  // Sets or, with an absent value, removes a key. No effect unless a dictionary.
  void set(std::string_view key, Value v) const;
  // Array conveniences.
  [[nodiscard]] Value operator[](std::size_t index) const;
  [[nodiscard]] std::size_t size() const;  // entries of an array or dictionary, else 0
  void append(Value v) const;

  // Independent copy of every nested array and dictionary (bytes and objects
  // stay shared: they are immutable or identity-compared).
  [[nodiscard]] Value deepCopy() const;
  // True when both hold the same container (or are equal scalars).
  [[nodiscard]] bool isSameContainer(const Value& other) const;

  // Equality by content. Numbers compare by value across kinds: true == 1,
  // 1 == 1.0, like the platform's number objects. Objects by identity.
  friend bool operator==(const Value& a, const Value& b);
  [[nodiscard]] std::size_t hash() const;

  // A short debugging text (JSON-like, bytes as a length); never for the wire.
  [[nodiscard]] std::string debugDescription() const;

 private:
  struct Real {
    double value;
    bool single;
  };
  static constexpr std::size_t kArrayIndex = 9, kDictionaryIndex = 10;  // positions in storage_
  void releaseNested() noexcept;
  static void detachNested(Value& v, std::vector<Value>& pending);

  std::variant<std::monostate, NullTag, bool, std::int64_t, std::uint64_t, Real, std::string, BytesRef, Date,
               ArrayRef, DictionaryRef, ObjectRef>
      storage_;
};

[[nodiscard]] const char* kindName(Value::Kind kind);

}  // namespace platform
