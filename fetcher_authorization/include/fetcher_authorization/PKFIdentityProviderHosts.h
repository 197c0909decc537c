#pragma once
// Where the identity provider lives: its accounts host (sign-in pages, the
// device-code and revocation endpoints) and its API host (token and user-info
// endpoints), each "https://host[:port]" without a trailing slash. Settings of
// the build (PKF_IDENTITY_ACCOUNTS_URL, PKF_IDENTITY_API_URL); a host program
// or a test may replace them before the first configuration is made.
// Thread-safe.

#include <string>

class PKFIdentityProviderHosts {
 public:
  [[nodiscard]] static std::string accountsHost();
  [[nodiscard]] static std::string apiHost();
  static void setHosts(std::string accountsHost, std::string apiHost);

  // The host joined with an absolute path; throws std::invalid_argument when
  // the result is no https URL (a misconfigured build).
  [[nodiscard]] static std::string httpsURLString(const std::string& host, const char* path);
};
