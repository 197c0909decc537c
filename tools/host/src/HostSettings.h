#pragma once
// Where the plug-in talks to, for this run of the host program: one JSON
// settings file (keep it 0600; it names no secret, but it is the one place a
// deployment's values live). Keys:
//   "oauthClientID", "identityAccountsURL", "identityAPIURL", "publicWebURL",
//   "staffWebURL"
//       the plug-in's settings (read by KARSettings through
//       KAR_SETTINGS_FILE, which apply() sets);
//   "apiRootURL"      the Lumora API root (https, ending in "/"), for staff
//                     accounts too;
//   "caFile"          PEM file of the CA to trust for every https connection
//                     instead of the system's (a local stand-in's);
//   "browserAuthorizationURL", "browserSignInSuccessURL", "browserWebURL"
//                     plain-http doubles of the identity provider's
//                     authorization page, the sign-in success page and the web
//                     host, on loopback only, for a person's browser that does
//                     not trust a local CA (no token ever travels there);
//                     the web double also becomes both web hosts of the
//                     plug-in's settings (KAR_PUBLIC_WEB_URL, KAR_STAFF_WEB_URL).
// Call apply() at start, before any thread or connection is made.

#include <string>

#include "platform/result.h"

namespace lumora_host {

struct HostSettings {
  std::string file;
  std::string apiRootURL;
  std::string caFile;
  std::string browserAuthorizationURL;
  std::string browserSignInSuccessURL;
  std::string browserWebURL;

  [[nodiscard]] static platform::Result<HostSettings> load(const std::string& file);
  // Writes the settings file (mode 0600) for a local Lumora stand-in from the
  // URL file it wrote: API root, identity hosts, web host, client ID and CA.
  [[nodiscard]] static platform::Status writeForStandin(const std::string& urlsFile, const std::string& settingsFile);
  void apply() const;
  // The authorization page's address on browserAuthorizationURL (same query),
  // or the address itself when there is no such double.
  [[nodiscard]] std::string browserAddress(const std::string& authorizationURL) const;
};

}  // namespace lumora_host
