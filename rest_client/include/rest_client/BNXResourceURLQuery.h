#pragma once
// A query that fetches a given full URL in place of expanding a path
// template. The service never pages such a query.

#include <optional>

#include "platform/foundation/url.h"
#include "rest_client/BNXQuery.h"

inline constexpr const char* kBNXResourceURLQueryTemplate = "_usingBNXResourceURLQuery_";

class BNXResourceURLQuery : public BNXQuery {
  BNX_QUERY_BODY(BNXResourceURLQuery, BNXQuery, BNX_QUERY_NO_FIELDS)

 public:
  [[nodiscard]] static std::shared_ptr<BNXResourceURLQuery> queryWithResourceURL(const platform::URL& url,
                                                                                 const BNXClass* objectClass);
  [[nodiscard]] const std::optional<platform::URL>& resourceURL() const { return resourceURL_; }
  void setResourceURL(std::optional<platform::URL> url) { resourceURL_ = std::move(url); }
  // The base copy with the same resource URL.
  [[nodiscard]] std::shared_ptr<BNXQuery> copy() const override;

 private:
  std::optional<platform::URL> resourceURL_;
};
