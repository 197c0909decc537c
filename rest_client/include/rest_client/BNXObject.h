#pragma once
// BNXObject: the base of every JSON resource of the REST client. A resource
// object is nothing but its JSON (a platform::Value dictionary, or an array
// for a result array) plus a cache of the child objects made from it.
// Declared fields (BNXClass field tables, BNXRecordMacros.h) are read and
// written through typed accessors over that JSON; keys no field declares stay
// reachable as additional properties.
//
// Ownership: the JSON is held as handed in (shared, not copied); a child
// record made from a sub-dictionary holds that very sub-dictionary, so
// changes through the child show in the parent. objectWithJSON() and copies
// deep-copy.
//
// Threads: no lock; one thread uses an object at a time (the REST service
// makes records on its parse queue and hands them to the callback queue).

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archive/Codable.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/result.h"
#include "platform/value.h"
#include "rest_client/BNXChildCache.h"
#include "rest_client/BNXClass.h"
#include "rest_client/BNXObjectClassResolver.h"
#include "rest_client/BNXRuntimeCommon.h"

// A copy of a JSON tree in which every dictionary and array is new; absent
// stays absent.
[[nodiscard]] platform::Value DeepMutableCopyOfJSONDictionary(const platform::Value& json);

template <class T>
std::shared_ptr<platform::Object> BNXObjectFactory() {
  return std::make_shared<T>();
}

// The class operations every resource class has, typed for the class.
#define BNX_OBJECT_COMMON(Cls)                                                                                      \
 public:                                                                                                            \
  [[nodiscard]] const BNXClass& objectClass() const override { return bnxClass(); }                                 \
  /* A new object of this class with no JSON. */                                                                    \
  [[nodiscard]] static std::shared_ptr<Cls> object() { return std::make_shared<Cls>(); }                            \
  /* A new object of this class holding a deep copy of the JSON. */                                                 \
  [[nodiscard]] static std::shared_ptr<Cls> objectWithJSON(                                                         \
      const platform::Value& json, std::shared_ptr<const BNXObjectClassResolver> resolver = nullptr) {              \
    auto o = object();                                                                                              \
    o->setJSON(DeepMutableCopyOfJSONDictionary(json));                                                              \
    o->setObjectClassResolver(std::move(resolver));                                                                 \
    return o;                                                                                                       \
  }                                                                                                                 \
  /* The object of the resolved class holding that very JSON; nullptr when */                                       \
  /* the resolver picked a class that is no Cls. */                                                                 \
  [[nodiscard]] static std::shared_ptr<Cls> objectForJSON(                                                          \
      const platform::Value& json, const std::shared_ptr<const BNXObjectClassResolver>& resolver = nullptr) {       \
    return std::dynamic_pointer_cast<Cls>(BNXObject::objectForJSON(json, &bnxClass(), resolver));                   \
  }                                                                                                                 \
  [[nodiscard]] std::shared_ptr<Cls> copy() const { return std::dynamic_pointer_cast<Cls>(copyObject()); }     \
  /* Secure decoding: an archive of a Cls (or a subclass), else nullptr. */                                         \
  [[nodiscard]] static std::shared_ptr<Cls> objectFromArchive(const platform::Bytes& bytes) {                       \
    return std::dynamic_pointer_cast<Cls>(BNXObject::unarchivedObjectOfClasses(bytes, {&bnxClass()}));              \
  }

// For a class whose bnxClass() is defined out of line.
#define BNX_OBJECT_BOILERPLATE(Cls)                \
 public:                                           \
  [[nodiscard]] static const BNXClass& bnxClass(); \
  BNX_OBJECT_COMMON(Cls)

