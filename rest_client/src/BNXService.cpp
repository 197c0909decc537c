/*
 * Holds the settings of a REST service behind one lock and composes the user agent of its requests
 * from them. Accessors lock, then copy a value out of or move one into the shared Settings, so
 * callers hold copies and not references into guarded state. Code that needs several values to
 * agree takes a snapshot through settings(), as requestUserAgent() does. The authorizer is the
 * exception: it lives on the fetcher service and is reached through it. The class resolver is
 * built when first asked for, from the kind map a subclass supplies.
 */
#include "rest_client/BNXService.h"

#include <algorithm>
#include <cctype>

#include "BNXServiceSettings.h"
#include "rest_client/BNXSessionFetcherServiceAdapter.h"
#include "platform/foundation/bundle_info.h"
#include "platform/foundation/host_info.h"
#include "session_fetcher/PKFFetcherUserAgent.h"

using platform::Value;

// Each out pointer may be null, so a caller can ask for just the parts it wants.
void BNXFrameworkVersion(unsigned* major, unsigned* minor, unsigned* patch) {
  if (major) *major = 3;
  if (minor) *minor = 0;
  if (patch) *patch = 0;
}

// A zero patch is left out: 3, 0, 0 gives "3.0", while a patch of 2 would give "3.0.2".
std::string BNXFrameworkVersionString() {
  unsigned major = 0, minor = 0, patch = 0;
  BNXFrameworkVersion(&major, &minor, &patch);
  std::string text = std::to_string(major) + "." + std::to_string(minor);
  if (patch != 0) text += "." + std::to_string(patch);
  return text;
}

BNXService::BNXService()
    : settings_(std::make_unique<Settings>()),
      parseQueue_(platform::DispatchQueue::createSerial(kBNXServiceParseQueueLabel)),
      fetcherDelegateQueue_(platform::OperationQueue::create(kBNXServiceFetcherDelegateQueueName)) {
  settings_->callbackQueue = platform::DispatchQueue::main();
  settings_->fetcherService = BNXSessionFetcherServiceAdapter::create();
  // With one operation at a time, session delegate callbacks on this queue never overlap.
  fetcherDelegateQueue_->setMaxConcurrentOperationCount(1);
  settings_->fetcherService->setSessionDelegateQueue(fetcherDelegateQueue_);
}

// Defaulted here because destroying settings_ needs the complete Settings type.
BNXService::~BNXService() = default;

// shared_from_this() requires the service to be owned by a shared_ptr already; otherwise it throws
// std::bad_weak_ptr.
std::shared_ptr<BNXServiceTicket> BNXService::makeTicket(
    const std::shared_ptr<BNXServiceExecutionParameters>& parameters) {
  return BNXServiceTicket::initWithService(shared_from_this(), parameters);
}

// Copies the whole struct under one lock, so the fields agree with each other. Separate getter
// calls could straddle another thread's change.
BNXService::Settings BNXService::settings() const {
  std::lock_guard guard(lock_);
  return *settings_;
}

// Defines a locked getter and setter pair for one field. The getter returns by value, since a
// reference would be read after the guard is gone. Settings that need a default, a side effect or
// a paired write are written out by hand below.
#define BNX_SERVICE_SETTING(Type, getter, setter, field) \
  Type BNXService::getter() const {                      \
    std::lock_guard guard(lock_);                        \
    return settings_->field;                             \
  }                                                      \
  void BNXService::setter(Type value) {                  \
    std::lock_guard guard(lock_);                        \
    settings_->field = std::move(value);                 \
  }

BNX_SERVICE_SETTING(std::optional<std::string>, rootURLString, setRootURLString, rootURLString)
BNX_SERVICE_SETTING(std::optional<std::string>, servicePath, setServicePath, servicePath)
BNX_SERVICE_SETTING(std::optional<std::string>, batchPath, setBatchPath, batchPath)
BNX_SERVICE_SETTING(std::optional<std::string>, simpleUploadPath, setSimpleUploadPath, simpleUploadPath)
BNX_SERVICE_SETTING(std::optional<std::string>, resumableUploadPath, setResumableUploadPath, resumableUploadPath)
BNX_SERVICE_SETTING(std::optional<std::string>, APIKey, setAPIKey, APIKey)
BNX_SERVICE_SETTING(std::optional<std::string>, APIKeyRestrictionBundleID, setAPIKeyRestrictionBundleID,
                    APIKeyRestrictionBundleID)
