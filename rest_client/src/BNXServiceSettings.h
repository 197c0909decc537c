/*
 * Gathers the service-wide defaults in one copyable struct; URL building works on a local copy of
 * it and reads unset path strings as empty.
 */
#pragma once
// The plain settings of a BNXService, kept together so the service can read
// a consistent snapshot under its lock.

#include <optional>
#include <string>
#include <vector>

#include "rest_client/BNXService.h"

struct BNXService::Settings {
  // Has to end in a slash by the time a template-based URL is built; unset fails that check as
  // well.
  std::optional<std::string> rootURLString;
  // Empty, or without a leading slash and with a trailing one; the two upload paths follow the
  // same rule when used.
  std::optional<std::string> servicePath;
  std::optional<std::string> batchPath;
  std::optional<std::string> simpleUploadPath;
  std::optional<std::string> resumableUploadPath;
  std::optional<std::string> APIKey;
  std::optional<std::string> APIKeyRestrictionBundleID;
  std::optional<platform::Dictionary> additionalHTTPHeaders;
  std::optional<platform::Dictionary> additionalURLQueryParameters;
  std::optional<std::string> userAgent;
  std::optional<std::string> userAgentAddition;
  std::optional<std::string> overrideUserAgent;
  std::vector<std::string> prettyPrintQueryParameterNames;
  bool retryEnabled = false;
  double maxRetryInterval = 0;
  // A ticket that ends up with a retry block has retry on, whatever `retryEnabled` says.
  BNXServiceRetryBlock retryBlock;
  bool shouldFetchNextPages = false;
  std::shared_ptr<platform::DispatchQueue> callbackQueue;
  std::shared_ptr<BNXFetcherServiceAdapter> fetcherService;
  std::shared_ptr<const BNXObjectClassResolver> objectClassResolver;
  BNXServiceTestBlock testBlock;
  BNXServiceUploadProgressBlock uploadProgressBlock;
  std::uint64_t serviceUploadChunkSize = 0;
  std::optional<platform::Dictionary> serviceProperties;
  bool allowInsecureQueries = false;
  bool dataWrapperRequired = false;
};