class BNXObject : public platform::archive::Codable,
                  public BNXRuntimeCommon,
                  public std::enable_shared_from_this<BNXObject> {
  BNX_OBJECT_BOILERPLATE(BNXObject)

 public:
  BNXObject() = default;
  BNXObject(const BNXObject&) = delete;
  BNXObject& operator=(const BNXObject&) = delete;

  // The road by which responses, list items and child objects become
  // records. Absent, null or an empty container with a default class gives a
  // new object of the class resolved for an empty dictionary (sharing an
  // empty container, so fields set on it reach the JSON it came from);
  // without a default class, nullptr. Otherwise an object of
  // BNXObjectResolveClass(resolver, json, defaultClass or BNXObject) holding
  // that very JSON, with the resolver set.
  [[nodiscard]] static std::shared_ptr<BNXObject> objectForJSON(
      const platform::Value& json, const BNXClass* defaultClass,
      const std::shared_ptr<const BNXObjectClassResolver>& resolver);

  // The JSON (absent, a dictionary, or an array for a result array).
  [[nodiscard]] const platform::Value& JSON() const { return json_; }
  // Holds the value as handed in; the child cache is left as it is.
  void setJSON(platform::Value json) { json_ = std::move(json); }

  void setJSONValue(std::string_view key, platform::Value value) override;
  [[nodiscard]] platform::Value JSONValueForKey(std::string_view key) const override;
  void setCacheChild(platform::Value child, std::string_view key) const override;
  [[nodiscard]] platform::Value cacheChildForKey(std::string_view key) const override;
  [[nodiscard]] std::shared_ptr<const BNXObjectClassResolver> objectClassResolver() const override { return resolver_; }
  void setObjectClassResolver(std::shared_ptr<const BNXObjectClassResolver> resolver) { resolver_ = std::move(resolver); }
  // Free for the application; not copied, archived, compared or described.
  [[nodiscard]] const platform::Value& userProperties() const { return userProperties_; }
  void setUserProperties(platform::Value value) { userProperties_ = std::move(value); }

  // Any declared field by name, as BNXRuntimeCommon::getValue / setValue
  // give it; throws BNXAssertionFailure for a name the class does not declare.
  [[nodiscard]] platform::Value valueForField(std::string_view name) const;
  void setValueForField(std::string_view name, platform::Value value);

  // Keys of the JSON that no declared field covers; nullopt when none.
  [[nodiscard]] std::optional<std::vector<std::string>> additionalJSONKeys() const;
  // The object under a key (converted with the class's
  // classForAdditionalProperties), served from the child cache when cached.
  [[nodiscard]] platform::Value additionalPropertyForName(std::string_view name) const;
  void setAdditionalProperty(platform::Value object, std::string_view name);
  [[nodiscard]] platform::Dictionary additionalProperties() const;

  [[nodiscard]] static const BNXClass& ancestorClass() { return bnxClass(); }

  // "<class> 0x...: <JSONDescription>"
  [[nodiscard]] virtual std::string description() const;
  // "{files:[3] owner:{id,name} rank:2 zeta?:1}": keys in case-insensitive
  // order, "?" after keys no field declares.
  [[nodiscard]] virtual std::string JSONDescription() const;
  // Pretty-printed JSON text; "" without JSON. Throws BNXAssertionFailure
  // when the JSON holds values JSON cannot carry.
  [[nodiscard]] std::string JSONString() const;
  // The fields present, in the form of the "fields" query parameter.
  [[nodiscard]] std::string fieldsDescription() const;
  [[nodiscard]] static std::string fieldsDescriptionForJSON(const platform::Value& json);
  [[nodiscard]] static std::vector<std::string> fieldsElementsForJSON(const platform::Value& json);

  // An object of this class holding what changed against `original` (removed
  // keys as null), or nullptr when nothing changed.
  [[nodiscard]] std::shared_ptr<BNXObject> patchObjectFromOriginal(const BNXObject& original) const;
  [[nodiscard]] static platform::Value patchDictionaryForJSON(const platform::Value& json,
                                                             const platform::Value& originalJSON);
  [[nodiscard]] static platform::Value nullValue() { return platform::Value::null; }

  // A new object of the same class with a deep copy of the JSON and the same
  // resolver; empty child cache, no user properties.
  [[nodiscard]] virtual std::shared_ptr<BNXObject> copyObject() const;
  // Same object, or related classes (either derived from the other) with
  // equal JSON (or both without).
  [[nodiscard]] virtual bool isEqual(const BNXObject* other) const;
  // One constant for every resource object.
  [[nodiscard]] virtual std::size_t hash() const;

  // Keyed archiving: the JSON, and nothing else, under "json"; the archive
  // names the object's class. Reading back accepts only the classes named
  // (and their subclasses) and gives nullptr for anything else.
  [[nodiscard]] std::string archiveClassName() const override { return objectClass().name(); }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  // Fills a plainly constructed object from the coder; false when the keys
  // make no such object.
  virtual bool initWithCoder(platform::archive::KeyedUnarchiver& coder);
  [[nodiscard]] platform::Result<platform::Bytes> archivedData() const {
    return platform::archive::KeyedArchiver::archivedData(*this);
  }
  [[nodiscard]] static std::shared_ptr<BNXObject> unarchivedObjectOfClasses(
      const platform::Bytes& bytes, std::initializer_list<const BNXClass*> classes);
  [[nodiscard]] static constexpr bool supportsSecureCoding() { return true; }
  // Makes a class (and its base classes) readable from archives; every
  // resource class's bnxClass() calls it once.
  static bool registerArchivableClass(const BNXClass& cls);

 protected:
  // Plain construction plus the source's JSON (deep) and resolver.
  void copyInto(BNXObject& target) const;

 private:
  platform::Value json_;
  std::shared_ptr<const BNXObjectClassResolver> resolver_;
  mutable BNXChildCache childCache_;
  platform::Value userProperties_;
};
