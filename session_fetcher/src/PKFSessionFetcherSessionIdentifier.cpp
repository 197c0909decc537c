// A fetcher's background-session identifier: making it with the fetch's
// metadata, adopting one for a re-created fetcher, the client's user info
// carried in it, and the fetcher's entry in the list of sessions in progress.

#include "platform/foundation/uuid.h"
#include "platform/log.h"
#include "session_fetcher/PKFBackgroundSessionList.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "session_fetcher/PKFSessionFetcherBackgroundSessions.h"
#include "session_fetcher/PKFSessionIdentifier.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

// Keeps three fields in step under one lock: the identifier string, the UUID inside it and the
// client's user info. A new identifier packs the user info, the caller's metadata and the two file
// URLs into the string; an adopted one is read the other way, and its metadata refills the UUID,
// the file URLs and, when first asked for, the user info. User info and file URLs must be set
// before the identifier is made, as later changes do not reach the string. The session list calls
// at the end only forward to shared functions.
std::string PKFSessionFetcher::createSessionIdentifierWithMetadata(const std::optional<platform::Dictionary>& metadata) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::createSessionIdentifierWithMetadata");
  if (sessionIdentifier_) platform::log::warning("Session identifier already created");
  sessionIdentifierUUID_ = platform::makeUUIDString();
  auto merged = PKFSessionIdentifierMergeMetadata(sessionUserInfo_, metadata,
                                                  PKFSessionIdentifierDefaultMetadata(destinationFileURL_, bodyFileURL_));
  sessionIdentifier_ = PKFSessionIdentifierMake(*sessionIdentifierUUID_, merged);
  didCreateSessionIdentifier_ = true;
  return *sessionIdentifier_;
}

// The warnings do not stop the assignment. A null identifier clears the identifier and the UUID,
// and the fetcher is still switched to a background session that it does not share.
void PKFSessionFetcher::setSessionIdentifier(const std::optional<std::string>& identifier) {
  if (!identifier) platform::log::warning("Invalid session identifier");
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setSessionIdentifier");
  if (session_) platform::log::warning("Unable to set session identifier after session created");
  sessionIdentifier_ = identifier;
  // Also for an identifier without metadata, which the scan below leaves alone.
  sessionIdentifierUUID_ = identifier ? PKFSessionIdentifierUUID(*identifier) : std::nullopt;
  usingBackgroundSession_ = true;
  canShareSession_ = false;
  // Comes last because it reads the metadata out of sessionIdentifier_; run earlier, it would scan
  // the previous identifier.
  restoreDefaultStateForSessionIdentifierMetadata();
}

std::optional<platform::Dictionary> PKFSessionFetcher::sessionUserInfo() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::sessionUserInfo");
  // A re-created fetcher gets its user info from the identifier's metadata at the first read, and
  // the result is kept. A null result is not kept, so the next call scans again.
  if (!sessionUserInfo_) sessionUserInfo_ = PKFSessionUserInfoFromMetadata(sessionIdentifierMetadataUnsynchronized());
  return sessionUserInfo_;
}

void PKFSessionFetcher::setSessionUserInfo(std::optional<platform::Dictionary> userInfo) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::setSessionUserInfo");
  // The value is stored all the same, but the existing identifier string is not rebuilt with it.
  if (sessionIdentifier_) platform::log::warning("Too late to assign userInfo");
  sessionUserInfo_ = std::move(userInfo);
}

std::optional<platform::Dictionary> PKFSessionFetcher::sessionIdentifierMetadata() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcher::sessionIdentifierMetadata");
  return sessionIdentifierMetadataUnsynchronized();
}

// The caller must hold lock_; the check only logs. Besides returning the metadata, a successful
// scan also overwrites sessionIdentifierUUID_.
std::optional<platform::Dictionary> PKFSessionFetcher::sessionIdentifierMetadataUnsynchronized() {
  PKFSessionCheckSynchronized(this, "sessionIdentifierMetadataUnsynchronized");
  if (!sessionIdentifier_) return std::nullopt;
  auto parts = PKFSessionIdentifierScan(*sessionIdentifier_);
  // An identifier without metadata keeps the UUID the fetcher has.
  if (!parts) return std::nullopt;
  sessionIdentifierUUID_ = parts->uuid;
  return parts->metadata;
}

void PKFSessionFetcher::restoreDefaultStateForSessionIdentifierMetadata() {
  PKFSessionCheckSynchronized(this, "restoreDefaultStateForSessionIdentifierMetadata");
  // Set directly: the setters would warn of a change after the identifier exists.
  const auto urls = PKFSessionIdentifierFileURLsFromMetadata(sessionIdentifierMetadataUnsynchronized());
  // A URL that the metadata lacks leaves the fetcher's current one as it is.
  if (urls.destinationFileURL) destinationFileURL_ = urls.destinationFileURL;
  if (urls.bodyFileURL) bodyFileURL_ = urls.bodyFileURL;
}

void PKFSessionFetcher::addPersistedBackgroundSessionToDefaults() { PKFSessionFetcherAddPersistedBackgroundSession(*this); }

void PKFSessionFetcher::removePersistedBackgroundSessionFromDefaults() {
  PKFSessionFetcherRemovePersistedBackgroundSession(*this);
}

std::shared_ptr<platform::UserDefaults> PKFSessionFetcher::fetcherUserDefaults() {
  return PKFBackgroundSessionList::fetcherUserDefaults();
}

std::optional<std::vector<std::string>> PKFSessionFetcher::activePersistedBackgroundSessions() {
  return PKFSessionFetcherActivePersistedBackgroundSessions();
}

std::vector<std::shared_ptr<PKFSessionFetcher>> PKFSessionFetcher::fetchersForBackgroundSessions() {
  return PKFSessionFetcherFetchersForBackgroundSessions();
}
