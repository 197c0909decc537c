#pragma once
// The settings of a session. A session copies its configuration at creation
// (URLSession::configuration() answers another copy), so changing a
// configuration afterwards does not reach a session. Not synchronised.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/url_session/Forward.h"
#include "platform/url_session/HTTPHeaderFields.h"
#include "platform/url_session/URLRequest.h"

namespace platform {

// TLS protocol versions; the numbers are the platform's.
enum class TLSProtocolVersion { TLSv1_0 = 4, TLSv1_1 = 7, TLSv1_2 = 8, TLSv1_3 = 10 };

class URLSessionConfiguration {
 public:
  // No persistent state: cookies go to a private in-memory storage (replace
  // it with setHTTPCookieStorage).
  [[nodiscard]] static std::shared_ptr<URLSessionConfiguration> ephemeralSessionConfiguration();
  // Cookies go to HTTPCookieStorage::sharedHTTPCookieStorage().
  [[nodiscard]] static std::shared_ptr<URLSessionConfiguration> defaultSessionConfiguration();
  // Linux has no out-of-process transfer service: a background session runs
  // in this process and only carries its identifier.
  [[nodiscard]] static std::shared_ptr<URLSessionConfiguration> backgroundSessionConfigurationWithIdentifier(
      std::string identifier);

  [[nodiscard]] std::shared_ptr<URLSessionConfiguration> copy() const;

  [[nodiscard]] const std::optional<std::string>& identifier() const { return identifier_; }
  [[nodiscard]] bool isBackground() const { return identifier_.has_value(); }
  [[nodiscard]] bool isEphemeral() const { return ephemeral_; }

  // Lowest TLS version offered (default TLS 1.2).
  [[nodiscard]] TLSProtocolVersion TLSMinimumSupportedProtocolVersion() const { return tlsMinimum_; }
  void setTLSMinimumSupportedProtocolVersion(TLSProtocolVersion v) { tlsMinimum_ = v; }

  // The cookie storage, or nullptr for none. Shared, not copied. Background
  // configurations use the shared storage.
  [[nodiscard]] const std::shared_ptr<HTTPCookieStorage>& httpCookieStorage() const { return cookieStorage_; }
  void setHTTPCookieStorage(std::shared_ptr<HTTPCookieStorage> storage) { cookieStorage_ = std::move(storage); }
  [[nodiscard]] bool HTTPShouldSetCookies() const { return shouldSetCookies_; }
  void setHTTPShouldSetCookies(bool on) { shouldSetCookies_ = on; }

  // Idle timeout (seconds, default 60): the longest a transfer that has a
  // connection may make no progress. A request's own timeoutInterval
  // applies when it is shorter.
  [[nodiscard]] double timeoutIntervalForRequest() const { return requestTimeout_; }
  void setTimeoutIntervalForRequest(double seconds) { requestTimeout_ = seconds; }

  // Total deadline (seconds; 0: none): the longest a task may take from the
  // moment its first request is handed to the transport (a wait for a free
  // connection before that does not count) to its end, whatever its
  // progress, so an answer that trickles in ends too (-1001). A request body
  // of known length adds its time at resourceTimeoutBodyRate. The default is
  // kDefaultTimeoutIntervalForResource, or the seconds in the environment
  // variable PK_URL_RESOURCE_TIMEOUT when it holds a positive number (a
  // shorter bound for tests of a whole program).
  static constexpr double kDefaultTimeoutIntervalForResource = 120.0;
  [[nodiscard]] double timeoutIntervalForResource() const { return resourceTimeout_; }
  void setTimeoutIntervalForResource(double seconds) { resourceTimeout_ = seconds; }
  // The slowest send rate (bytes per second) the deadline allows a request
  // body: a body of n bytes adds n / rate seconds (0: bodies add nothing).
  // A body of unknown length (a stream without Content-Length) adds nothing.
  static constexpr double kDefaultResourceTimeoutBodyRate = 16.0 * 1024;
  [[nodiscard]] double resourceTimeoutBodyRate() const { return resourceBodyRate_; }
  void setResourceTimeoutBodyRate(double bytesPerSecond) { resourceBodyRate_ = bytesPerSecond; }

  // The most bytes a data or upload task's answer may hold (its decoded
  // body; 0: no limit, the default). Past it the transfer stops and the task
  // completes with -1103, so an answer held in memory stays bounded; an
  // answer that announces a longer Content-Length is refused before its
  // body. Download tasks write to a file and are never limited.
  [[nodiscard]] std::int64_t maximumResponseDataLength() const { return maxResponseData_; }
  void setMaximumResponseDataLength(std::int64_t bytes) { maxResponseData_ = bytes; }

  // Added to every request that does not set the same field.
  [[nodiscard]] const HTTPHeaderFields& HTTPAdditionalHeaders() const { return additionalHeaders_; }
  void setHTTPAdditionalHeaders(HTTPHeaderFields headers) { additionalHeaders_ = std::move(headers); }

  // Connections per host:port (default 6).
  [[nodiscard]] long HTTPMaximumConnectionsPerHost() const { return maxConnections_; }
  void setHTTPMaximumConnectionsPerHost(long n) { maxConnections_ = n; }

  [[nodiscard]] URLRequestCachePolicy requestCachePolicy() const { return cachePolicy_; }
  void setRequestCachePolicy(URLRequestCachePolicy p) { cachePolicy_ = p; }
  [[nodiscard]] bool allowsCellularAccess() const { return allowsCellular_; }
  void setAllowsCellularAccess(bool on) { allowsCellular_ = on; }

  // PEM certificates that replace the system CA store for the standard
  // trust check (tests use a CA of their own); nullopt: the system store.
  [[nodiscard]] const std::optional<std::string>& trustAnchorsPEM() const { return anchorsPEM_; }
  void setTrustAnchorsPEM(std::optional<std::string> pem) { anchorsPEM_ = std::move(pem); }

  // The probe behind the -1009 mapping (default: NetworkInterfaceProbe::system()).
  [[nodiscard]] const std::shared_ptr<NetworkInterfaceProbe>& networkInterfaceProbe() const { return probe_; }
  void setNetworkInterfaceProbe(std::shared_ptr<NetworkInterfaceProbe> probe) { probe_ = std::move(probe); }

 private:
  URLSessionConfiguration();
  std::optional<std::string> identifier_;
  bool ephemeral_ = false;
  TLSProtocolVersion tlsMinimum_ = TLSProtocolVersion::TLSv1_2;
  std::shared_ptr<HTTPCookieStorage> cookieStorage_;
  bool shouldSetCookies_ = true;
  double requestTimeout_ = 60.0;
  double resourceTimeout_;
  double resourceBodyRate_ = kDefaultResourceTimeoutBodyRate;
  std::int64_t maxResponseData_ = 0;
  HTTPHeaderFields additionalHeaders_;
  long maxConnections_ = 6;
  URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
  bool allowsCellular_ = true;
  std::optional<std::string> anchorsPEM_;
  std::shared_ptr<NetworkInterfaceProbe> probe_;
};

using URLSessionConfigurationRef = std::shared_ptr<URLSessionConfiguration>;

}  // namespace platform
