/*
 * Chooses the class to create for a piece of JSON. A registered "kind" string is tried first where
 * the default class allows it, and the chosen class may then be swapped for its surrogate.
 */
#include "rest_client/BNXObjectClassResolver.h"

#include "rest_client/BNXClass.h"

const BNXClass* BNXObjectClassResolver::classForJSON(const platform::Value& json, const BNXClass* defaultClass) const {
  const BNXClass* cls = defaultClass;
  // A default class that opts out of the kind registry is kept whatever the JSON says; a null
  // default accepts any registered kind.
  if (!defaultClass || defaultClass->isKindValidForClassRegistry()) {
    platform::Value kind = json["kind"];
    if (kind.isString() && !kind.string().empty()) {
      if (auto it = kindMap_.find(kind.string()); it != kindMap_.end()) cls = it->second;
    }
  }
  // One substitution only: a surrogate's surrogate is not followed.
  if (auto it = surrogates_.find(cls); cls && it != surrogates_.end()) cls = it->second;
  return cls;
}

const BNXClass* BNXObjectResolveClass(const BNXObjectClassResolver* resolver, const platform::Value& json,
                                      const BNXClass* defaultClass) {
  if (!resolver) return defaultClass;
  const BNXClass* cls = resolver->classForJSON(json, defaultClass);
  // The resolver may find no class, and the caller's default then stands, which can itself be
  // null.
  return cls ? cls : defaultClass;
}
