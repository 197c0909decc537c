/*
 * Wraps a JSON value as a typed resource object: the JSON holds the data, and converted children
 * sit beside it in a cache. Reads look in the cache first and convert from the JSON on a miss;
 * writes update the JSON and then the cache, so the two stay in step. The class metadata decides
 * which keys are known fields and which are additional properties. Descriptions, patches, copies,
 * equality and archiving all work from the JSON and leave the cache out.
 */
#include "rest_client/BNXObject.h"

#include <algorithm>
#include <strings.h>

#include "platform/json/JSONWriter.h"
#include "platform/log.h"
#include "rest_client/BNXAssertionFailure.h"
#include "rest_client/BNXResultArray.h"
#include "rest_client/BNXUtilities.h"

using platform::Value;

namespace {

// Case-insensitive order; keys that differ only in case keep byte order.
bool caseInsensitiveLess(const std::string& a, const std::string& b) {
  // The byte comparison breaks ties, so "ID" and "id" have a fixed order and log text does not
  // vary between runs.
  int c = strcasecmp(a.c_str(), b.c_str());
  return c != 0 ? c < 0 : a < b;
}

std::vector<std::string> sortedKeys(const platform::Dictionary& d) {
  std::vector<std::string> keys;
  keys.reserve(d.size());
  for (const auto& [k, v] : d) keys.push_back(k);
  std::sort(keys.begin(), keys.end(), caseInsensitiveLess);
  return keys;
}

// Gives a short form of a nested value: a dictionary shows only its keys and an array only its
// length, so {"b":1,"a":[5]} becomes {a,b}. This keeps one description from printing a whole tree.
std::string valueText(const Value& v) {
  if (auto d = v.dictionaryRef()) {
    std::string text = "{";
    bool first = true;
    for (const auto& k : sortedKeys(*d)) {
      if (!first) text += ",";
      first = false;
      text += k;
    }
    return text + "}";
  }
  if (v.isArray()) return "[" + std::to_string(v.size()) + "]";
  if (v.isString()) return "\"" + v.string() + "\"";
  if (auto o = v.objectAs<BNXObject>()) return o->description();
  return v.debugDescription();
}

}  // namespace

const BNXClass& BNXObject::bnxClass() {
  static const BNXClass cls("BNXObject", nullptr, &BNXObjectFactory<BNXObject>, {});
  // The static makes registration happen once, on the first call. The registry keeps a reference
  // to cls, which lives until the program ends.
  [[maybe_unused]] static const bool archivable = BNXObject::registerArchivableClass(cls);
  return cls;
}

Value DeepMutableCopyOfJSONDictionary(const Value& json) { return json.isAbsent() ? Value() : json.deepCopy(); }

std::shared_ptr<BNXObject> BNXObject::objectForJSON(const Value& json, const BNXClass* defaultClass,
                                                    const std::shared_ptr<const BNXObjectClassResolver>& resolver) {
  bool empty = json.isAbsent() || json.isNull() || ((json.isDictionary() || json.isArray()) && json.size() == 0);
  if (empty) {
    // Absent JSON never makes an object. JSON null or an empty container makes one only when the
    // caller names a default class.
    if (json.isAbsent() || !defaultClass) return nullptr;
    // The resolver is given an empty dictionary instead of the JSON. That has no kind to look up,
    // so the default class can change only through its surrogate.
    const BNXClass* cls = BNXObjectResolveClass(resolver.get(), Value::dictionary(), defaultClass);
    auto object = std::dynamic_pointer_cast<BNXObject>(cls->create());
    if (!object) return nullptr;
    // An empty container is shared, so fields set on the child reach the
    // JSON it came from; the null marker gives an object without JSON.
    if (!json.isNull()) {
      object->setObjectClassResolver(resolver);
      object->setJSON(json);
    }
    return object;
  }
  // A null default becomes BNXObject before the resolver is asked, so the class lookup starts from
  // a real class.
  const BNXClass* cls = BNXObjectResolveClass(resolver.get(), json, defaultClass ? defaultClass : &bnxClass());
  auto object = std::dynamic_pointer_cast<BNXObject>(cls->create());
  if (!object) {
    platform::log::warning("BNXObject: class \"" + cls->name() + "\" cannot hold JSON; using BNXObject");
    object = std::make_shared<BNXObject>();
  }
  // The resolver goes along with the JSON because children are converted later, on first read, and
  // need it to choose their classes.
  object->setObjectClassResolver(resolver);
  object->setJSON(json);
  return object;
}

