/*
 * Holds one API request: its path template, method and parameter JSON, plus settings such as
 * headers, body and completion handler. Parameters are read and written through class metadata, as
 * object fields are, while the plain settings share fieldsLock_ and the execution parameters have
 * a lock of their own. Each query draws a process-wide request ID when it is initialized, and a
 * copy takes over the ID of its source. Once a query is invalidated its callbacks are released and
 * it can no longer be copied.
 */
#include "rest_client/BNXQuery.h"

#include <algorithm>

#include "rest_client/BNXResourceURLQuery.h"
#include "rest_client/BNXUploadParameters.h"
#include "rest_client/BNXUtilities.h"

using platform::Value;

namespace {

// A function-local static is built on first use, so a query made during static initialization
// still finds a constructed mutex.
std::mutex& requestIDLock() {
  static std::mutex lock;
  return lock;
}

// Joins parameter names only, so descriptions show which parameters are set but not their values.
std::string sortedKeys(const platform::Dictionary& d) {
  std::string out;
  for (const auto& [key, value] : d) {  // platform::Dictionary is ordered by plain comparison
    if (!out.empty()) out += ",";
    out += key;
  }
  return out;
}

// Returns by value, so the copy is made while the lock is held and the caller never keeps a
// reference into the guarded field.
template <class T>
T lockedRead(std::mutex& lock, const T& field) {
  std::lock_guard guard(lock);
  return field;
}

}  // namespace

const BNXClass& BNXQuery::bnxClass() {
  // The null factory means the class metadata cannot create queries; copying goes through
  // makeQueryOfSameClass instead.
  static const BNXClass cls("BNXQuery", nullptr, nullptr, std::span<const BNXFieldRow>());
  return cls;
}

// copy() relies on this for the dynamic type, so a subclass must override it or its copies come
// out as plain BNXQuery objects.
std::shared_ptr<BNXQuery> BNXQuery::makeQueryOfSameClass() const {
  return std::make_shared<BNXQuery>(ConstructionToken{});
}

std::string BNXQuery::nextRequestID() {
  // The counter is read and changed only under the lock, so IDs are unique within the process. The
  // first is "bnx_1".
  static std::uint64_t lastRequestID = 0;
  std::lock_guard guard(requestIDLock());
  return "bnx_" + std::to_string(++lastRequestID);
}

// Sets the members even when it fails; the false result for an empty path template is what tells
// the caller not to use the query.
bool BNXQuery::initialize(std::string_view pathURITemplate, std::optional<std::string> httpMethod,
                          std::optional<std::vector<std::string>> pathParameterNames) {
  requestID_ = nextRequestID();
  pathURITemplate_ = std::string(pathURITemplate);
  httpMethod_ = std::move(httpMethod);
  pathParameterNames_ = std::move(pathParameterNames);
  return !pathURITemplate_.empty();
}

void BNXQuery::copyInto(BNXQuery& target) const {
  // The designated initializer ran for `target` and drew a request ID; the
  // copy then takes this query's ID, so a batch finds the copy by it.
  if (json_.isDictionary() && json_.size() > 0) target.json_ = DeepMutableCopyOfJSONDictionary(json_);
  // Runs before the field locks are taken, as both calls lock for themselves. The getter creates
  // parameters if there are none, so source and copy end up sharing one object.
  target.setExecutionParameters(const_cast<BNXQuery*>(this)->executionParameters());
  std::lock_guard guard(fieldsLock_);
  // Holding the source lock for the whole block gives a consistent set of fields. The target is
  // still private to copy(), so taking a second lock of the same kind cannot deadlock.
  std::lock_guard targetGuard(target.fieldsLock_);
  target.additionalHTTPHeaders_ = additionalHTTPHeaders_;
  target.additionalURLQueryParameters_ = additionalURLQueryParameters_;
  // Copies the pointer, so both queries refer to one body object, unlike the parameter JSON, which
  // is cloned.
  target.bodyObject_ = bodyObject_;
  target.completionBlock_ = completionBlock_;
  target.downloadAsDataObjectType_ = downloadAsDataObjectType_;
  target.expectedObjectClass_ = expectedObjectClass_;
  target.loggingName_ = loggingName_;
  target.queryInvalid_ = queryInvalid_;
  target.requestID_ = requestID_;
  target.resumableUploadPathURITemplateOverride_ = resumableUploadPathURITemplateOverride_;
  target.shouldSkipAuthorization_ = shouldSkipAuthorization_;
  target.simpleUploadPathURITemplateOverride_ = simpleUploadPathURITemplateOverride_;
  target.uploadParameters_ = uploadParameters_;
  target.useMediaDownloadService_ = useMediaDownloadService_;
}

