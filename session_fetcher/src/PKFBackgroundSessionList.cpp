/*
 * Keeps a list of background session identifiers in user defaults. Each public call takes one
 * process-wide mutex and then works through the helpers ending in Locked, which expect it to be
 * held already. An edit reads the stored list, drops identifiers the caller's predicate rejects,
 * makes its change and writes the result back. The defaults object is chosen on first use and then
 * kept, so a factory has to be installed before that.
 */
#include "session_fetcher/PKFBackgroundSessionList.h"

#include <algorithm>
#include <mutex>

#include "platform/log.h"
#include "session_fetcher/PKFSessionFetcherConstants.h"

namespace {

struct State {
  std::mutex mutex;  // the factory, the chosen object, and each read-change-write
  PKFBackgroundSessionList::UserDefaultsFactory factory;
  std::shared_ptr<platform::UserDefaults> defaults;
};

State& state() {
  static auto* s = new State;  // lives past static destruction: fetchers may finish late
  return *s;
}

std::shared_ptr<platform::UserDefaults> defaultsLocked(State& s) {
  if (!s.defaults) s.defaults = s.factory ? s.factory() : platform::UserDefaults::standard();
  return s.defaults;
}

// Entries that are not strings are skipped, and a missing key reads as an empty list.
std::vector<std::string> storedLocked(State& s) {
  std::vector<std::string> identifiers;
  if (auto array = defaultsLocked(s)->arrayForKey(kPKFSessionFetcherPersistedDestinationKey)) {
    for (const auto& entry : *array) {
      if (entry.isString()) identifiers.push_back(entry.string());
    }
  }
  return identifiers;
}

// The predicate runs while the mutex is held. The mutex is not recursive, so isLive must not call
// back into this class.
std::vector<std::string> activeLocked(State& s, const PKFBackgroundSessionList::IsLive& isLive) {
  std::vector<std::string> active;
  for (auto& identifier : storedLocked(s)) {
    if (isLive(identifier)) active.push_back(std::move(identifier));
  }
  return active;
}

void storeLocked(State& s, const std::vector<std::string>& identifiers) {
  auto defaults = defaultsLocked(s);
  // An empty list is stored as no key at all, which storedLocked reads back as empty.
  if (identifiers.empty()) {
    defaults->removeValueForKey(kPKFSessionFetcherPersistedDestinationKey);
  } else {
    platform::Array array(identifiers.begin(), identifiers.end());
    defaults->setValue(platform::Value(std::move(array)), kPKFSessionFetcherPersistedDestinationKey);
  }
  if (auto status = defaults->synchronize(); !status.ok()) {
    platform::log::warning("Background session list not saved: " + status.error()->description());
  }
}

}  // namespace

void PKFBackgroundSessionList::setUserDefaultsFactory(UserDefaultsFactory factory) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  // Once an object has been handed out, a new factory could no longer affect it.
  if (s.defaults) {
    platform::log::warning("Fetcher user defaults already chosen; factory ignored");
    return;
  }
  s.factory = std::move(factory);
}

std::shared_ptr<platform::UserDefaults> PKFBackgroundSessionList::fetcherUserDefaults() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  return defaultsLocked(s);
}

std::vector<std::string> PKFBackgroundSessionList::storedIdentifiers() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  return storedLocked(s);
}

// Filters only the returned copy; rejected identifiers stay in the defaults until an edit writes
// the list.
std::optional<std::vector<std::string>> PKFBackgroundSessionList::activePersistedBackgroundSessions(
    const IsLive& isLive) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto active = activeLocked(s, isLive);
  if (active.empty()) return std::nullopt;
  return active;
}

void PKFBackgroundSessionList::addIdentifier(const std::string& identifier, const IsLive& isLive) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto active = activeLocked(s, isLive);
  // A duplicate returns before the write, so the stored list is left untouched, rejected entries
  // included.
  if (std::find(active.begin(), active.end(), identifier) != active.end()) return;
  active.push_back(identifier);
  storeLocked(s, active);
}

void PKFBackgroundSessionList::removeIdentifier(const std::string& identifier, const IsLive& isLive) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto active = activeLocked(s, isLive);
  auto found = std::find(active.begin(), active.end(), identifier);
  // An identifier that is unknown or already filtered out causes no write.
  if (found == active.end()) return;
  active.erase(found);
  storeLocked(s, active);
}
