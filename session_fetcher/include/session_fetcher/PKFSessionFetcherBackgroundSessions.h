#pragma once
// The fetcher's side of the background-session list (PKFBackgroundSessionList):
// which identifiers are live (a fetcher of this process is registered under
// them), listing and unlisting a fetcher's identifier, and the restore that
// re-creates one fetcher per listed identifier when the package starts.
// Start-up: the host program calls PKFSessionFetcherRestoreBackgroundSessions
// once (below).
//
// Threads: any; none of these takes a fetcher's lock for longer than reading
// its identifier, and none is to be called with one held.

#include <memory>
#include <optional>
#include <string>
#include <vector>

class PKFSessionFetcher;
class PKFSessionUploadFetcher;

[[nodiscard]] bool PKFSessionFetcherIsLiveSessionIdentifier(const std::string& identifier);
[[nodiscard]] std::optional<std::vector<std::string>> PKFSessionFetcherActivePersistedBackgroundSessions();
// Nothing when the fetcher has no session identifier.
void PKFSessionFetcherAddPersistedBackgroundSession(PKFSessionFetcher& fetcher);
void PKFSessionFetcherRemovePersistedBackgroundSession(PKFSessionFetcher& fetcher);
// For every stored identifier, in order: the fetcher registered under it, or
// a new one made from it, given the file URLs of its metadata (file URLs
// only) and begun with no completion. Identifiers of another form are logged
// ("Unexpected invalid session identifier: %@") and skipped. A re-created
// fetcher whose session holds no task fails with
// PKFSessionFetcherErrorBackgroundFetchFailed one second later on the main
// queue and leaves the list.
[[nodiscard]] std::vector<std::shared_ptr<PKFSessionFetcher>> PKFSessionFetcherFetchersForBackgroundSessions();

struct PKFRestoredBackgroundSessions {
  std::vector<std::shared_ptr<PKFSessionFetcher>> fetchers;
  std::vector<std::shared_ptr<PKFSessionUploadFetcher>> uploadFetchers;
};
// The start-up pick-up of background sessions in progress, in place of a
// load-time hook: the host program calls it once at start-up, on the main
// thread, after installing any PKFBackgroundSessionList defaults factory and
// before its own fetches. Runs PKFSessionFetcherFetchersForBackgroundSessions,
// then PKFSessionUploadFetcher::uploadFetchersForBackgroundSessions (which
// rebuilds an upload around each re-created chunk request), and answers both.
// Once per process: later (or concurrent) calls wait for the first to end and
// answer nothing. The fetchers live on without the answer (their sessions
// hold them) and report to nobody unless a client takes them up.
PKFRestoredBackgroundSessions PKFSessionFetcherRestoreBackgroundSessions();
