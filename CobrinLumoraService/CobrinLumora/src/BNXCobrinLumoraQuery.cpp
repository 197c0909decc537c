/*
 * Builds the table of query methods from BNX_COBRIN_LUMORA_QUERIES: each row becomes one record of
 * texts, class getters and a maker function. A row's Factory word selects an enum value by token
 * pasting, and that value in turn selects the factory call inside makeWith. All makers share one
 * signature, so a caller can create a query from its table entry without naming its class.
 */
#include "CobrinLumora/BNXCobrinLumoraQuery.h"

#include <iterator>

// Never returns: it throws, with the class and the factory named in the message.
void BNXCobrinLumoraQuery::failNilObject(const std::string& className, const char* factoryName) {
  throw BNXAssertionFailure(className + " " + factoryName +
                            " Got a nil object (CobrinLumoraService/CobrinLumora/BNXCobrinLumoraQuery)");
}

namespace {

// The kind is a template argument so that the branches not taken are discarded at compile time;
// with a plain if, T would need every one of these factories.
template <class T, BNXCobrinLumoraFactory kind>
std::shared_ptr<BNXCobrinLumoraQuery> makeWith(const std::shared_ptr<BNXObject>& object, const std::string& name) {
  if constexpr (kind == BNXCobrinLumoraFactory::Query) {
    (void)object, (void)name;
    return T::query();
  } else if constexpr (kind == BNXCobrinLumoraFactory::QueryWithName) {
    (void)object;
    return T::queryWithName(name);
  } else if constexpr (kind == BNXCobrinLumoraFactory::QueryWithObject) {
    (void)name;
    return T::queryWithObject(object);
  } else {
    return T::queryWithObject(object, name);
  }
}

}  // namespace

// The endings must match the words of the Factory column; a word without a line here does not
// compile.
#define BNX_LUMORA_FACTORY_KIND_query BNXCobrinLumoraFactory::Query
#define BNX_LUMORA_FACTORY_KIND_queryWithName BNXCobrinLumoraFactory::QueryWithName
#define BNX_LUMORA_FACTORY_KIND_queryWithObject BNXCobrinLumoraFactory::QueryWithObject
#define BNX_LUMORA_FACTORY_KIND_queryWithObjectName BNXCobrinLumoraFactory::QueryWithObjectName

// The class columns hold addresses of getter functions. The closing comma lets the rows follow one
// another in an array initialiser.
#define BNX_LUMORA_METHOD_ROW(Suffix, Id, Method, Path, Factory, Body, Result, PARAMS)                           \
  BNXCobrinLumoraMethod{Id,                                                                                       \
                        #Method,                                                                                  \
                        Path,                                                                                     \
                        BNX_LUMORA_FACTORY_KIND_##Factory,                                                        \
                        &BNXCobrinLumoraQuery_##Suffix::bnxClass,                                                 \
                        BNXClassGetterOf<Body>(),                                                                 \
                        &BNXCobrinLumora_##Result::bnxClass,                                                      \
                        &makeWith<BNXCobrinLumoraQuery_##Suffix, BNX_LUMORA_FACTORY_KIND_##Factory>},

// The array is built on the first call and lives until the program ends, so the span stays valid.
std::span<const BNXCobrinLumoraMethod> BNXCobrinLumoraMethods() {
  static const BNXCobrinLumoraMethod methods[] = {BNX_COBRIN_LUMORA_QUERIES(BNX_LUMORA_METHOD_ROW)};
  return methods;
}
