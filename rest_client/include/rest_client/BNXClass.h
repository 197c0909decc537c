#pragma once
// The run-time description of a record (or query) class: its name, its base
// class, how to make one, its declared fields and its class hooks.
//
// C++ has no object runtime, so every class that keeps its fields in JSON
// declares them in a table of BNXFieldRow (one row per field); the class's
// BNXClass is built from that table once, on first use, and lives for the
// process. Renames (field name -> JSON key) and the item classes of array
// fields are derived from the rows, merged along the class chain with the
// nearer class winning, and resolved into one BNXResolvedField per field
// using the maps of the class that declares the field.
//
// Class getters named in rows are only called when the maps are first
// needed, so classes may name each other in any order.
//
// Thread-safety: a BNXClass is immutable after construction; its merged maps
// and resolved fields are computed once (std::call_once) on whichever thread
// asks first, and may be read from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/value.h"
#include "rest_client/BNXFieldKind.h"

class BNXClass;
using BNXClassGetter = const BNXClass& (*)();

// One declared field, as written in a class's field table.
struct BNXFieldRow {
  const char* name;
  BNXFieldKind kind;
  // Record kind: the field's class; array kind: the class of the items
  // (nullptr: none declared); other kinds: nullptr.
  BNXClassGetter cls;
  // The JSON key when it differs from the name, else "".
  const char* jsonKey;
  // false for a field that the class serves with its own code: it is listed
  // among the declared fields (so its key is known) but has no typed accessor.
  bool dynamic = true;
};

// A declared field with everything its accessors need.
struct BNXResolvedField {
  std::string name;
  std::string jsonKey;
  BNXFieldKind kind;
  const BNXClass* itemClass;   // array kind, else nullptr
  const BNXClass* fieldClass;  // record kind (BNXObject when none), else nullptr
  const BNXClass* declaringClass;
  bool dynamic;
};

// Class hooks that a class may answer differently from its base class.
struct BNXClassHooks {
  // Key of the items array of a collection; nullptr inherits ("items" at
  // BNXCollectionObject).
  const char* collectionItemsKey = nullptr;
  // Whether a JSON "kind" may replace this class when it is the default class
  // of a class resolution.
  bool isKindValidForClassRegistry = true;
  // Class of the values under keys no field declares; nullptr: none.
  BNXClassGetter classForAdditionalProperties = nullptr;
};

class BNXClass {
 public:
  using Factory = std::shared_ptr<platform::Object> (*)();
  using KeyMap = std::map<std::string, std::string, std::less<>>;
  using ClassMap = std::map<std::string, const BNXClass*, std::less<>>;

  // `parent` is nullptr for the class at which merges stop (BNXObject for
  // records, BNXQuery for queries) and for the value classes; `factory` is
  // nullptr for classes that are not made from JSON dictionaries.
  BNXClass(const char* name, BNXClassGetter parent, Factory factory, std::span<const BNXFieldRow> rows,
           BNXClassHooks hooks = {});
  BNXClass(const BNXClass&) = delete;
  BNXClass& operator=(const BNXClass&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const BNXClass* parent() const { return parent_ ? &parent_() : nullptr; }
  // The class at which merging stops: the root of this class's chain.
  [[nodiscard]] const BNXClass& ancestorClass() const;
  // True for this class itself and every class derived from `other`.
  [[nodiscard]] bool isSubclassOf(const BNXClass& other) const;
  [[nodiscard]] bool canCreate() const { return factory_ != nullptr; }
  // A new plainly constructed object of this class, or nullptr without factory.
  [[nodiscard]] std::shared_ptr<platform::Object> create() const { return factory_ ? factory_() : nullptr; }

  // This class's own declarations, in table order.
  [[nodiscard]] std::span<const BNXFieldRow> ownRows() const { return rows_; }
  // The class's own hook answers, derived from its rows.
  [[nodiscard]] const KeyMap& propertyToJSONKeyMap() const { return merged().ownKeyMap; }
  [[nodiscard]] const ClassMap& arrayPropertyToClassMap() const { return merged().ownArrayMap; }
  // Those hooks merged from the ancestor class down to this one; never empty
  // pointers, computed once.
  [[nodiscard]] const KeyMap& mergedPropertyToJSONKeyMap() const { return merged().keyMap; }
  [[nodiscard]] const ClassMap& mergedArrayPropertyToClassMap() const { return merged().arrayMap; }

  // The declaration of `name` in this class or the nearest ancestor, or
  // nullptr. Non-dynamic declarations are included.
  [[nodiscard]] const BNXResolvedField* findField(std::string_view name) const;
  // As findField, for a dynamic field that must exist (typed accessors);
  // throws BNXAssertionFailure otherwise.
  [[nodiscard]] const BNXResolvedField& resolvedField(std::string_view name) const;
  // Every field of this class and its ancestors, the class's own first.
  [[nodiscard]] const std::vector<const BNXResolvedField*>& allFields() const { return merged().all; }
  [[nodiscard]] std::vector<std::string> allDeclaredProperties() const;
  [[nodiscard]] const std::vector<std::string>& allKnownKeys() const { return merged().knownKeys; }
  [[nodiscard]] bool isKnownKey(std::string_view key) const;

  [[nodiscard]] const char* collectionItemsKey() const;
  [[nodiscard]] bool isKindValidForClassRegistry() const { return hooks_.isKindValidForClassRegistry; }
  [[nodiscard]] const BNXClass* classForAdditionalProperties() const;

 private:
  struct Merged {
    KeyMap ownKeyMap;
    ClassMap ownArrayMap;
    KeyMap keyMap;
    ClassMap arrayMap;
    std::vector<BNXResolvedField> own;
    std::vector<const BNXResolvedField*> all;
    std::map<std::string, const BNXResolvedField*, std::less<>> byName;
    std::vector<std::string> knownKeys;
    std::map<std::string, bool, std::less<>> knownKeySet;
  };
  [[nodiscard]] const Merged& merged() const;
  void computeMerged() const;

  std::string name_;
  BNXClassGetter parent_;
  Factory factory_;
  std::span<const BNXFieldRow> rows_;
  BNXClassHooks hooks_;
  mutable std::once_flag mergedOnce_;
  mutable std::unique_ptr<Merged> merged_;
};

// The field-table class getter for a class type; void gives none. Every class
// named in a table provides `static const BNXClass& bnxClass()`.
template <class T>
constexpr BNXClassGetter BNXClassGetterOf() {
  if constexpr (std::is_void_v<T>) {
    return nullptr;
  } else {
    return &T::bnxClass;
  }
}
