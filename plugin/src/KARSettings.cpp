/*
 * Resolves an OAuth client ID and four host URLs from built-in defaults, an optional JSON file and
 * environment variables, each layer overriding the one before. One field table drives assignment
 * and validation in all layers, so a setting is handled alike wherever it comes from. The file
 * layer changes a copy and validates it, and fromEnvironment validates again at the end; callers
 * get a complete valid set or an error. Identity hosts are handed to the sign-in library only when
 * applyIdentityProviderHosts is called.
 */
#include "plugin/KARSettings.h"

#include <cstdlib>
#include <utility>

#include "fetcher_authorization/PKFIdentityProviderHosts.h"
#include "platform/foundation/files.h"
#include "platform/json/JSONReader.h"

namespace {

// What a setting holds: a text, a host that tokens travel to (https only),
// or a web host the browser is sent to (https, or http on loopback).
enum class Kind { Text, TokenHost, WebHost };

// Where each setting lives: its settings-file key and environment variable.
struct Field {
  const char* fileKey;
  const char* environmentVariable;
  // A pointer to member lets the loops below read and write the setting without naming it.
  std::string KARSettings::*member;
  Kind kind;
};

// The order matters: defaults() fills the fields by index, so a new or moved row needs the same
// change there. It also decides which of several bad settings validate() reports.
constexpr Field kFields[] = {
    {"oauthClientID", "KAR_OAUTH_CLIENT_ID", &KARSettings::oauthClientID, Kind::Text},
    {"identityAccountsURL", "KAR_IDENTITY_ACCOUNTS_URL", &KARSettings::identityAccountsURL, Kind::TokenHost},
    {"identityAPIURL", "KAR_IDENTITY_API_URL", &KARSettings::identityAPIURL, Kind::TokenHost},
    {"publicWebURL", "KAR_PUBLIC_WEB_URL", &KARSettings::publicWebURL, Kind::WebHost},
    {"staffWebURL", "KAR_STAFF_WEB_URL", &KARSettings::staffWebURL, Kind::WebHost},
};

constexpr const char* kSettingsFileVariable = "KAR_SETTINGS_FILE";

platform::ErrorRef settingsError(std::int64_t code, std::string description) {
  return platform::Error::withDescription(KARSettingsErrorDomain, code, std::move(description));
}

void assign(KARSettings& settings, const Field& field, std::string value) {
  if (field.kind != Kind::Text) {
    while (!value.empty() && value.back() == '/') value.pop_back();
  }
  settings.*field.member = std::move(value);
}

// The scheme is tested apart because KARIsWebHost also accepts http on loopback, which is not
// enough for a host that receives tokens.
[[nodiscard]] bool isHTTPSHost(const std::string& text) {
  const auto url = platform::URL::parse(text);
  return url && url->scheme() == "https" && KARIsWebHost(text);
}

[[nodiscard]] bool isValid(const Field& field, const std::string& value) {
  switch (field.kind) {
    case Kind::Text:
      return !value.empty();
    case Kind::TokenHost:
      return isHTTPSHost(value);
    case Kind::WebHost:
      return KARIsWebHost(value);
  }
  // Reached only if the kind holds a value outside the enumeration; such a field counts as
  // invalid.
  return false;
}

// Gives the end of validate()'s sentence "The setting ... must be", so each text has to read on
// from there.
[[nodiscard]] const char* requirement(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "set.";
    case Kind::TokenHost:
      return "an https host (https://host[:port]).";
    case Kind::WebHost:
      return "an https host, or an http host on loopback (http://127.0.0.1[:port]).";
  }
  return "set.";
}

}  // namespace

KARSettings KARSettings::defaults() {
  KARSettings settings;
  assign(settings, kFields[0], KAR_OAUTH_CLIENT_ID);
  assign(settings, kFields[1], PKF_IDENTITY_ACCOUNTS_URL);
  assign(settings, kFields[2], PKF_IDENTITY_API_URL);
  assign(settings, kFields[3], KAR_PUBLIC_WEB_URL);
  assign(settings, kFields[4], KAR_STAFF_WEB_URL);
  return settings;
}