std::shared_ptr<BNXQuery> BNXQuery::copy() const {
  // Invalidation has dropped the completion handler and execution parameters, so a copy made
  // afterwards would silently lack them.
  if (isQueryInvalid()) throw BNXAssertionFailure("Cannot copy an executed query: " + description());
  auto target = makeQueryOfSameClass();
  (void)target->initialize(pathURITemplate_, httpMethod_, pathParameterNames_);
  // Must follow initialize(), which would otherwise overwrite the request ID taken from this
  // query.
  copyInto(*target);
  return target;
}

// The optional parts appear only when set, and a query without a method is shown as GET. Every
// locked field is read through its getter, so a concurrent change can show up halfway through the
// text.
std::string BNXQuery::description() const {
  std::string text = objectClass().name() + " " + BNX_AddressText(this) + ":";
  if (isQueryInvalid()) text += " [callbacks released]";
  if (auto type = downloadAsDataObjectType(); type && !type->empty()) text += " downloadDataAs:" + *type;
  text += " {" + httpMethod_.value_or("GET") + " pathTemplate:" + pathURITemplate_;
  if (auto params = json_.dictionaryRef(); params && !params->empty()) text += " params:(" + sortedKeys(*params) + ")";
  if (auto extra = additionalURLQueryParameters(); extra && !extra->empty()) {
    text += " urlQParams:(" + sortedKeys(*extra) + ")";
  }
  if (auto body = bodyObject()) text += " bodyObject:" + body->objectClass().name();
  if (uploadParameters()) text += " uploadParameters";
  return text + "}";
}

// --- Execution parameters

std::shared_ptr<BNXServiceExecutionParameters> BNXQuery::executionParameters() {
  std::lock_guard guard(executionParametersLock_);
  // Created on first use, so the getter returns an object unless creation itself fails. After
  // setExecutionParameters(nullptr) the next read starts with fresh parameters.
  if (!executionParameters_) executionParameters_ = BNXServiceExecutionParameters::create();
  return executionParameters_;
}

void BNXQuery::setExecutionParameters(std::shared_ptr<BNXServiceExecutionParameters> parameters) {
  std::lock_guard guard(executionParametersLock_);
  executionParameters_ = std::move(parameters);
}

// Asking also creates the parameters object when there is none, which is why this method is not
// const.
bool BNXQuery::hasExecutionParameters() { return executionParameters()->hasParameters(); }

// The flag is set first, so a copy() that starts during the release throws instead of copying a
// half-cleared query. Each step locks separately; the three together are not atomic.
void BNXQuery::invalidateQuery() {
  setQueryInvalid(true);
  setCompletionBlock(nullptr);
  setExecutionParameters(nullptr);
}

// --- Plain fields

#define BNX_QUERY_FIELD(Type, getter, setter, field)                          \
  Type BNXQuery::getter() const { return lockedRead(fieldsLock_, field); }    \
  void BNXQuery::setter(Type value) {                                         \
    std::lock_guard guard(fieldsLock_);                                       \
    field = std::move(value);                                                 \
  }

// Each use defines a getter that returns a copy under fieldsLock_ and a setter that replaces the
// field under it. For pointer types only the pointer is copied, so the lock does not cover changes
// to the object behind it.
BNX_QUERY_FIELD(std::string, requestID, setRequestID, requestID_)
BNX_QUERY_FIELD(std::optional<platform::Dictionary>, additionalHTTPHeaders, setAdditionalHTTPHeaders,
                additionalHTTPHeaders_)
BNX_QUERY_FIELD(std::optional<platform::Dictionary>, additionalURLQueryParameters, setAdditionalURLQueryParameters,
                additionalURLQueryParameters_)
BNX_QUERY_FIELD(std::shared_ptr<BNXObject>, bodyObject, setBodyObject, bodyObject_)
BNX_QUERY_FIELD(BNXServiceCompletionHandler, completionBlock, setCompletionBlock, completionBlock_)
BNX_QUERY_FIELD(std::optional<std::string>, downloadAsDataObjectType, setDownloadAsDataObjectType,
                downloadAsDataObjectType_)
