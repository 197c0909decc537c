#pragma once
// What a challenge protects: host, port, protocol, realm, authentication
// method, proxy flag and, for server trust, the presented chain. Immutable.

#include <memory>
#include <optional>
#include <string>

#include "platform/url_session/ServerTrust.h"

namespace platform {

// Authentication method names (the platform's texts).
inline constexpr const char* kURLAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";
inline constexpr const char* kURLAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";
inline constexpr const char* kURLAuthenticationMethodHTTPDigest = "NSURLAuthenticationMethodHTTPDigest";
inline constexpr const char* kURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

class URLProtectionSpace : public Object {
 public:
  URLProtectionSpace(std::string host, int port, std::optional<std::string> protocol, std::optional<std::string> realm,
                     std::string authenticationMethod, bool isProxy = false,
                     std::shared_ptr<ServerTrust> serverTrust = nullptr);

  [[nodiscard]] const std::string& host() const { return host_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::optional<std::string>& protocol() const { return protocol_; }
  [[nodiscard]] const std::optional<std::string>& realm() const { return realm_; }
  [[nodiscard]] const std::string& authenticationMethod() const { return method_; }
  [[nodiscard]] bool isProxy() const { return proxy_; }
  [[nodiscard]] bool receivesCredentialSecurely() const;  // https, or server trust
  // The chain to judge; set only for kURLAuthenticationMethodServerTrust.
  [[nodiscard]] const std::shared_ptr<ServerTrust>& serverTrust() const { return trust_; }

 private:
  std::string host_;
  int port_;
  std::optional<std::string> protocol_;
  std::optional<std::string> realm_;
  std::string method_;
  bool proxy_;
  std::shared_ptr<ServerTrust> trust_;
};

}  // namespace platform
