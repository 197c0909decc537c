#pragma once
/*
Declaring a record class (or any class whose fields live in JSON) as a
table, one row per field:

  #define MY_FIELDS(F)                                         \
    F(String, displayName, DisplayName, void, "")               \
    F(String, descriptionProperty, DescriptionProperty, void, "description") \
    F(Record, owner, Owner, MyPerson, "")                       \
    F(Array,  people, People, MyPerson, "")
  BNX_RECORD(MyRecord, BNXObject, nullptr, MY_FIELDS)

A row is F(Kind, name, Name, Class, "jsonKey"): Kind one of BNXFieldKind's
names; name the field (getter) and Name the same with a capital first
letter (setter setName); Class the record class of a Record field, the
item class of an Array field (a record class, BNXString, BNXNumber,
BNXDateTime, BNXDuration or void for none), else void; "jsonKey" the JSON
key when it differs from the name, else "". The third argument of
BNX_RECORD is a collection's items key, or nullptr.

The row expands into the field table of the class's BNXClass (whence the
key map and array item map) and into typed accessors that read and write
the JSON through BNXRuntimeCommon. Classes named in rows must be complete
where the table is expanded (declare referenced records first).

Accessor types by kind:
  Int64/UInt64/Float/Double/Bool  the scalar (absent reads 0 / false)
  String      std::optional<std::string>   (nullopt removes the key)
  Number      platform::Value              (absent removes; bool/int/double)
  DateTime    std::shared_ptr<BNXDateTime> (nullptr: absent or null)
  Duration    std::shared_ptr<BNXDuration>
  Record      std::shared_ptr<Class>
  Array       std::optional<std::vector<Item>>, Item std::shared_ptr<Class>,
              std::string (BNXString) or platform::Value (BNXNumber, void)
  AnyObject   platform::Value
The object kinds also take platform::Value::null to store JSON null; the
exact JSON-level value of any field is valueForField("name").
*/

#include <memory>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rest_client/BNXDateTime.h"
#include "rest_client/BNXDuration.h"
#include "rest_client/BNXObject.h"
#include "rest_client/BNXRuntimeCommon.h"
#include "rest_client/BNXValueClasses.h"

// How items of an array field appear in its typed accessors.
template <class Item>
struct BNXItemTraits {
  using Type = std::shared_ptr<Item>;
  static std::optional<Type> from(const platform::Value& v) {
    auto o = v.objectAs<Item>();
    return o ? std::optional<Type>(std::move(o)) : std::nullopt;
  }
  static platform::Value to(const Type& item) { return item ? platform::Value(item) : platform::Value(platform::Value::null); }
};
template <>
struct BNXItemTraits<BNXString> {
  using Type = std::string;
  static std::optional<Type> from(const platform::Value& v) { return v.stringIf(); }
  static platform::Value to(const Type& item) { return platform::Value(item); }
};
template <>
struct BNXItemTraits<BNXNumber> {
  using Type = platform::Value;
  static std::optional<Type> from(const platform::Value& v) {
    return v.isNumber() ? std::optional<Type>(v) : std::nullopt;
  }
  static platform::Value to(const Type& item) { return item; }
};
template <>
struct BNXItemTraits<void> {
  using Type = platform::Value;
  static std::optional<Type> from(const platform::Value& v) { return v; }
  static platform::Value to(const Type& item) { return item; }
};

// The items of an array value that are of the item type; nullopt when the
// value is no array.
template <class Item>
std::optional<std::vector<typename BNXItemTraits<Item>::Type>> BNXTypedArray(const platform::Value& value) {
  auto items = value.arrayRef();
  if (!items) return std::nullopt;
  std::vector<typename BNXItemTraits<Item>::Type> result;
  result.reserve(items->size());
  for (const auto& item : *items) {
    if (auto typed = BNXItemTraits<Item>::from(item)) result.push_back(std::move(*typed));
  }
  return result;
}