BNX_SERVICE_SETTING(std::optional<platform::Dictionary>, additionalHTTPHeaders, setAdditionalHTTPHeaders,
                    additionalHTTPHeaders)
BNX_SERVICE_SETTING(std::optional<platform::Dictionary>, additionalURLQueryParameters,
                    setAdditionalURLQueryParameters, additionalURLQueryParameters)
BNX_SERVICE_SETTING(std::optional<std::string>, userAgent, setExactUserAgent, userAgent)
BNX_SERVICE_SETTING(std::optional<std::string>, userAgentAddition, setUserAgentAddition, userAgentAddition)
BNX_SERVICE_SETTING(std::vector<std::string>, prettyPrintQueryParameterNames, setPrettyPrintQueryParameterNames,
                    prettyPrintQueryParameterNames)
BNX_SERVICE_SETTING(bool, isRetryEnabled, setRetryEnabled, retryEnabled)
BNX_SERVICE_SETTING(double, maxRetryInterval, setMaxRetryInterval, maxRetryInterval)
BNX_SERVICE_SETTING(BNXServiceRetryBlock, retryBlock, setRetryBlock, retryBlock)
BNX_SERVICE_SETTING(bool, shouldFetchNextPages, setShouldFetchNextPages, shouldFetchNextPages)
BNX_SERVICE_SETTING(BNXServiceTestBlock, testBlock, setTestBlock, testBlock)
BNX_SERVICE_SETTING(BNXServiceUploadProgressBlock, uploadProgressBlock, setUploadProgressBlock, uploadProgressBlock)
BNX_SERVICE_SETTING(std::optional<platform::Dictionary>, serviceProperties, setServiceProperties, serviceProperties)
BNX_SERVICE_SETTING(bool, allowInsecureQueries, setAllowInsecureQueries, allowInsecureQueries)
BNX_SERVICE_SETTING(bool, isDataWrapperRequired, setDataWrapperRequired, dataWrapperRequired)

#undef BNX_SERVICE_SETTING

void BNXService::setMainBundleIDRestrictionWithAPIKey(std::string key) {
  // The key and its bundle ID are stored under a single lock, so a settings() snapshot cannot pair
  // the new key with an old restriction.
  std::string bundleID = platform::HostInfo::current().bundleIdentifier();
  std::lock_guard guard(lock_);
  settings_->APIKey = std::move(key);
  settings_->APIKeyRestrictionBundleID = std::move(bundleID);
}

// Writes the same field as setExactUserAgent(), after cleaning the text; whichever of the two is
// called last wins.
void BNXService::setUserAgent(const std::string& userAgent) {
  setExactUserAgent(PKFFetcherCleanedUserAgentString(userAgent));
}

// Replaces the entire composed string, not just its first token. nullopt restores the composed
// form, but an empty string counts as an override and is returned as it is.
void BNXService::overrideRequestUserAgent(std::optional<std::string> userAgent) {
  std::lock_guard guard(lock_);
  settings_->overrideUserAgent = std::move(userAgent);
}

std::shared_ptr<platform::DispatchQueue> BNXService::callbackQueue() const {
  std::lock_guard guard(lock_);
  return settings_->callbackQueue;
}

void BNXService::setCallbackQueue(std::shared_ptr<platform::DispatchQueue> queue) {
  std::lock_guard guard(lock_);
  // Null selects the main queue, so this setter never leaves the service without a queue for its
  // callbacks.
  settings_->callbackQueue = queue ? std::move(queue) : platform::DispatchQueue::main();
}

std::shared_ptr<BNXFetcherServiceAdapter> BNXService::fetcherService() const {
  std::lock_guard guard(lock_);
  return settings_->fetcherService;
}

