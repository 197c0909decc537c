/*
 * Keeps a list of queries handled as one batch, along with settings that belong to the batch as a
 * whole. Whether queries are set together, added singly or copied, they pass the same check first,
 * so the list holds only non-null BNXQuery objects. One lock guards the execution parameters and
 * another the plain settings. The list and the request ID map built from it are used here without
 * a lock, so callers must not change them while another thread reads.
 */
#include "rest_client/BNXBatchQuery.h"

#include <set>

#include "rest_client/BNXAssertionFailure.h"
#include "rest_client/BNXUtilities.h"

// The checks run only when a query enters the batch; a later change to that query is not noticed
// here. A null pointer fails the cast too and is reported as "(null)".
void DebugAssertValidBatchQueryItem(const std::shared_ptr<BNXQueryProtocol>& query) {
  auto single = std::dynamic_pointer_cast<BNXQuery>(query);
  if (!single) {
    throw BNXAssertionFailure("unexpected query class: " + (query ? query->description() : std::string("(null)")));
  }
  if (single->uploadParameters()) throw BNXAssertionFailure("batch may not contain upload: " + single->description());
  if (single->hasExecutionParameters()) {
    throw BNXAssertionFailure("queries added to a batch may not contain executionParameters: " + single->description());
  }
  if (single->isQueryInvalid()) {
    throw BNXAssertionFailure("batch may not contain query already executed: " + single->description());
  }
}

std::shared_ptr<BNXBatchQuery> BNXBatchQuery::batchQueryWithQueries(
    const std::vector<std::shared_ptr<BNXQueryProtocol>>& queries) {
  auto batch = batchQuery();
  batch->setQueries(queries);
  return batch;
}

void BNXBatchQuery::setQueries(const std::vector<std::shared_ptr<BNXQueryProtocol>>& queries) {
  // The whole list is checked before anything is stored, so a throw leaves the old queries in
  // place. Passing the check is also what makes the unchecked casts below valid.
  for (const auto& query : queries) DebugAssertValidBatchQueryItem(query);
  std::vector<std::shared_ptr<BNXQuery>> list;
  list.reserve(queries.size());
  for (const auto& query : queries) list.push_back(std::static_pointer_cast<BNXQuery>(query));
  queries_ = std::move(list);
}

void BNXBatchQuery::addQuery(const std::shared_ptr<BNXQueryProtocol>& query) {
  DebugAssertValidBatchQueryItem(query);
  queries_.push_back(std::static_pointer_cast<BNXQuery>(query));
}

// A miss rebuilds the map from the current list, so an ID added since the last build is found, and
// an unknown ID costs a full pass on each call. If two queries share an ID, the build keeps the
// later one.
std::shared_ptr<BNXQuery> BNXBatchQuery::queryForRequestID(const std::string& requestID) const {
  if (requestIDMap_) {
    if (auto it = requestIDMap_->find(requestID); it != requestIDMap_->end()) return it->second;
  }
  std::map<std::string, std::shared_ptr<BNXQuery>> map;
  for (const auto& query : queries_) map[query->requestID()] = query;
  requestIDMap_ = std::move(map);
  auto it = requestIDMap_->find(requestID);
  return it == requestIDMap_->end() ? nullptr : it->second;
}

std::shared_ptr<BNXServiceExecutionParameters> BNXBatchQuery::executionParameters() {
  std::lock_guard guard(executionParametersLock_);
  if (!executionParameters_) executionParameters_ = BNXServiceExecutionParameters::create();
  return executionParameters_;
}

void BNXBatchQuery::setExecutionParameters(std::shared_ptr<BNXServiceExecutionParameters> parameters) {
  std::lock_guard guard(executionParametersLock_);
  executionParameters_ = std::move(parameters);
}

// Asks without creating: an object made by a mere call of executionParameters() and left empty
// still counts as none.
bool BNXBatchQuery::hasExecutionParameters() {
  std::lock_guard guard(executionParametersLock_);
  return executionParameters_ && executionParameters_->hasParameters();
}

// After this, executionParameters() starts again with a new, empty object.
void BNXBatchQuery::invalidateQuery() {
  for (const auto& query : queries_) query->invalidateQuery();
  setExecutionParameters(nullptr);
}

std::shared_ptr<BNXBatchQuery> BNXBatchQuery::copy() const {
  auto other = makeBatchOfSameClass();
  if (!queries_.empty()) {
    std::vector<std::shared_ptr<BNXQueryProtocol>> copies;
    copies.reserve(queries_.size());
    for (const auto& query : queries_) copies.push_back(query->copy());
    other->setQueries(copies);
  }
  {
    // The copy shares this batch's parameters object, so a change made through either reaches
    // both, whereas the queries above are copied one by one.
    std::lock_guard guard(executionParametersLock_);
    other->setExecutionParameters(executionParameters_);
  }
  other->setShouldSkipAuthorization(shouldSkipAuthorization());
  other->setAdditionalHTTPHeaders(additionalHTTPHeaders());
  other->setAdditionalURLQueryParameters(additionalURLQueryParameters());
  other->setBoundary(boundary());
  other->setLoggingName(loggingName());
  return other;
}

// The set sorts the names and drops repeats, while the count covers every query: three queries
// named b, a and a give "queries:3 - a,b".
std::string BNXBatchQuery::description() const {
  std::set<std::string> names;
  for (const auto& query : queries_) {
    if (auto name = query->loggingName(); name && !name->empty()) names.insert(*name);
  }
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : ",") + name;
  return "BNXBatchQuery " + BNX_AddressText(this) + " (queries:" + std::to_string(queries_.size()) + " - " + joined + ")";
}

// Each accessor copies or moves its value under one lock shared by the five fields, so a single
// read or write is whole, but several in a row, as in copy(), are not one snapshot.
#define BNX_BATCH_FIELD(Type, getter, setter, field) \
  Type BNXBatchQuery::getter() const {               \
    std::lock_guard guard(fieldsLock_);              \
    return field;                                    \
  }                                                  \
  void BNXBatchQuery::setter(Type value) {           \
    std::lock_guard guard(fieldsLock_);              \
    field = std::move(value);                        \
  }

BNX_BATCH_FIELD(bool, shouldSkipAuthorization, setShouldSkipAuthorization, shouldSkipAuthorization_)
BNX_BATCH_FIELD(std::optional<platform::Dictionary>, additionalHTTPHeaders, setAdditionalHTTPHeaders,
                additionalHTTPHeaders_)
BNX_BATCH_FIELD(std::optional<platform::Dictionary>, additionalURLQueryParameters, setAdditionalURLQueryParameters,
                additionalURLQueryParameters_)
BNX_BATCH_FIELD(std::optional<std::string>, boundary, setBoundary, boundary_)
BNX_BATCH_FIELD(std::optional<std::string>, loggingName, setLoggingName, loggingName_)

#undef BNX_BATCH_FIELD