template <class Item>
platform::Value BNXUntypedArray(const std::optional<std::vector<typename BNXItemTraits<Item>::Type>>& items) {
  if (!items) return {};
  auto array = std::make_shared<platform::Array>();
  array->reserve(items->size());
  for (const auto& item : *items) array->push_back(BNXItemTraits<Item>::to(item));
  return platform::Value(array);
}

template <class T>
platform::Value BNXObjectValue(std::shared_ptr<T> object) {
  return object ? platform::Value(std::move(object)) : platform::Value();
}

// The resolved field of `name` in the enclosing class, looked up once.
#define BNX_FIELD_REF(name)                                                       \
  ([]() -> const BNXResolvedField& {                                             \
    static const BNXResolvedField& field = bnxClass().resolvedField(#name);       \
    return field;                                                                 \
  }())

#define BNX_ACCESSORS_SCALAR(Type, reader, name, Name)                                                      \
  [[nodiscard]] Type name() const { return BNXRuntimeCommon::reader(*this, BNX_FIELD_REF(name)); }          \
  void set##Name(Type value) { BNXRuntimeCommon::setValue(*this, BNX_FIELD_REF(name), platform::Value(value)); }

#define BNX_ACCESSORS_Int64(name, Name, Cls) BNX_ACCESSORS_SCALAR(std::int64_t, int64Value, name, Name)
#define BNX_ACCESSORS_UInt64(name, Name, Cls) BNX_ACCESSORS_SCALAR(std::uint64_t, uint64Value, name, Name)
#define BNX_ACCESSORS_Float(name, Name, Cls) BNX_ACCESSORS_SCALAR(float, floatValue, name, Name)
#define BNX_ACCESSORS_Double(name, Name, Cls) BNX_ACCESSORS_SCALAR(double, doubleValue, name, Name)
#define BNX_ACCESSORS_Bool(name, Name, Cls) BNX_ACCESSORS_SCALAR(bool, boolValue, name, Name)

#define BNX_ACCESSORS_String(name, Name, Cls)                                                                  \
  [[nodiscard]] std::optional<std::string> name() const {                                                      \
    return BNXRuntimeCommon::stringValue(*this, BNX_FIELD_REF(name));                                          \
  }                                                                                                            \
  void set##Name(std::optional<std::string> value) {                                                           \
    BNXRuntimeCommon::setValue(*this, BNX_FIELD_REF(name), value ? platform::Value(std::move(*value)) : platform::Value()); \
  }

#define BNX_ACCESSORS_VALUE(name, Name)                                                                           \
  [[nodiscard]] platform::Value name() const { return BNXRuntimeCommon::getValue(*this, BNX_FIELD_REF(name)); } \
  void set##Name(platform::Value value) { BNXRuntimeCommon::setValue(*this, BNX_FIELD_REF(name), std::move(value)); }

#define BNX_ACCESSORS_Number(name, Name, Cls) BNX_ACCESSORS_VALUE(name, Name)
#define BNX_ACCESSORS_AnyObject(name, Name, Cls) BNX_ACCESSORS_VALUE(name, Name)

#define BNX_ACCESSORS_OBJECT(Type, name, Name)                                                                   \
  [[nodiscard]] std::shared_ptr<Type> name() const {                                                             \
    return BNXRuntimeCommon::getValue(*this, BNX_FIELD_REF(name)).objectAs<Type>();                              \
  }                                                                                                              \
  void set##Name(std::shared_ptr<Type> value) {                                                                  \
    BNXRuntimeCommon::setValue(*this, BNX_FIELD_REF(name), BNXObjectValue(std::move(value)));                    \
  }                                                                                                              \
  void set##Name(platform::Value::NullTag) {                                                                     \
    BNXRuntimeCommon::setValue(*this, BNX_FIELD_REF(name), platform::Value::null);                               \
  }

