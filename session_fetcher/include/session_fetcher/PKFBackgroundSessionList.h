#pragma once
// The list of background sessions in progress: an array of identifiers under
// kPKFSessionFetcherPersistedDestinationKey in the fetcher's user defaults,
// read again when the fetcher package starts.
//
// The defaults object is chosen once per process: the object the factory
// returns when one was installed (PKFSessionFetcherUserDefaultsFactory's
// role; install it before the first use), else the host application's
// standard user defaults.
//
// Threads: any. Every read-change-write of the list runs under one
// process-wide lock, so fetchers that start and finish at once lose no entry.
// `isLive` is called under that lock and must not use the list.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/UserDefaults.h"

class PKFBackgroundSessionList {
 public:
  using UserDefaultsFactory = std::function<std::shared_ptr<platform::UserDefaults>()>;
  // True while a fetcher of this process holds the identifier.
  using IsLive = std::function<bool(const std::string& identifier)>;

  // Ignored (with a log line) once the defaults object has been chosen.
  static void setUserDefaultsFactory(UserDefaultsFactory factory);
  [[nodiscard]] static std::shared_ptr<platform::UserDefaults> fetcherUserDefaults();

  // Every stored identifier, in stored order (restore takes them all).
  [[nodiscard]] static std::vector<std::string> storedIdentifiers();
  // The stored identifiers that are live; none when there are none.
  [[nodiscard]] static std::optional<std::vector<std::string>> activePersistedBackgroundSessions(const IsLive& isLive);
  // Stores the live identifiers followed by this one, unless it is among
  // them, and synchronizes (dropping identifiers of fetchers that are gone).
  static void addIdentifier(const std::string& identifier, const IsLive& isLive);
  // Stores the live identifiers without this one (the key removed when none
  // is left) and synchronizes; nothing when it is not among them.
  static void removeIdentifier(const std::string& identifier, const IsLive& isLive);
};
