#pragma once
// Deployment settings of the plug-in, the one place its configuration is
// read: the OAuth client identifier, where the identity provider lives, the
// web hosts of the Lumora pages (the public one also serves the sign-in
// success page; the staff one serves staff accounts' pages), the Lumora API
// roots (production, and canary for staff accounts) and the longest wait
// between two tries of a request. None of them is a secret and none is built
// into the code: the build supplies the defaults (KAR_OAUTH_CLIENT_ID,
// PKF_IDENTITY_ACCOUNTS_URL, PKF_IDENTITY_API_URL, KAR_PUBLIC_WEB_URL,
// KAR_STAFF_WEB_URL, BNX_LUMORA_API_HOST, KAR_CANARY_API_HOST, 30 s), and the
// host program may override them with a settings file or the environment.
//
// Settings file: a JSON object with any of the keys "oauthClientID",
// "identityAccountsURL", "identityAPIURL", "publicWebURL", "staffWebURL",
// "apiRootURL", "canaryAPIRootURL" (texts) and "maxRetryInterval" (a
// number); other keys are ignored. Environment: KAR_SETTINGS_FILE names such
// a file; then KAR_OAUTH_CLIENT_ID, KAR_IDENTITY_ACCOUNTS_URL,
// KAR_IDENTITY_API_URL, KAR_PUBLIC_WEB_URL, KAR_STAFF_WEB_URL,
// KAR_API_ROOT_URL, KAR_CANARY_API_ROOT_URL and KAR_MAX_RETRY_INTERVAL
// (seconds) override single values. Every value is checked the same way,
// whatever set it, and a bad one is an error (never ignored).
//
// Host values are "scheme://host[:port]"; a trailing "/" is dropped. The
// identity hosts, which tokens travel to, must be https; the web hosts may
// also be plain http on a loopback host (a local stand-in's pages). API roots
// are https URLs (tokens travel there too), a "/" added at their end.
// A plain value type; the static readers are safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/url.h"
#include "platform/result.h"
#include "plugin/KARServiceManager.h"
#include "plugin/KARWebHosts.h"

inline constexpr const char* KARSettingsErrorDomain = "com.quandor.cobrin-stage.settings";
// The settings file cannot be read or is not a JSON object of texts.
inline constexpr std::int64_t KARSettingsErrorBadFile = 1;
// A value is empty, not a host or root of its kind, or no positive number of seconds.
inline constexpr std::int64_t KARSettingsErrorBadValue = 2;

// The success page's path on the public web host.
inline constexpr const char* kKARSignInSuccessPath = "/sketch-signin";

struct KARSettings {
  std::string oauthClientID;
  std::string identityAccountsURL;  // authorization endpoint's host
  std::string identityAPIURL;       // token endpoint's host
  std::string publicWebURL;
  std::string staffWebURL;
  std::string apiRootURL;        // production API root, ending in "/"
  std::string canaryAPIRootURL;  // staff accounts' API root, ending in "/"
  double maxRetryInterval = 0;   // seconds (KARServiceManager::Settings)

  // The build's values.
  [[nodiscard]] static KARSettings defaults();
  // The defaults, then the file named by KAR_SETTINGS_FILE, then the single
  // variables; checked.
  [[nodiscard]] static platform::Result<KARSettings> fromEnvironment();
  // These settings with the values the file sets; checked.
  [[nodiscard]] platform::Result<KARSettings> overriddenByFile(const std::filesystem::path& file) const;
  // The same for the file's bytes; `file` only names it in errors.
  [[nodiscard]] platform::Result<KARSettings> overriddenByFileContents(const platform::Bytes& contents,
                                                                       const std::filesystem::path& file) const;
  // Every value present, every host of its kind and without a path.
  [[nodiscard]] platform::Status validate() const;

  // publicWebURL + "/sketch-signin"; none when it is no web host.
  [[nodiscard]] std::optional<platform::URL> signInSuccessURL() const;
  // The two web hosts; both empty when either is no web host.
  [[nodiscard]] KARWebHosts webHosts() const;
  // The service façade's settings: these API roots and retry bound, the
  // build's staff mail domain.
  [[nodiscard]] KARServiceManager::Settings serviceSettings() const;
  // Makes the identity hosts the ones the OAuth endpoint configuration is
  // built from (PKFIdentityProviderHosts). Call before the first sign-in.
  void applyIdentityProviderHosts() const;
};
