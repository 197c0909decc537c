/*
 * Walks a chain of redirects with libcurl in place of a real browser. The opener checks the start
 * address, queues the walk and returns success at once, so later failures show only in the log.
 * Each round makes one GET through visit, logs it, and checks the next address before it is
 * contacted.
 */
#include "BrowserStandIn.h"

#include <curl/curl.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/url.h"
#include "platform/log.h"

namespace lumora_host {
namespace {

constexpr int kMaxHops = 6;
constexpr long kTimeoutSeconds = 10;

bool isLoopback(const std::string& text) {
  const auto url = platform::URL::parse(text);
  return url && (url->scheme() == "https" || url->scheme() == "http") &&
         (url->host() == "127.0.0.1" || url->host() == "localhost");
}

// curl takes any count other than the full one as a write error and would fail the transfer;
// without a callback it would print the page to stdout.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// One GET; answers the Location to go on with, or "" at the end of the walk.
std::string visit(const std::string& url, const std::string& caFile, long& status) {
  CURL* curl = curl_easy_init();
  if (!curl) return {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // curl must not follow redirects itself, or a target would be contacted before the caller could
  // check its host.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  // Keeps curl from using signals for timeouts, which is needed because this runs on a queue's
  // thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  std::string next;
  // Stays 0 when the transfer fails, and the log then shows "-> 0".
  status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    // The string belongs to the handle, so it is copied before the cleanup frees it.
    if (location) next = location;
  }
  curl_easy_cleanup(curl);
  return next;
}

}  // namespace

platform::oauth::URLOpener browserStandIn(std::string caFile) {
  return [caFile](const platform::URL& url) -> platform::Status {
    const std::string start = url.absoluteString();
    if (!isLoopback(start)) {
      return platform::Error::withDescription("lumora-host.browser", 1, "the browser stand-in opens loopback pages only");
    }
    // Captures copies, because the opener returns and its URL may be gone before the walk runs.
    platform::DispatchQueue::global()->async([start, caFile] {
      std::string current = start;
      // At most six pages are fetched, which also ends a redirect loop.
      for (int hop = 0; hop < kMaxHops && !current.empty(); ++hop) {
        long status = 0;
        const std::string next = visit(current, caFile, status);
        // Never the query: it carries the authorization code.
        const auto shown = platform::URL::parse(current);
        platform::log::info("lumora-host: browser GET " + (shown ? shown->scheme() + "://" + shown->host() + ":" +
                                                                       std::to_string(shown->port().value_or(0)) +
                                                                       shown->path()
                                                                 : std::string("?")) +
                            " -> " + std::to_string(status));
        if (!next.empty() && !isLoopback(next)) break;
        current = next;
      }
    });
    return {};
  };
}

}  // namespace lumora_host