#define BNX_ACCESSORS_DateTime(name, Name, Cls) BNX_ACCESSORS_OBJECT(BNXDateTime, name, Name)
#define BNX_ACCESSORS_Duration(name, Name, Cls) BNX_ACCESSORS_OBJECT(BNXDuration, name, Name)
#define BNX_ACCESSORS_Record(name, Name, Cls) BNX_ACCESSORS_OBJECT(Cls, name, Name)

#define BNX_ACCESSORS_Array(name, Name, Cls)                                                                    \
  [[nodiscard]] std::optional<std::vector<BNXItemTraits<Cls>::Type>> name() const {                            \
    return BNXTypedArray<Cls>(BNXRuntimeCommon::getValue(*this, BNX_FIELD_REF(name)));                         \
  }                                                                                                             \
  void set##Name(std::optional<std::vector<BNXItemTraits<Cls>::Type>> value) {                                  \
    BNXRuntimeCommon::setValue(*this, BNX_FIELD_REF(name), BNXUntypedArray<Cls>(value));                        \
  }                                                                                                             \
  void set##Name(platform::Value::NullTag) {                                                                    \
    BNXRuntimeCommon::setValue(*this, BNX_FIELD_REF(name), platform::Value::null);                              \
  }

// Row callbacks.
#define BNX_FIELD_TABLE_ROW(Kind, name, Name, Cls, Key) \
  BNXFieldRow{#name, BNXFieldKind::Kind, BNXClassGetterOf<Cls>(), Key, true},
#define BNX_FIELD_ACCESSORS(Kind, name, Name, Cls, Key) BNX_ACCESSORS_##Kind(name, Name, Cls)

// The rows of a field list as the span a BNXClass is built from.
#define BNX_FIELD_ROWS(FIELDS)                                                                              \
  ([]() -> std::span<const BNXFieldRow> {                                                                   \
    static const BNXFieldRow rows[] = {                                                                     \
        FIELDS(BNX_FIELD_TABLE_ROW) BNXFieldRow{nullptr, BNXFieldKind::Int64, nullptr, nullptr, false}};    \
    return std::span<const BNXFieldRow>(rows, std::size(rows) - 1);                                         \
  }())

// Inside the body of any owner of a JSON dictionary that implements
// BNXRuntimeCommon (a query, say): its BNXClass from the table and the
// accessors of every row. `ParentGetter` is the base class's bnxClass, or
// nullptr where merges stop; `Factory` makes a plain object, or nullptr.
#define BNX_FIELD_TABLE(Cls, ParentGetter, Factory, Hooks, FIELDS)                                  \
 public:                                                                                             \
  [[nodiscard]] static const BNXClass& bnxClass() {                                                 \
    static const BNXClass cls(#Cls, ParentGetter, Factory, BNX_FIELD_ROWS(FIELDS), Hooks);           \
    return cls;                                                                                      \
  }                                                                                                  \
  FIELDS(BNX_FIELD_ACCESSORS)

// Inside a resource class's body: its BNXClass built from the table (and
// registered for archiving), the typed class operations and the accessors of
// every row.
#define BNX_RECORD_BODY(Cls, Base, ItemsKey, FIELDS)                                                  \
 public:                                                                                               \
  [[nodiscard]] static const BNXClass& bnxClass() {                                                   \
    static const BNXClass cls(#Cls, &Base::bnxClass, &BNXObjectFactory<Cls>, BNX_FIELD_ROWS(FIELDS),   \
                              BNXClassHooks{ItemsKey});                                                \
    [[maybe_unused]] static const bool archivable = BNXObject::registerArchivableClass(cls);           \
    return cls;                                                                                        \
  }                                                                                                    \
  BNX_OBJECT_COMMON(Cls)                                                                               \
  FIELDS(BNX_FIELD_ACCESSORS)

#define BNX_RECORD(Cls, Base, ItemsKey, FIELDS) \
  class Cls : public Base {                     \
    BNX_RECORD_BODY(Cls, Base, ItemsKey, FIELDS) \
  };