void BNXService::setFetcherService(std::shared_ptr<BNXFetcherServiceAdapter> fetcherService) {
  // The delegate queue is attached before the adapter is published, so another thread cannot
  // obtain it from fetcherService() without that queue. Null is accepted and leaves the service
  // without a fetcher service.
  if (fetcherService) fetcherService->setSessionDelegateQueue(fetcherDelegateQueue_);
  std::lock_guard guard(lock_);
  settings_->fetcherService = std::move(fetcherService);
}

std::shared_ptr<PKFFetcherAuthorizationProtocol> BNXService::authorizer() const {
  auto fetchers = fetcherService();
  return fetchers ? fetchers->authorizer() : nullptr;
}

// The authorizer is stored on the current fetcher service. It is not carried over by
// setFetcherService(), and with no fetcher service nothing is stored.
void BNXService::setAuthorizer(std::shared_ptr<PKFFetcherAuthorizationProtocol> authorizer) {
  if (auto fetchers = fetcherService()) fetchers->setAuthorizer(std::move(authorizer));
}

std::shared_ptr<const BNXObjectClassResolver> BNXService::objectClassResolver() const {
  {
    std::lock_guard guard(lock_);
    if (settings_->objectClassResolver) return settings_->objectClassResolver;
  }
  // Made on first use: kindStringToClassMap() is a subclass hook, which a
  // constructor could not reach.
  auto resolver = BNXObjectClassResolver::resolverWithKindMap(kindStringToClassMap());
  // The map hook ran without the lock, so two threads may both have built a resolver. The second
  // check keeps the one stored first, or one set explicitly meanwhile, and hands that same object
  // to both.
  std::lock_guard guard(lock_);
  if (!settings_->objectClassResolver) settings_->objectClassResolver = std::move(resolver);
  return settings_->objectClassResolver;
}

// Null clears the resolver, and the next objectClassResolver() call builds it anew from the kind
// map.
void BNXService::setObjectClassResolver(std::shared_ptr<const BNXObjectClassResolver> resolver) {
  std::lock_guard guard(lock_);
  settings_->objectClassResolver = std::move(resolver);
}

// Builds a new resolver that replaces the current one, so surrogates from an earlier call are not
// merged in.
void BNXService::setSurrogates(BNXObjectClassResolver::SurrogateMap surrogates) {
  setObjectClassResolver(BNXObjectClassResolver::resolverWithKindMap(kindStringToClassMap(), std::move(surrogates)));
}

std::uint64_t BNXService::serviceUploadChunkSize() const {
  std::lock_guard guard(lock_);
  // Zero means "not set" and yields the default size; setServiceUploadChunkSize(0) therefore goes
  // back to the default.
  return settings_->serviceUploadChunkSize ? settings_->serviceUploadChunkSize : defaultServiceUploadChunkSize();
}

void BNXService::setServiceUploadChunkSize(std::uint64_t size) {
  std::lock_guard guard(lock_);
  settings_->serviceUploadChunkSize = size;
}

namespace {

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char a, char b) {
    // The casts matter: std::tolower is undefined for negative values, which a plain char can hold
    // for non-ASCII bytes.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != haystack.end();
}

}  // namespace

// Three stages: an override is returned alone, a first token already naming the client is returned
// unchanged, and otherwise the full string is composed. With userAgent "App/1.0" and addition "x",
// the result is "App/1.0", the client token with "/3.0", the system version, "x" and "(gzip)",
// separated by spaces.
std::string BNXService::requestUserAgent() const {
  Settings s = settings();
  if (s.overrideUserAgent) return *s.overrideUserAgent;
  // The REST client is linked into the application, so the application's
  // own bundle names the first token.
  std::string first = s.userAgent && !s.userAgent->empty() ? *s.userAgent : PKFFetcherApplicationIdentifier(nullptr);
  // Avoids naming the client twice. In this case the userAgentAddition is not appended either.
  if (containsIgnoringCase(first, kBNXRESTClientUserAgentToken)) return first;
  std::string addition = s.userAgentAddition ? " " + *s.userAgentAddition : "";
  return first + " " + kBNXRESTClientUserAgentToken + "/" + BNXFrameworkVersionString() + " " +
         PKFFetcherSystemVersionString() + addition + " (gzip)";
}
