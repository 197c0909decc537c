#include "plugin/KARSettings.h"

#include <cmath>
#include <cstdlib>
#include <utility>
#include <variant>

#include "fetcher_authorization/PKFIdentityProviderHosts.h"
#include "platform/foundation/files.h"
#include "platform/json/JSONReader.h"

namespace {

// What a setting holds: a text, a host that tokens travel to (https only),
// a web host the browser is sent to (https, or http on loopback), an API
// root (https, ending in "/"), or a number of seconds (positive).
enum class Kind { Text, TokenHost, WebHost, APIRoot, Seconds };

using Member = std::variant<std::string KARSettings::*, double KARSettings::*>;

// Every setting, where it lives (its settings-file key and environment
// variable) and what it must be: the one table that the file, the
// environment and the checks read.
struct Field {
  const char* fileKey;
  const char* environmentVariable;
  Member member;
  Kind kind;
};

const Field kFields[] = {
    {"oauthClientID", "KAR_OAUTH_CLIENT_ID", &KARSettings::oauthClientID, Kind::Text},
    {"identityAccountsURL", "KAR_IDENTITY_ACCOUNTS_URL", &KARSettings::identityAccountsURL, Kind::TokenHost},
    {"identityAPIURL", "KAR_IDENTITY_API_URL", &KARSettings::identityAPIURL, Kind::TokenHost},
    {"publicWebURL", "KAR_PUBLIC_WEB_URL", &KARSettings::publicWebURL, Kind::WebHost},
    {"staffWebURL", "KAR_STAFF_WEB_URL", &KARSettings::staffWebURL, Kind::WebHost},
    {"apiRootURL", "KAR_API_ROOT_URL", &KARSettings::apiRootURL, Kind::APIRoot},
    {"canaryAPIRootURL", "KAR_CANARY_API_ROOT_URL", &KARSettings::canaryAPIRootURL, Kind::APIRoot},
    {"maxRetryInterval", "KAR_MAX_RETRY_INTERVAL", &KARSettings::maxRetryInterval, Kind::Seconds},
};

constexpr const char* kSettingsFileVariable = "KAR_SETTINGS_FILE";

platform::ErrorRef settingsError(std::int64_t code, std::string description) {
  return platform::Error::withDescription(KARSettingsErrorDomain, code, std::move(description));
}

// Seconds written as a decimal number; NaN (refused by the check) otherwise.
double seconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() ? value : std::nan("");
}

void assign(KARSettings& settings, const Field& field, std::string value) {
  if (const auto* number = std::get_if<double KARSettings::*>(&field.member)) {
    settings.**number = seconds(value);
    return;
  }
  if (field.kind == Kind::TokenHost || field.kind == Kind::WebHost) {
    while (!value.empty() && value.back() == '/') value.pop_back();
  } else if (field.kind == Kind::APIRoot && !value.empty() && value.back() != '/') {
    value += '/';
  }
  settings.*std::get<std::string KARSettings::*>(field.member) = std::move(value);
}

// The scheme is tested apart because KARIsWebHost also accepts http on loopback, which is not
// enough for a host that receives tokens.
[[nodiscard]] bool isHTTPSHost(const std::string& text) {
  const auto url = platform::URL::parse(text);
  return url && url->scheme() == "https" && KARIsWebHost(text);
}

[[nodiscard]] bool isAPIRoot(const std::string& text) {
  const auto url = platform::URL::parse(text);
  return url && url->scheme() == "https" && !url->host().empty() && !url->user() && !url->query() &&
         !url->fragment() && text.back() == '/';
}

[[nodiscard]] bool isValid(const KARSettings& settings, const Field& field) {
  if (const auto* number = std::get_if<double KARSettings::*>(&field.member)) {
    const double value = settings.**number;
    return std::isfinite(value) && value > 0;
  }
  const std::string& value = settings.*std::get<std::string KARSettings::*>(field.member);
  switch (field.kind) {
    case Kind::Text:
      return !value.empty();
    case Kind::TokenHost:
      return isHTTPSHost(value);
    case Kind::WebHost:
      return KARIsWebHost(value);
    case Kind::APIRoot:
      return isAPIRoot(value);
    case Kind::Seconds:
      break;
  }
  return false;
}

[[nodiscard]] const char* requirement(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "set.";
    case Kind::TokenHost:
      return "an https host (https://host[:port]).";
    case Kind::WebHost:
      return "an https host, or an http host on loopback (http://127.0.0.1[:port]).";
    case Kind::APIRoot:
      return "an https URL without user, query or fragment (https://host[:port]/path/).";
    case Kind::Seconds:
      return "a positive number of seconds.";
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
  const KARServiceManager::Settings service = KARServiceManager::Settings::defaults();
  settings.apiRootURL = service.productionRootURLString;
  settings.canaryAPIRootURL = service.canaryRootURLString;
  settings.maxRetryInterval = service.maxRetryInterval;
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
    const platform::Value& value = found->second;
    if (field.kind == Kind::Seconds) {
      if (!value.isNumber() || value.isBool()) {
        return settingsError(KARSettingsErrorBadFile, std::string("The setting \"") + field.fileKey + "\" in " +
                                                          file.string() + " is not a number.");
      }
      settings.*std::get<double KARSettings::*>(field.member) = value.doubleValue();
      continue;
    }
    if (!value.isString()) {
      return settingsError(KARSettingsErrorBadFile,
                           std::string("The setting \"") + field.fileKey + "\" in " + file.string() + " is not a text.");
    }
    assign(settings, field, value.string());
  }
  if (auto status = settings.validate(); !status.ok()) return status.error();
  return settings;
}

platform::Status KARSettings::validate() const {
  for (const Field& field : kFields) {
    if (!isValid(*this, field)) {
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

KARServiceManager::Settings KARSettings::serviceSettings() const {
  KARServiceManager::Settings settings = KARServiceManager::Settings::defaults();
  settings.productionRootURLString = apiRootURL;
  settings.canaryRootURLString = canaryAPIRootURL;
  settings.maxRetryInterval = maxRetryInterval;
  return settings;
}

void KARSettings::applyIdentityProviderHosts() const {
  PKFIdentityProviderHosts::setHosts(identityAccountsURL, identityAPIURL);
}