// Changes the JSON only. A caller that replaces a field with a cached child must also update the
// cache, or the next read returns the old child.
void BNXObject::setJSONValue(std::string_view key, Value value) {
  storeJSONValue(json_, key, std::move(value));
}

Value BNXObject::JSONValueForKey(std::string_view key) const { return json_[key]; }

void BNXObject::setCacheChild(Value child, std::string_view key) const { childCache_.set(std::move(child), key); }

Value BNXObject::cacheChildForKey(std::string_view key) const { return childCache_.get(key); }

Value BNXObject::valueForField(std::string_view name) const {
  return getValue(*this, objectClass().resolvedField(name));
}

void BNXObject::setValueForField(std::string_view name, Value value) {
  setValue(*this, objectClass().resolvedField(name), std::move(value));
}

// Lists the keys the class does not know. The result is nullopt, not an empty list, when there is
// no dictionary or when every key is known.
std::optional<std::vector<std::string>> BNXObject::additionalJSONKeys() const {
  auto d = json_.dictionaryRef();
  if (!d) return std::nullopt;
  std::vector<std::string> keys;
  const BNXClass& cls = objectClass();
  for (const auto& [k, v] : *d) {
    if (!cls.isKnownKey(k)) keys.push_back(k);
  }
  if (keys.empty()) return std::nullopt;
  return keys;
}

Value BNXObject::additionalPropertyForName(std::string_view name) const {
  // Repeated reads return the same child object, so changes made to it are not lost between calls.
  if (Value cached = cacheChildForKey(name)) return cached;
  Value json = JSONValueForKey(name);
  Value result;
  bool cacheable = false;
  if (!json.isAbsent()) {
    result = objectFromJSON(json, objectClass().classForAdditionalProperties(), resolver_, &cacheable);
  }
  // Strings, numbers and nulls are not cached, since the JSON already holds them. Writing an
  // absent value in their place keeps an older child from being served.
  setCacheChild(cacheable ? result : Value(), name);
  return result;
}

void BNXObject::setAdditionalProperty(Value object, std::string_view name) {
  bool cacheable = false;
  // The class for additional properties only triggers a warning when the object does not match;
  // the converted JSON is stored all the same.
  Value json = jsonFromAPIObject(object, objectClass().classForAdditionalProperties(), &cacheable);
  setJSONValue(name, std::move(json));
  setCacheChild(cacheable ? std::move(object) : Value(), name);
}

platform::Dictionary BNXObject::additionalProperties() const {
  platform::Dictionary result;
  if (auto keys = additionalJSONKeys()) {
    for (const auto& k : *keys) result.emplace(k, additionalPropertyForName(k));
  }
  return result;
}

std::string BNXObject::description() const {
  return objectClass().name() + " " + BNX_AddressText(this) + ": " + JSONDescription();
}

// Writes sorted key:value pairs and puts "?" after keys the class does not know. With id known and
// foo unknown, {"id":"a","foo":[1,2]} reads {foo?:[2] id:"a"}.
std::string BNXObject::JSONDescription() const {
  auto d = json_.dictionaryRef();
  if (!d) return "{}";
  const BNXClass& cls = objectClass();
  std::string text = "{";
  bool first = true;
  for (const auto& k : sortedKeys(*d)) {
    if (!first) text += " ";
    first = false;
    text += k;
    if (!cls.isKnownKey(k)) text += "?";
    text += ":" + valueText(d->at(k));
  }
  return text + "}";
}