BNX_QUERY_FIELD(const BNXClass*, expectedObjectClass, setExpectedObjectClass, expectedObjectClass_)
BNX_QUERY_FIELD(std::optional<std::string>, loggingName, setLoggingName, loggingName_)
BNX_QUERY_FIELD(bool, isQueryInvalid, setQueryInvalid, queryInvalid_)
BNX_QUERY_FIELD(std::optional<std::string>, resumableUploadPathURITemplateOverride,
                setResumableUploadPathURITemplateOverride, resumableUploadPathURITemplateOverride_)
BNX_QUERY_FIELD(bool, shouldSkipAuthorization, setShouldSkipAuthorization, shouldSkipAuthorization_)
BNX_QUERY_FIELD(std::optional<std::string>, simpleUploadPathURITemplateOverride,
                setSimpleUploadPathURITemplateOverride, simpleUploadPathURITemplateOverride_)
std::shared_ptr<BNXUploadParameters> BNXQuery::uploadParameters() const {
  return lockedRead(fieldsLock_, uploadParameters_);
}
void BNXQuery::setUploadParameters(std::shared_ptr<BNXUploadParameters> parameters) {
  // A copy, so the caller's later changes never reach a query in flight.
  auto copy = parameters ? parameters->copy() : nullptr;
  // The copy is made before locking, so the parameters' own code does not run while fieldsLock_ is
  // held.
  std::lock_guard guard(fieldsLock_);
  uploadParameters_ = std::move(copy);
}
BNX_QUERY_FIELD(bool, useMediaDownloadService, setUseMediaDownloadService, useMediaDownloadService_)

#undef BNX_QUERY_FIELD

// --- Page token

bool BNXQuery::answersPageToken() const {
  // The name alone is not enough: a query class may lack the field or declare it with another
  // type, and the token accessors then do nothing.
  const BNXResolvedField* field = objectClass().findField("pageToken");
  return field && field->dynamic && field->kind == BNXFieldKind::String;
}

std::optional<std::string> BNXQuery::pageTokenValue() const {
  if (!answersPageToken()) return std::nullopt;
  return stringValue(*this, objectClass().resolvedField("pageToken"));
}

void BNXQuery::setPageTokenValue(std::optional<std::string> token) {
  if (!answersPageToken()) return;
  // A missing token is passed on as an absent value, not as JSON null.
  setValue(*this, objectClass().resolvedField("pageToken"), token ? Value(std::move(*token)) : Value());
}

// --- Parameter JSON

void BNXQuery::setJSONValue(std::string_view key, Value value) {
  storeJSONValue(json_, key, std::move(value));
}

Value BNXQuery::JSONValueForKey(std::string_view key) const { return json_[key]; }

void BNXQuery::setCacheChild(Value child, std::string_view key) const { childCache_.set(std::move(child), key); }

Value BNXQuery::cacheChildForKey(std::string_view key) const { return childCache_.get(key); }

Value BNXQuery::valueForParameter(std::string_view name) const {
  return getValue(*this, objectClass().resolvedField(name));
}

void BNXQuery::setValueForParameter(std::string_view name, Value value) {
  setValue(*this, objectClass().resolvedField(name), std::move(value));
}

// --- Resource-URL query

std::shared_ptr<BNXResourceURLQuery> BNXResourceURLQuery::queryWithResourceURL(const platform::URL& url,
                                                                               const BNXClass* objectClass) {
  // The URL replaces template expansion, but initialize() rejects an empty template, so a constant
  // one is supplied.
  auto query = initWithPathURITemplate<BNXResourceURLQuery>(kBNXResourceURLQueryTemplate, std::nullopt, std::nullopt);
  query->setExpectedObjectClass(objectClass);
  query->setResourceURL(url);
  return query;
}

std::shared_ptr<BNXQuery> BNXResourceURLQuery::copy() const {
  // The static cast is unchecked and holds only if makeQueryOfSameClass returns a
  // BNXResourceURLQuery here. The base copy knows nothing of the URL, so it is set afterwards.
  auto target = std::static_pointer_cast<BNXResourceURLQuery>(BNXQuery::copy());
  target->setResourceURL(resourceURL_);
  return target;
}
