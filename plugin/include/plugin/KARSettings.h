#pragma once
// Deployment settings of the sign-in: the OAuth client identifier, where the
// identity provider lives, and the public web host that serves the sign-in
// success page. None of them is a secret and none is built into the code:
// the build supplies the defaults (KAR_OAUTH_CLIENT_ID, PKF_IDENTITY_ACCOUNTS_URL,
// PKF_IDENTITY_API_URL, KAR_PUBLIC_WEB_URL), and the host program may
// override them with a settings file or the environment.
//
// Settings file: a JSON object with any of the keys "oauthClientID",
// "identityAccountsURL", "identityAPIURL", "publicWebURL" (texts); other keys
// are ignored. Environment: KAR_SETTINGS_FILE names such a file; then
// KAR_OAUTH_CLIENT_ID, KAR_IDENTITY_ACCOUNTS_URL, KAR_IDENTITY_API_URL and
// KAR_PUBLIC_WEB_URL override single values.
//
// Host values are "https://host[:port]"; a trailing "/" is dropped.
// A plain value type; the static readers are safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/url.h"
#include "platform/result.h"

inline constexpr const char* KARSettingsErrorDomain = "com.quandor.cobrin-stage.settings";
// The settings file cannot be read or is not a JSON object of texts.
inline constexpr std::int64_t KARSettingsErrorBadFile = 1;
// A value is empty or not an https host.
inline constexpr std::int64_t KARSettingsErrorBadValue = 2;

// The success page's path on the public web host.
inline constexpr const char* kKARSignInSuccessPath = "/sketch-signin";

struct KARSettings {
  std::string oauthClientID;
  std::string identityAccountsURL;  // authorization endpoint's host
  std::string identityAPIURL;       // token endpoint's host
  std::string publicWebURL;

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
  // Every value present, every host an https URL without a path.
  [[nodiscard]] platform::Status validate() const;

  // publicWebURL + "/sketch-signin"; none when the host is no https URL.
  [[nodiscard]] std::optional<platform::URL> signInSuccessURL() const;
  // Makes the identity hosts the ones the OAuth endpoint configuration is
  // built from (PKFIdentityProviderHosts). Call before the first sign-in.
  void applyIdentityProviderHosts() const;
};
