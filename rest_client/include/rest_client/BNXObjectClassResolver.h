#pragma once
// Picks the class of a record made from JSON: a JSON "kind" value can name a
// class through the kind map, and a surrogate map replaces one class by
// another (once, not repeatedly). Immutable after construction, so one
// resolver may be used from any thread.

#include <map>
#include <memory>
#include <string>

#include "platform/value.h"

class BNXClass;

class BNXObjectClassResolver {
 public:
  using KindMap = std::map<std::string, const BNXClass*, std::less<>>;
  using SurrogateMap = std::map<const BNXClass*, const BNXClass*>;

  BNXObjectClassResolver(KindMap kindMap, SurrogateMap surrogates) : kindMap_(std::move(kindMap)), surrogates_(std::move(surrogates)) {}
  virtual ~BNXObjectClassResolver() = default;

  [[nodiscard]] static std::shared_ptr<BNXObjectClassResolver> resolverWithKindMap(KindMap kindMap) {
    return std::make_shared<BNXObjectClassResolver>(std::move(kindMap), SurrogateMap{});
  }
  [[nodiscard]] static std::shared_ptr<BNXObjectClassResolver> resolverWithKindMap(KindMap kindMap, SurrogateMap surrogates) {
    return std::make_shared<BNXObjectClassResolver>(std::move(kindMap), std::move(surrogates));
  }

  // The default class, replaced by the class of a dictionary's non-empty
  // "kind" text (unless the default class refuses kinds), then by its
  // surrogate. nullptr when there is no default class and nothing matched.
  [[nodiscard]] virtual const BNXClass* classForJSON(const platform::Value& json, const BNXClass* defaultClass) const;

 private:
  const KindMap kindMap_;
  const SurrogateMap surrogates_;
};

// The resolver's answer, or the default class without a resolver or answer.
[[nodiscard]] const BNXClass* BNXObjectResolveClass(const BNXObjectClassResolver* resolver, const platform::Value& json,
                                                    const BNXClass* defaultClass);
