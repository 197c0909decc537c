#pragma once
// What the service needs of anything it executes: a single query (BNXQuery)
// or a batch of queries (BNXBatchQuery). Copying is copyQuery().

#include <memory>
#include <optional>
#include <string>

#include "platform/value.h"

class BNXQuery;
class BNXServiceExecutionParameters;
class BNXUploadParameters;

class BNXQueryProtocol : public platform::Object {
 public:
  [[nodiscard]] virtual bool isBatchQuery() const = 0;
  // Creates empty parameters when the query holds none (see BNXQuery).
  [[nodiscard]] virtual bool hasExecutionParameters() = 0;
  [[nodiscard]] virtual bool shouldSkipAuthorization() const = 0;
  // Marks the query executed and releases its callbacks and parameters.
  virtual void invalidateQuery() = 0;
  [[nodiscard]] virtual std::optional<platform::Dictionary> additionalHTTPHeaders() const = 0;
  [[nodiscard]] virtual std::optional<platform::Dictionary> additionalURLQueryParameters() const = 0;
  [[nodiscard]] virtual std::optional<std::string> loggingName() const = 0;
  [[nodiscard]] virtual std::shared_ptr<BNXUploadParameters> uploadParameters() const = 0;
  // Created on first read, never nullptr.
  [[nodiscard]] virtual std::shared_ptr<BNXServiceExecutionParameters> executionParameters() = 0;
  virtual void setExecutionParameters(std::shared_ptr<BNXServiceExecutionParameters> parameters) = 0;
  // The copy the service executes. Throws BNXAssertionFailure for an
  // executed query.
  [[nodiscard]] virtual std::shared_ptr<BNXQueryProtocol> copyQuery() const = 0;
  [[nodiscard]] virtual std::string description() const = 0;
  // A batch's query with that request ID; single queries hold none.
  [[nodiscard]] virtual std::shared_ptr<BNXQuery> queryForRequestID(const std::string& requestID) const {
    (void)requestID;
    return nullptr;
  }
};
