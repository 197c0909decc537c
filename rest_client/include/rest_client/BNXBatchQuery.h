#pragma once
// BNXBatchQuery: several queries of one service sent in one multipart/mixed
// request; each query keeps its own completion, and the batch's completion
// gets a BNXBatchResult (successes and failures keyed by request ID).
//
// What a batch may hold is checked as queries enter it (setQueries,
// addQuery, batchQueryWithQueries): BNXQuery objects only, without upload
// parameters, without execution parameters of their own, not executed yet
// (DebugAssertValidBatchQueryItem raises BNXAssertionFailure otherwise).
// Like a single query it is executed at most once: the service runs a copy
// and invalidates the caller's batch, which invalidates every query in it.
//
// Threads: the execution parameters are guarded by a lock on the batch; the
// plain properties (flag, headers, URL parameters, boundary, logging name)
// are each read and written indivisibly. The query list and the request-ID
// map take no lock: a batch is built on one thread before it is executed,
// and the executing copy belongs to its ticket.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rest_client/BNXQuery.h"
#include "rest_client/BNXQueryProtocol.h"
#include "rest_client/BNXServiceExecutionParameters.h"

// Raises BNXAssertionFailure for a query a batch may not hold: "unexpected
// query class: ...", "batch may not contain upload: ...", "queries added to
// a batch may not contain executionParameters: ...", "batch may not contain
// query already executed: ...".
void DebugAssertValidBatchQueryItem(const std::shared_ptr<BNXQueryProtocol>& query);

class BNXBatchQuery : public BNXQueryProtocol {
 public:
  BNXBatchQuery() = default;
  BNXBatchQuery(const BNXBatchQuery&) = delete;
  BNXBatchQuery& operator=(const BNXBatchQuery&) = delete;

  [[nodiscard]] static std::shared_ptr<BNXBatchQuery> batchQuery() { return std::make_shared<BNXBatchQuery>(); }
  [[nodiscard]] static std::shared_ptr<BNXBatchQuery> batchQueryWithQueries(
      const std::vector<std::shared_ptr<BNXQueryProtocol>>& queries);

  // The queries in the order given; empty until set or added.
  [[nodiscard]] const std::vector<std::shared_ptr<BNXQuery>>& queries() const { return queries_; }
  // Checks every query before storing any.
  void setQueries(const std::vector<std::shared_ptr<BNXQueryProtocol>>& queries);
  void addQuery(const std::shared_ptr<BNXQueryProtocol>& query);
  // The query with that request ID (the later of two with the same ID), or
  // nullptr. A miss rebuilds the look-up map from the current list.
  [[nodiscard]] std::shared_ptr<BNXQuery> queryForRequestID(const std::string& requestID) const override;

  void setShouldSkipAuthorization(bool skip);
  void setAdditionalHTTPHeaders(std::optional<platform::Dictionary> headers);
  void setAdditionalURLQueryParameters(std::optional<platform::Dictionary> parameters);
  // The multipart boundary of the request body (set by the execution).
  [[nodiscard]] std::optional<std::string> boundary() const;
  void setBoundary(std::optional<std::string> boundary);
  void setLoggingName(std::optional<std::string> name);

  // --- BNXQueryProtocol
  [[nodiscard]] bool isBatchQuery() const override { return true; }
  // Asks the parameters without creating them.
  [[nodiscard]] bool hasExecutionParameters() override;
  [[nodiscard]] bool shouldSkipAuthorization() const override;
  // Invalidates every query, then drops the execution parameters.
  void invalidateQuery() override;
  [[nodiscard]] std::optional<platform::Dictionary> additionalHTTPHeaders() const override;
  [[nodiscard]] std::optional<platform::Dictionary> additionalURLQueryParameters() const override;
  [[nodiscard]] std::optional<std::string> loggingName() const override;
  // A batch never uploads.
  [[nodiscard]] std::shared_ptr<BNXUploadParameters> uploadParameters() const override { return nullptr; }
  [[nodiscard]] std::shared_ptr<BNXServiceExecutionParameters> executionParameters() override;
  void setExecutionParameters(std::shared_ptr<BNXServiceExecutionParameters> parameters) override;
  // A batch of copies of the queries (each checked again), sharing the
  // execution parameters; raises for an executed query.
  [[nodiscard]] std::shared_ptr<BNXQueryProtocol> copyQuery() const override { return copy(); }
  [[nodiscard]] virtual std::shared_ptr<BNXBatchQuery> copy() const;
  // "BNXBatchQuery 0x.. (queries:<n> - <distinct logging names joined by ",">)"
  [[nodiscard]] std::string description() const override;

 protected:
  [[nodiscard]] virtual std::shared_ptr<BNXBatchQuery> makeBatchOfSameClass() const {
    return std::make_shared<BNXBatchQuery>();
  }

 private:
  std::vector<std::shared_ptr<BNXQuery>> queries_;
  mutable std::optional<std::map<std::string, std::shared_ptr<BNXQuery>>> requestIDMap_;

  mutable std::mutex executionParametersLock_;
  std::shared_ptr<BNXServiceExecutionParameters> executionParameters_;

  mutable std::mutex fieldsLock_;
  bool shouldSkipAuthorization_ = false;
  std::optional<platform::Dictionary> additionalHTTPHeaders_;
  std::optional<platform::Dictionary> additionalURLQueryParameters_;
  std::optional<std::string> boundary_;
  std::optional<std::string> loggingName_;
};
