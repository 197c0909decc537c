/*
 * Keeps the stored list of background session identifiers in step with fetchers, and turns stored
 * identifiers back into fetchers. An identifier counts as live while a fetcher is registered for
 * it, and that test is handed to the list with each query or change. Restoring reuses registered
 * fetchers and builds and begins the others.
 */
#include "session_fetcher/PKFSessionFetcherBackgroundSessions.h"

#include <mutex>

#include "platform/log.h"
#include "session_fetcher/PKFBackgroundSessionList.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"

bool PKFSessionFetcherIsLiveSessionIdentifier(const std::string& identifier) {
  return PKFSessionFetcher::fetcherForSessionIdentifier(identifier) != nullptr;
}

std::optional<std::vector<std::string>> PKFSessionFetcherActivePersistedBackgroundSessions() {
  return PKFBackgroundSessionList::activePersistedBackgroundSessions(PKFSessionFetcherIsLiveSessionIdentifier);
}

void PKFSessionFetcherAddPersistedBackgroundSession(PKFSessionFetcher& fetcher) {
  if (auto identifier = fetcher.sessionIdentifier()) {
    PKFBackgroundSessionList::addIdentifier(*identifier, PKFSessionFetcherIsLiveSessionIdentifier);
  }
}

void PKFSessionFetcherRemovePersistedBackgroundSession(PKFSessionFetcher& fetcher) {
  if (auto identifier = fetcher.sessionIdentifier()) {
    PKFBackgroundSessionList::removeIdentifier(*identifier, PKFSessionFetcherIsLiveSessionIdentifier);
  }
}

std::vector<std::shared_ptr<PKFSessionFetcher>> PKFSessionFetcherFetchersForBackgroundSessions() {
  std::vector<std::shared_ptr<PKFSessionFetcher>> fetchers;
  for (const std::string& identifier : PKFBackgroundSessionList::storedIdentifiers()) {
    // A registered fetcher is returned as it stands and is not begun a second time.
    if (auto registered = PKFSessionFetcher::fetcherForSessionIdentifier(identifier)) {
      fetchers.push_back(std::move(registered));
      continue;
    }
    auto fetcher = PKFSessionFetcher::fetcherWithSessionIdentifier(identifier);
    if (!fetcher) {
      platform::log::warning("Unexpected invalid session identifier: " + identifier);
      continue;
    }
    // With an identifier and no request, beginning rejoins the existing session instead of
    // creating a task.
    fetcher->beginFetchWithCompletionHandler(nullptr);
    fetchers.push_back(std::move(fetcher));
  }
  return fetchers;
}

PKFRestoredBackgroundSessions PKFSessionFetcherRestoreBackgroundSessions() {
  // The first call does the restore and concurrent callers wait for it; later calls return empty
  // lists. If the restore throws, the flag stays unset and the next call tries again.
  static std::once_flag once;
  PKFRestoredBackgroundSessions restored;
  std::call_once(once, [&restored] {
    // Plain fetchers first: the upload restore adopts the chunk requests among them.
    restored.fetchers = PKFSessionFetcherFetchersForBackgroundSessions();
    restored.uploadFetchers = PKFSessionUploadFetcher::uploadFetchersForBackgroundSessions();
  });
  return restored;
}