// Applies the layers in order: defaults, file, environment. An unset or empty KAR_SETTINGS_FILE
// skips the file, but a file that is named and cannot be used ends the call with its error instead
// of falling back to the defaults.
platform::Result<KARSettings> KARSettings::fromEnvironment() {
  KARSettings settings = defaults();
  if (const char* file = std::getenv(kSettingsFileVariable); file && *file) {
    auto fromFile = settings.overriddenByFile(file);
    if (!fromFile.ok()) return fromFile.error();
    settings = std::move(fromFile.value());
  }
  for (const Field& field : kFields) {
    // A variable that is set but empty still overrides: an empty KAR_OAUTH_CLIENT_ID replaces the
    // default and then fails validation.
    if (const char* value = std::getenv(field.environmentVariable)) assign(settings, field, value);
  }
  if (auto status = settings.validate(); !status.ok()) return status.error();
  return settings;
}

platform::Result<KARSettings> KARSettings::overriddenByFile(const std::filesystem::path& file) const {
  const auto bytes = platform::files::readFile(file.string());
  if (!bytes.ok()) {
    platform::Dictionary details;
    details[platform::Error::kLocalizedDescriptionKey] =
        platform::Value("The settings file " + file.string() + " cannot be read.");
    details[platform::Error::kUnderlyingErrorKey] = platform::Value(std::const_pointer_cast<platform::Error>(bytes.error()));
    return platform::Error::make(KARSettingsErrorDomain, KARSettingsErrorBadFile, std::move(details));
  }
  return overriddenByFileContents(bytes.value(), file);
}

// Returns a changed copy and leaves this object alone. Keys missing from the file keep their
// present value, and keys the table does not know are ignored.
platform::Result<KARSettings> KARSettings::overriddenByFileContents(const platform::Bytes& contents,
                                                                     const std::filesystem::path& file) const {
  const auto object = platform::json::parse(contents);
  if (!object.ok() || !object.value().isDictionary()) {
    return settingsError(KARSettingsErrorBadFile, "The settings file " + file.string() + " is not a JSON object.");
  }
  const auto dictionary = object.value().dictionaryRef();
  KARSettings settings = *this;
  for (const Field& field : kFields) {
    const auto found = dictionary->find(field.fileKey);
    if (found == dictionary->end()) continue;
    if (!found->second.isString()) {
      return settingsError(KARSettingsErrorBadFile,
                           std::string("The setting \"") + field.fileKey + "\" in " + file.string() + " is not a text.");
    }
    assign(settings, field, found->second.string());
  }
  // The file's values must be valid by themselves; a bad one is reported here even if an
  // environment variable would have replaced it later.
  if (auto status = settings.validate(); !status.ok()) return status.error();
  return settings;
}

// Stops at the first bad field in table order, so the error names one setting even when several
// are wrong.
platform::Status KARSettings::validate() const {
  for (const Field& field : kFields) {
    if (!isValid(field, this->*field.member)) {
      return settingsError(KARSettingsErrorBadValue,
                           std::string("The setting \"") + field.fileKey + "\" must be " + requirement(field.kind));
    }
  }
  return {};
}

// The host is checked again because the fields can be set directly, without validate() having run.
std::optional<platform::URL> KARSettings::signInSuccessURL() const {
  if (!KARIsWebHost(publicWebURL)) return std::nullopt;
  return platform::URL::parse(publicWebURL + kKARSignInSuccessPath);
}

// Gives both hosts or neither: one bad URL empties the whole result.
KARWebHosts KARSettings::webHosts() const {
  if (!KARIsWebHost(publicWebURL) || !KARIsWebHost(staffWebURL)) return {};
  return {publicWebURL, staffWebURL};
}

void KARSettings::applyIdentityProviderHosts() const {
  PKFIdentityProviderHosts::setHosts(identityAccountsURL, identityAPIURL);
}
