#pragma once
// The fetcher's side of the background-session list (PKFBackgroundSessionList):
// which identifiers are live (a fetcher of this process is registered under
// them), listing and unlisting a fetcher's identifier, and the restore that
// re-creates one fetcher per listed identifier when the package starts.
//
// Threads: any; none of these takes a fetcher's lock for longer than reading
// its identifier, and none is to be called with one held.

#include <memory>
#include <optional>
#include <string>
#include <vector>

class PKFSessionFetcher;

[[nodiscard]] bool PKFSessionFetcherIsLiveSessionIdentifier(const std::string& identifier);
[[nodiscard]] std::optional<std::vector<std::string>> PKFSessionFetcherActivePersistedBackgroundSessions();
// Nothing when the fetcher has no session identifier.
void PKFSessionFetcherAddPersistedBackgroundSession(PKFSessionFetcher& fetcher);
void PKFSessionFetcherRemovePersistedBackgroundSession(PKFSessionFetcher& fetcher);
// For every stored identifier, in order: the fetcher registered under it, or
// a new one made from it, given the file URLs of its metadata (file URLs
// only) and begun with no completion. Identifiers of another form are logged
// ("Unexpected invalid session identifier: %@") and skipped. Run it once,
// when the package starts.
[[nodiscard]] std::vector<std::shared_ptr<PKFSessionFetcher>> PKFSessionFetcherFetchersForBackgroundSessions();
