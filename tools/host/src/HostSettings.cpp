#include "HostSettings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/foundation/url.h"
#include "platform/oauth/CurlHTTPSender.h"

namespace lumora_host {
namespace {

using Json = nlohmann::json;

platform::ErrorRef settingsError(const std::string& file, const std::string& problem) {
  return platform::Error::withDescription("lumora-host.settings", 1, file + ": " + problem);
}

// A missing key and a value that is not text both read as empty, so callers need to test for
// emptiness only.
std::string text(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "https://host:port" of an endpoint URL; empty when it is no https URL.
std::string originOf(const std::string& endpoint) {
  const auto url = platform::URL::parse(endpoint);
  if (!url || url->scheme() != "https" || url->host().empty()) return {};
  return "https://" + url->host() + (url->port() ? ":" + std::to_string(*url->port()) : "");
}

}  // namespace

platform::Status HostSettings::writeForStandin(const std::string& urlsFile, const std::string& settingsFile) {
  std::ifstream in(urlsFile);
  // A file that cannot be opened reads as empty input, which is no valid JSON, so it ends in the
  // same error.
  const auto urls = nlohmann::json::parse(in, nullptr, false);
  if (urls.is_discarded() || !urls.is_object()) return settingsError(urlsFile, "is not the stand-in's URL file");
  const nlohmann::json settings{
      {"oauthClientID", text(urls, "clientId")},
      {"identityAccountsURL", originOf(text(urls, "authorizationEndpoint"))},
      {"identityAPIURL", originOf(text(urls, "tokenEndpoint"))},
      {"publicWebURL", text(urls, "webHost")},
      {"staffWebURL", text(urls, "webHost")},
      {"apiRootURL", text(urls, "apiRoot")},
      {"caFile", text(urls, "caFile")},
  };
  // Every value in this first set is required. An endpoint that is not https fails here too, since
  // originOf gave an empty string for it.
  for (const auto& [key, value] : settings.items()) {
    if (value.get<std::string>().empty()) return settingsError(urlsFile, "gives no value for " + key);
  }
  // The stand-in's plain-http pages, when it serves them.
  Json withPages = settings;
  // The authorization page decides whether the three browser entries are written at all; the other
  // two may then still be empty.
  if (!text(urls, "authorizationEndpointHttp").empty()) {
    withPages["browserAuthorizationURL"] = text(urls, "authorizationEndpointHttp");
    withPages["browserSignInSuccessURL"] = text(urls, "signInSuccessUrlHttp");
    withPages["browserWebURL"] = text(urls, "webHostHttp");
  }
  // Makes a new file readable by its owner only from the moment it exists; the chmod at the end
  // does the same for a file that was there before. The mask belongs to the whole process, so it
  // is put back right after the open.
  const mode_t old = ::umask(077);
  std::ofstream out(settingsFile, std::ios::trunc);
  ::umask(old);
  out << withPages.dump(2) << '\n';
  // Closing flushes the buffer, so a write that fails late, as on a full disk, is seen by the
  // check below.
  out.close();
  if (!out) return settingsError(settingsFile, "cannot be written");
  ::chmod(settingsFile.c_str(), 0600);
  return {};
}

std::string HostSettings::browserAddress(const std::string& authorizationURL) const {
  if (browserAuthorizationURL.empty()) return authorizationURL;
  const auto query = authorizationURL.find('?');
  return browserAuthorizationURL + (query == std::string::npos ? "" : authorizationURL.substr(query));
}

platform::Result<HostSettings> HostSettings::load(const std::string& file) {
  std::ifstream in(file);
  if (!in) return settingsError(file, "cannot be read");
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return settingsError(file, "is not a JSON object");
  HostSettings settings;
  settings.file = file;
  settings.apiRootURL = text(json, "apiRootURL");
  settings.caFile = text(json, "caFile");
  settings.browserAuthorizationURL = text(json, "browserAuthorizationURL");
  settings.browserSignInSuccessURL = text(json, "browserSignInSuccessURL");
  settings.browserWebURL = text(json, "browserWebURL");
  for (const std::string* page :
       {&settings.browserAuthorizationURL, &settings.browserSignInSuccessURL, &settings.browserWebURL}) {
    const auto url = platform::URL::parse(*page);
    if (!page->empty() && (!url || url->scheme() != "http" || url->host() != "127.0.0.1")) {
      return settingsError(file, "browser pages must be http URLs on 127.0.0.1");
    }
  }
  if (!settings.apiRootURL.empty() && settings.apiRootURL.back() != '/') settings.apiRootURL += '/';
  return settings;
}

// Changes state of the whole process, and setenv must not run while other threads read the
// environment, so this belongs before they start. Existing variables are overwritten; an empty
// setting leaves its variable as it was.
void HostSettings::apply() const {
  setenv("KAR_SETTINGS_FILE", file.c_str(), 1);
  if (!apiRootURL.empty()) {
    setenv("KAR_API_ROOT_URL", apiRootURL.c_str(), 1);
    setenv("KAR_CANARY_API_ROOT_URL", apiRootURL.c_str(), 1);
  }
  if (!browserWebURL.empty()) {
    // A person's browser opens the summary's pages on the plain-http double.
    setenv("KAR_PUBLIC_WEB_URL", browserWebURL.c_str(), 1);
    setenv("KAR_STAFF_WEB_URL", browserWebURL.c_str(), 1);
  }
  if (!caFile.empty()) {
    // The URL sessions check servers against OpenSSL's default store, which
    // this names; the OAuth client's code exchange gets the same CA.
    setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    platform::oauth::CurlHTTPSender::Options options;
    options.caFile = caFile;
    platform::oauth::HTTPSender::setDefaultSender(platform::oauth::CurlHTTPSender::create(options));
  }
}

}  // namespace lumora_host
