#pragma once
// The typed queries of the Lumora REST API: BNXCobrinLumoraQuery (every
// query's base, declaring the "fields" parameter) and one class
// BNXCobrinLumoraQuery_<Suffix> per method of BNXCobrinLumoraQueryTable.h,
// each with one class factory that returns a ready query (HTTP method, path
// template, path parameter "name", body record, expected result class and
// the method identifier as logging name). Callers set the optional
// parameters through their typed setters (setFilter, setPageSize, ...) and
// execute the query once through a BNXCobrinLumoraService.
//
// Factories that take a body raise BNXAssertionFailure ("Got a nil object")
// for none; nothing else is checked. The body is held, not copied.
// Queries follow BNXQuery's threading rule: one thread at a time.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "CobrinLumora/BNXCobrinLumoraQueryTable.h"
#include "CobrinLumora/BNXCobrinLumoraRecords.h"
#include "rest_client/BNXQuery.h"

#define BNX_LUMORA_QUERY_BASE_PARAMS(F) F(String, fields, Fields, void, "")

class BNXCobrinLumoraQuery : public BNXQuery {
  BNX_QUERY_BODY(BNXCobrinLumoraQuery, BNXQuery, BNX_LUMORA_QUERY_BASE_PARAMS)

 protected:
  // The steps every factory shares; `name` is set only when `takesName`.
  template <class T>
  static std::shared_ptr<T> makeQuery(const char* factoryName, const char* pathTemplate,
                                      std::optional<std::string> httpMethod, bool takesObject,
                                      const std::shared_ptr<BNXObject>& object, bool takesName,
                                      const std::optional<std::string>& name, const BNXClass& resultClass,
                                      const char* methodIdentifier) {
    if (takesObject && !object) failNilObject(T::bnxClass().name(), factoryName);
    auto names = takesName ? std::optional<std::vector<std::string>>(std::vector<std::string>{"name"}) : std::nullopt;
    auto query = initWithPathURITemplate<T>(pathTemplate, std::move(httpMethod), std::move(names));
    if (takesObject) query->setBodyObject(object);
    if (takesName) query->setValueForParameter("name", name ? platform::Value(*name) : platform::Value());
    query->setExpectedObjectClass(&resultClass);
    query->setLoggingName(methodIdentifier);
    return query;
  }

 private:
  [[noreturn]] static void failNilObject(const std::string& className, const char* factoryName);
};

#define BNX_LUMORA_HTTP_GET std::nullopt
#define BNX_LUMORA_HTTP_POST std::optional<std::string>("POST")
#define BNX_LUMORA_HTTP_PATCH std::optional<std::string>("PATCH")
#define BNX_LUMORA_HTTP_DELETE std::optional<std::string>("DELETE")

#define BNX_LUMORA_NAME_PARAM_query(F)
#define BNX_LUMORA_NAME_PARAM_queryWithObject(F)
#define BNX_LUMORA_NAME_PARAM_queryWithName(F) F(String, name, Name, void, "")
#define BNX_LUMORA_NAME_PARAM_queryWithObjectName(F) F(String, name, Name, void, "")

#define BNX_LUMORA_FACTORY_query(Cls, Id, Method, Path, Result)                                                 \
  [[nodiscard]] static std::shared_ptr<Cls> query() {                                                           \
    return makeQuery<Cls>("query", Path, BNX_LUMORA_HTTP_##Method, false, nullptr, false, std::nullopt,         \
                          BNXCobrinLumora_##Result::bnxClass(), Id);                                            \
  }
#define BNX_LUMORA_FACTORY_queryWithName(Cls, Id, Method, Path, Result)                                         \
  [[nodiscard]] static std::shared_ptr<Cls> queryWithName(const std::optional<std::string>& name) {             \
    return makeQuery<Cls>("queryWithName:", Path, BNX_LUMORA_HTTP_##Method, false, nullptr, true, name,         \
                          BNXCobrinLumora_##Result::bnxClass(), Id);                                            \
  }
#define BNX_LUMORA_FACTORY_queryWithObject(Cls, Id, Method, Path, Result)                                       \
  [[nodiscard]] static std::shared_ptr<Cls> queryWithObject(const std::shared_ptr<BNXObject>& object) {         \
    return makeQuery<Cls>("queryWithObject:", Path, BNX_LUMORA_HTTP_##Method, true, object, false,              \
                          std::nullopt, BNXCobrinLumora_##Result::bnxClass(), Id);                              \
  }
#define BNX_LUMORA_FACTORY_queryWithObjectName(Cls, Id, Method, Path, Result)                                   \
  [[nodiscard]] static std::shared_ptr<Cls> queryWithObject(const std::shared_ptr<BNXObject>& object,           \
                                                            const std::optional<std::string>& name) {           \
    return makeQuery<Cls>("queryWithObject:name:", Path, BNX_LUMORA_HTTP_##Method, true, object, true, name,    \
                          BNXCobrinLumora_##Result::bnxClass(), Id);                                            \
  }

#define BNX_LUMORA_DECLARE_QUERY(Suffix, Id, Method, Path, Factory, Body, Result, PARAMS)                      \
  class BNXCobrinLumoraQuery_##Suffix : public BNXCobrinLumoraQuery {                                           \
    BNX_QUERY_BODY2(BNXCobrinLumoraQuery_##Suffix, BNXCobrinLumoraQuery, BNX_LUMORA_NAME_PARAM_##Factory,       \
                    PARAMS)                                                                                     \
                                                                                                                \
   public:                                                                                                      \
    BNX_LUMORA_FACTORY_##Factory(BNXCobrinLumoraQuery_##Suffix, Id, Method, Path, Result)                       \
  };

BNX_COBRIN_LUMORA_QUERIES(BNX_LUMORA_DECLARE_QUERY)

#undef BNX_LUMORA_DECLARE_QUERY

// The method table as data, in table order, for tools and tests.
enum class BNXCobrinLumoraFactory { Query, QueryWithName, QueryWithObject, QueryWithObjectName };

struct BNXCobrinLumoraMethod {
  const char* identifier;
  const char* httpMethod;  // "GET", "POST", "PATCH" or "DELETE"
  const char* pathTemplate;
  BNXCobrinLumoraFactory factory;
  BNXClassGetter queryClass;
  BNXClassGetter bodyClass;  // nullptr: none
  BNXClassGetter resultClass;
  // Calls the class's factory; the arguments it does not take are ignored.
  std::shared_ptr<BNXCobrinLumoraQuery> (*make)(const std::shared_ptr<BNXObject>& object, const std::string& name);
};

[[nodiscard]] std::span<const BNXCobrinLumoraMethod> BNXCobrinLumoraMethods();
