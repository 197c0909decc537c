/*
 * Describes a record class at run time: its name, parent, factory, field rows and hooks. On first
 * use the rows are merged with the parent's into lookup tables, which the field and key queries
 * then read. Merging a class first merges its parent, and the tables do not change afterwards, so
 * the field pointers handed out can be kept.
 */
#include "rest_client/BNXClass.h"

#include "platform/log.h"
#include "rest_client/BNXAssertionFailure.h"
#include "rest_client/BNXObject.h"

BNXClass::BNXClass(const char* name, BNXClassGetter parent, Factory factory, std::span<const BNXFieldRow> rows,
                   BNXClassHooks hooks)
    : name_(name), parent_(parent), factory_(factory), rows_(rows), hooks_(hooks) {}

const BNXClass& BNXClass::ancestorClass() const {
  const BNXClass* c = this;
  while (c->parent()) c = c->parent();
  return *c;
}

// Compares addresses, which works because each class description is one static object. A class
// counts as a subclass of itself.
bool BNXClass::isSubclassOf(const BNXClass& other) const {
  for (const BNXClass* c = this; c; c = c->parent()) {
    if (c == &other) return true;
  }
  return false;
}

const BNXClass::Merged& BNXClass::merged() const {
  // Concurrent first callers wait here until one of them has built the tables. The parent has its
  // own flag, so merging up the chain does not re-enter this one.
  std::call_once(mergedOnce_, [this] { computeMerged(); });
  return *merged_;
}

void BNXClass::computeMerged() const {
  auto m = std::make_unique<Merged>();
  for (const auto& row : rows_) {
    // A null or empty JSON key falls back to the field's name, and just the keys that differ from
    // the name enter the map.
    std::string key = (row.jsonKey && *row.jsonKey) ? row.jsonKey : row.name;
    if (key != row.name) m->ownKeyMap[row.name] = key;
    if (row.kind == BNXFieldKind::Array && row.cls) m->ownArrayMap[key] = &row.cls();
  }
  // The nearer class wins: start from the parent's merged maps, lay ours over.
  const BNXClass* base = parent();
  if (base) {
    m->keyMap = base->mergedPropertyToJSONKeyMap();
    m->arrayMap = base->mergedArrayPropertyToClassMap();
  }
  for (const auto& [k, v] : m->ownKeyMap) m->keyMap[k] = v;
  for (const auto& [k, v] : m->ownArrayMap) m->arrayMap[k] = v;

  m->own.reserve(rows_.size());
  for (const auto& row : rows_) {
    BNXResolvedField f{row.name, row.name, row.kind, nullptr, nullptr, this, row.dynamic};
    // The merged map is consulted, not just the row, so a redeclared field without a key of its
    // own keeps the key the parent gave it.
    if (auto it = m->keyMap.find(f.name); it != m->keyMap.end()) f.jsonKey = it->second;
    if (row.kind == BNXFieldKind::Array && row.dynamic) {
      if (auto it = m->arrayMap.find(f.jsonKey); it != m->arrayMap.end()) {
        f.itemClass = it->second;
      } else {
        platform::log::warning("BNXRuntimeCommon: expected array item class for property \"" + f.name +
                               "\" of class \"" + name_ + "\"");
      }
    }
    if (row.kind == BNXFieldKind::Record) f.fieldClass = row.cls ? &row.cls() : &BNXObject::bnxClass();
    m->own.push_back(std::move(f));
  }
  // Pointers into own are taken after it is complete, since growing the vector would move its
  // elements. Own fields go in before the inherited ones, and emplace keeps the first, so a
  // redeclared field hides the parent's in byName while both stay in all.
  for (const auto& f : m->own) {
    m->all.push_back(&f);
    m->byName.emplace(f.name, &f);  // first declaration of a name wins
  }
  if (base) {
    for (const BNXResolvedField* f : base->allFields()) {
      m->all.push_back(f);
      m->byName.emplace(f->name, f);
    }
  }
  // Known keys: each declared name replaced by the key that this class's
  // merged key map gives for it.
  for (const BNXResolvedField* f : m->all) {
    auto it = m->keyMap.find(f->name);
    std::string key = it != m->keyMap.end() ? it->second : f->name;
    m->knownKeySet.emplace(key, true);
    m->knownKeys.push_back(std::move(key));
  }
  merged_ = std::move(m);
}

const BNXResolvedField* BNXClass::findField(std::string_view name) const {
  const auto& byName = merged().byName;
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

const BNXResolvedField& BNXClass::resolvedField(std::string_view name) const {
  const BNXResolvedField* f = findField(name);
  // Fields marked as not dynamic are refused too: they can be known keys, yet are served by their
  // own code.
  if (!f || !f->dynamic) {
    throw BNXAssertionFailure("BNXRuntimeCommon: no declared field \"" + std::string(name) + "\" in class \"" +
                              name_ + "\"");
  }
  return *f;
}

std::vector<std::string> BNXClass::allDeclaredProperties() const {
  std::vector<std::string> names;
  for (const BNXResolvedField* f : allFields()) names.push_back(f->name);
  return names;
}

bool BNXClass::isKnownKey(std::string_view key) const {
  const auto& set = merged().knownKeySet;
  return set.find(key) != set.end();
}

// The nearest class in the chain that sets the hook decides, with "items" as the fallback.
const char* BNXClass::collectionItemsKey() const {
  for (const BNXClass* c = this; c; c = c->parent()) {
    if (c->hooks_.collectionItemsKey) return c->hooks_.collectionItemsKey;
  }
  return "items";
}

const BNXClass* BNXClass::classForAdditionalProperties() const {
  // Unlike the items key, this hook is read from this class alone and is not looked up in the
  // parents.
  return hooks_.classForAdditionalProperties ? &hooks_.classForAdditionalProperties() : nullptr;
}
