#pragma once
// Where the plug-in talks to, for this run of the host program: one JSON
// settings file (keep it 0600; it names no secret, but it is the one place a
// deployment's values live). Keys:
//   "oauthClientID", "identityAccountsURL", "identityAPIURL", "publicWebURL"
//       the plug-in's sign-in settings (read by KARSettings through
//       KAR_SETTINGS_FILE, which apply() sets);
//   "apiRootURL"      the Lumora API root (https, ending in "/"), for staff
//                     accounts too;
//   "staffWebURL"     web host of staff accounts' links (default: publicWebURL);
//   "caFile"          PEM file of the CA to trust for every https connection
//                     instead of the system's (a local stand-in's).
// Call apply() at start, before any thread or connection is made.

#include <string>

#include "platform/result.h"

namespace lumora_host {

struct HostSettings {
  std::string file;
  std::string apiRootURL;
  std::string publicWebURL;
  std::string staffWebURL;
  std::string caFile;

  [[nodiscard]] static platform::Result<HostSettings> load(const std::string& file);
  // Writes the settings file (mode 0600) for a local Lumora stand-in from the
  // URL file it wrote: API root, identity hosts, web host, client ID and CA.
  [[nodiscard]] static platform::Status writeForStandin(const std::string& urlsFile, const std::string& settingsFile);
  void apply() const;
};

}  // namespace lumora_host