std::string BNXObject::JSONString() const {
  // Absent JSON gives empty text. With fragments disallowed, the writer's failure is thrown as an
  // assertion that carries the JSON in its message.
  if (json_.isAbsent()) return "";
  auto text = platform::json::write(json_, {.pretty = true, .allowFragments = false});
  if (!text) {
    throw BNXAssertionFailure("JSONString generate failed: " + text.error()->description() +
                              "\n JSON: " + json_.debugDescription());
  }
  return std::move(text).value();
}

std::string BNXObject::fieldsDescription() const { return fieldsDescriptionForJSON(json_); }

std::string BNXObject::fieldsDescriptionForJSON(const Value& json) {
  std::string text;
  for (const auto& element : fieldsElementsForJSON(json)) {
    if (!text.empty()) text += ",";
    text += element;
  }
  return text;
}

// Lists field paths in sorted order, recursing into dictionaries with "/" and into arrays with
// parentheses. {"id":"a","items":[{"x":1,"y":2}],"owner":{"name":"n"}} gives id, items(x,y) and
// owner/name.
std::vector<std::string> BNXObject::fieldsElementsForJSON(const Value& json) {
  std::vector<std::string> elements;
  auto d = json.dictionaryRef();
  if (!d) return elements;
  for (const auto& key : sortedKeys(*d)) {
    const Value& v = d->at(key);
    if (v.isString() || v.isNumber()) {
      elements.push_back(key);
    } else if (v.isDictionary()) {
      for (const auto& sub : fieldsElementsForJSON(v)) elements.push_back(key + "/" + sub);
    } else if (auto items = v.arrayRef()) {
      // An empty array has no element to take fields from, so its key is left out.
      if (items->empty()) continue;
      // The first element stands for the whole array; fields found only in later elements do not
      // appear.
      if (items->front().isDictionary()) {
        elements.push_back(key + "(" + fieldsDescriptionForJSON(items->front()) + ")");
      } else {
        elements.push_back(key);
      }
    } else {
      // A JSON null (a removed key in a patch) names no field.
      platform::log::warning("BNXObject unknown field element for " + key + " (" + platform::kindName(v.kind()) + ")");
    }
  }
  return elements;
}

// Builds the changes that turn originalJSON into json. From {a:1, b:{c:1,d:2}, e:5} to {a:1,
// b:{c:1,d:3}, f:7} the patch is {b:{d:3}, e:null, f:7}.
Value BNXObject::patchDictionaryForJSON(const Value& json, const Value& originalJSON) {
  Value patch = Value::dictionary();
  auto original = originalJSON.dictionaryRef();
  if (original) {
    for (const auto& [key, oldValue] : *original) {
      Value newValue = json[key];
      if (newValue.isAbsent()) {
        // A removed key must be written as null, since leaving it out would mean that it is
        // unchanged.
        patch.set(key, Value::null);
      } else if (BNX_AreEqualOrBothNil(newValue, oldValue)) {
        continue;
      } else if (newValue.isDictionary() && oldValue.isDictionary()) {
        // Recursion happens only when both sides are dictionaries. Arrays that differ are replaced
        // whole, not merged.
        patch.set(key, patchDictionaryForJSON(newValue, oldValue));
      } else {
        patch.set(key, newValue);
      }
    }
  }
  if (auto current = json.dictionaryRef()) {
    for (const auto& [key, value] : *current) {
      // Keys present in both were settled by the first loop, so only new ones are added here.
      // Without an original dictionary the patch holds every current key.
      if (!original || original->find(key) == original->end()) patch.set(key, value);
    }
  }
  return patch;
}

std::shared_ptr<BNXObject> BNXObject::patchObjectFromOriginal(const BNXObject& original) const {
  Value patch = patchDictionaryForJSON(json_, original.json_);
  // Null tells the caller that nothing changed and no patch is needed.
  if (patch.size() == 0) return nullptr;
  auto object = std::dynamic_pointer_cast<BNXObject>(objectClass().create());
  object->setJSON(std::move(patch));
  return object;
}

// The JSON is cloned so that edits to the copy do not reach this object, while the resolver is
// shared. Cached children are not copied: they belong to the original JSON, and the copy builds
// its own on demand.
void BNXObject::copyInto(BNXObject& target) const {
  target.json_ = DeepMutableCopyOfJSONDictionary(json_);
  target.resolver_ = resolver_;
}

std::shared_ptr<BNXObject> BNXObject::copyObject() const {
  auto object = std::dynamic_pointer_cast<BNXObject>(objectClass().create());
  copyInto(*object);
  return object;
}

bool BNXObject::isEqual(const BNXObject* other) const {
  if (other == this) return true;
  if (!other) return false;
  const BNXClass& mine = objectClass();
  const BNXClass& theirs = other->objectClass();
  // The classes must be the same or one must descend from the other. Testing both directions keeps
  // a.isEqual(b) and b.isEqual(a) in agreement.
  if (!theirs.isSubclassOf(mine) && !mine.isSubclassOf(theirs)) return false;
  return BNX_AreEqualOrBothNil(json_, other->json_);
}

std::size_t BNXObject::hash() const {
  // Equal objects of related classes must hash alike whatever their JSON;
  // one constant keeps that true.
  return 0x424e584fu;
}

// Only the JSON is archived. Children can be rebuilt from it, but the resolver is not stored and
// has to be set again where one is needed.
void BNXObject::encodeWithCoder(platform::archive::KeyedArchiver& coder) const { coder.encodeValue(json_, "json"); }

bool BNXObject::initWithCoder(platform::archive::KeyedUnarchiver& coder) {
  if (!coder.containsValueForKey("json")) return true;  // an object without JSON
  Value json = coder.decodeValue("json");
  // A result array holds a top-level array, every other resource a dictionary.
  bool expected = json.isDictionary() || (json.isArray() && objectClass().isSubclassOf(BNXResultArray::bnxClass()));
  if (!expected) {
    coder.failWithReason("\"json\" of " + objectClass().name() + " is no JSON dictionary");
    return false;
  }
  // Assigned only after the shape check, so a rejected archive leaves the object's JSON as it was.
  json_ = std::move(json);
  return true;
}

bool BNXObject::registerArchivableClass(const BNXClass& cls) {
  const BNXClass* parent = cls.parent();
  // The lambda captures cls by reference, so a class passed here must outlive its registration; a
  // function-local static does.
  platform::archive::ArchiveRegistry::registerClass(
      cls.name(),
      [&cls](platform::archive::KeyedUnarchiver& coder) -> std::shared_ptr<platform::archive::Codable> {
        auto object = std::dynamic_pointer_cast<BNXObject>(cls.create());
        if (!object || !object->initWithCoder(coder)) return nullptr;
        return object;
      },
      parent ? parent->name() : std::string());
  // The value carries no news; it lets callers run the registration as the initializer of a
  // static.
  return true;
}

std::shared_ptr<BNXObject> BNXObject::unarchivedObjectOfClasses(const platform::Bytes& bytes,
                                                                std::initializer_list<const BNXClass*> classes) {
  platform::archive::ClassNames names;
  // The unarchiver works with class names, so the accepted classes are passed on by name. A
  // decoded object that is not a BNXObject comes back as null.
  for (const BNXClass* cls : classes) names.push_back(cls->name());
  return std::dynamic_pointer_cast<BNXObject>(
      platform::archive::KeyedUnarchiver::unarchivedObjectOfClasses(bytes, names));
}
