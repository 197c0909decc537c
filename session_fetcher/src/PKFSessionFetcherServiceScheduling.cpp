// Fetcher service: per-host admission, promotion of waiting fetchers by
// priority, stop-all, and the wait for all fetchers.

#include <algorithm>
#include <chrono>

#include "platform/dispatch/RunLoop.h"
#include "platform/log.h"
#include "session_fetcher/PKFSessionFetcherService.h"
#include "session_fetcher/PKFSessionFetcherSessionDelegateDispatcher.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

namespace {

using FetcherList = std::vector<std::shared_ptr<PKFSessionFetcher>>;

bool contains(const FetcherList& list, const std::shared_ptr<PKFSessionFetcher>& fetcher) {
  return std::find(list.begin(), list.end(), fetcher) != list.end();
}

// Erases every entry equal to the fetcher, so a list holding it twice ends with none. An emptied
// list stays in the table under its host; callers drop it.
void removeFrom(PKFSessionFetcherService::FetchersByHost& table, const std::string& host,
                const std::shared_ptr<PKFSessionFetcher>& fetcher) {
  auto found = table.find(host);
  if (found == table.end()) return;
  auto& list = found->second;
  list.erase(std::remove(list.begin(), list.end(), fetcher), list.end());
}

// Takes no lock itself; issuedFetchers calls it while holding lock_, since it walks the live
// tables.
std::string listText(const PKFSessionFetcherService::FetchersByHost& table) {
  std::string text = "{";
  for (const auto& [host, list] : table) {
    text += " " + host + ": [";
    for (const auto& fetcher : list) text += " " + fetcher->description();
    text += " ]";
  }
  return text + " }";
}

}  // namespace

// A null list stands for a host with no running entry and counts as zero. Fetchers on a background
// session are left out, so they use up no place under the per-host limit: three running, two of
// them background, count as 1.
std::size_t PKFSessionFetcherService::numberOfNonBackgroundSessionFetchers(const FetcherList* fetchers) {
  if (!fetchers) return 0;
  return static_cast<std::size_t>(std::count_if(fetchers->begin(), fetchers->end(),
                                                [](const auto& f) { return !f->isUsingBackgroundSession(); }));
}

// Hands the URL back as well, so the caller can tell a missing URL from one without a host. A file
// URL with an empty host is filed under "localhost"; other hostless URLs give nullopt.
std::optional<std::string> PKFSessionFetcherService::hostKeyForFetcher(const std::shared_ptr<PKFSessionFetcher>& fetcher,
                                                                       std::optional<platform::URL>* url) {
  auto request = fetcher->request();
  if (request) *url = request->url();
  if (!*url) return std::nullopt;
  std::string host = (*url)->host();
  if (host.empty() && (*url)->isFileURL()) host = "localhost";
  if (host.empty()) return std::nullopt;
  return host;
}

// True lets the caller begin now. False means the fetcher was queued in delayedFetchersByHost_,
// from which fetcherDidStop or setMaxRunningFetchersPerHost can later promote it.
bool PKFSessionFetcherService::fetcherShouldBeginFetching(const std::shared_ptr<PKFSessionFetcher>& fetcher) {
  std::optional<platform::URL> url;
  const auto host = hostKeyForFetcher(fetcher, &url);
  if (!host) {
    // A data URL is expected to have no host, so it passes without a warning. Hostless fetchers
    // enter neither table and no limit applies to them.
    if (!url || url->scheme() != "data") platform::log::warning(fetcher->description() + " lacks host");
    return true;
  }
  bool mayRun;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::fetcherShouldBeginFetching");
    auto running = runningFetchersByHost_.find(*host);
    const FetcherList* runningList = running == runningFetchersByHost_.end() ? nullptr : &running->second;
    // Filing it again would list it twice and make it take two places under the limit.
    if (runningList && contains(*runningList, fetcher)) {
      platform::log::warning(fetcher->description() + " was already running");
      return true;
    }
    const std::uint64_t limit = maxRunningFetchersPerHost_;
    // A limit of 0 means no limit. With a limit of 2, one foreground and two background fetchers
    // running count as 1, so another may run; with two in the foreground, a third is queued. The
    // count and the push share one hold of the lock, so two threads cannot both take the last
    // place.
    mayRun = fetcher->isUsingBackgroundSession() || limit == 0 ||
             numberOfNonBackgroundSessionFetchers(runningList) < limit;
    (mayRun ? runningFetchersByHost_ : delayedFetchersByHost_)[*host].push_back(fetcher);
  }
  // Set for queued fetchers too, because fetcherDidStop finds the lists by this host and returns
  // early without it.
  fetcher->setServiceHost(*host);
  return mayRun;
}

// Moves waiting fetchers of one host to the running list while there is room, and returns them.
// The caller must hold lock_, and begins the returned fetchers once it has released it.
FetcherList PKFSessionFetcherService::promoteDelayedFetchersLocked(const std::string& host) {
  PKFSessionCheckSynchronized(this, "promoteDelayedFetchers");
  FetcherList toStart;
  auto delayed = delayedFetchersByHost_.find(host);
  if (delayed == delayedFetchersByHost_.end()) return toStart;
  FetcherList& waiting = delayed->second;
  // This lookup creates an empty list if the host has none; it is erased below if nothing was
  // promoted.
  FetcherList& running = runningFetchersByHost_[host];
  const std::uint64_t limit = maxRunningFetchersPerHost_;
  // Counted afresh each round, as each foreground pick fills a place. With a limit of 3, one
  // running and four waiting in the foreground, two are promoted and two stay.
  while (!waiting.empty() && (limit == 0 || numberOfNonBackgroundSessionFetchers(&running) < limit)) {
    // The smallest priority; equal priorities in queue order.
    auto pick = waiting.begin();
    std::int64_t best = (*pick)->servicePriority();
    for (auto it = waiting.begin() + 1; it != waiting.end(); ++it) {
      const std::int64_t priority = (*it)->servicePriority();
      // The strict comparison keeps the earliest of equals: waiting priorities 1, 0, 0 pick the
      // second entry.
      if (priority < best) {
        best = priority;
        pick = it;
      }
    }
    running.push_back(*pick);
    toStart.push_back(*pick);
    // Must come after both pushes, since erasing invalidates pick.
    waiting.erase(pick);
  }
  if (waiting.empty()) delayedFetchersByHost_.erase(delayed);
  if (running.empty()) runningFetchersByHost_.erase(host);
  return toStart;
}

// Takes a stopped fetcher out of the tables and gives its place to waiting ones of the same host.
// A fetcher with no service host was never filed, or has already been handled, and is ignored.
void PKFSessionFetcherService::fetcherDidStop(const std::shared_ptr<PKFSessionFetcher>& fetcher) {
  const auto host = fetcher->serviceHost();
  if (!host) return;
  // Done before lock_ is taken, so this method does not hold the service's lock while taking the
  // dispatcher's.
  if (auto dispatcher = delegateDispatcherForFetcher(fetcher)) dispatcher->removeFetcher(fetcher);
  FetcherList toStart;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::fetcherDidStop");
    // The list exists only while waitForCompletionOfAllFetchersWithTimeout is running.
    if (stoppedFetchersToWaitFor_) stoppedFetchersToWaitFor_->push_back(fetcher);
    removeFrom(runningFetchersByHost_, *host, fetcher);
    // A fetcher may be stopped while still queued, so both tables are searched.
    removeFrom(delayedFetchersByHost_, *host, fetcher);
    toStart = promoteDelayedFetchersLocked(*host);
    // Promotion returns early when nothing waits for the host, which leaves the list emptied by
    // removeFrom to be dropped here.
    if (auto running = runningFetchersByHost_.find(*host);
        running != runningFetchersByHost_.end() && running->second.empty()) {
      runningFetchersByHost_.erase(running);
    }
  }
  // Begun with lock_ released, as beginning a fetch runs fetcher code.
  for (const auto& next : toStart) next->beginFetchMayDelay(false, true);
  fetcher->setServiceHost(std::nullopt);
}

// Lowering the limit stops nothing that runs; it only holds back promotion until enough fetchers
// have finished.
void PKFSessionFetcherService::setMaxRunningFetchersPerHost(std::uint64_t limit) {
  std::vector<FetcherList> toStart;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::setMaxRunningFetchersPerHost");
    maxRunningFetchersPerHost_ = limit;
    // A higher limit, or none, frees places for the fetchers waiting now.
    std::vector<std::string> hosts;
    // The hosts are copied first because promotion erases drained entries from the very map being
    // walked.
    for (const auto& [host, list] : delayedFetchersByHost_) hosts.push_back(host);
    for (const auto& host : hosts) toStart.push_back(promoteDelayedFetchersLocked(host));
  }
  for (const auto& list : toStart) {
    for (const auto& next : list) next->beginFetchMayDelay(false, true);
  }
}

bool PKFSessionFetcherService::isDelayingFetcher(const std::shared_ptr<PKFSessionFetcher>& fetcher) {
  std::optional<platform::URL> url;
  const auto host = hostKeyForFetcher(fetcher, &url);
  if (!host) return false;
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::isDelayingFetcher");
  auto delayed = delayedFetchersByHost_.find(*host);
  return delayed != delayedFetchersByHost_.end() && contains(delayed->second, fetcher);
}

// Both tables are emptied under the lock before any fetcher is stopped. A fetcherDidStop call made
// during the loop then finds nobody waiting from before, so stopping one fetcher does not start
// the next. The local tables also keep the fetchers alive meanwhile.
void PKFSessionFetcherService::stopAllFetchers() {
  FetchersByHost delayed;
  FetchersByHost running;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::stopAllFetchers");
    stoppedAllFetchersDate_ = timeSource_->now();
    delayed.swap(delayedFetchersByHost_);
    running.swap(runningFetchersByHost_);
  }
  for (const auto* table : {&delayed, &running}) {
    for (const auto& [host, list] : *table) {
      for (const auto& fetcher : list) fetcher->stopFetching();
    }
  }
}

std::size_t PKFSessionFetcherService::numberOfRunningFetchers() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::numberOfRunningFetchers");
  std::size_t count = 0;
  for (const auto& [host, list] : runningFetchersByHost_) count += list.size();
  return count;
}

std::size_t PKFSessionFetcherService::numberOfDelayedFetchers() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::numberOfDelayedFetchers");
  std::size_t count = 0;
  for (const auto& [host, list] : delayedFetchersByHost_) count += list.size();
  return count;
}

std::size_t PKFSessionFetcherService::numberOfFetchers() { return numberOfRunningFetchers() + numberOfDelayedFetchers(); }

// Running fetchers come first, then delayed ones. Gives nullopt, not an empty list, when there are
// none.
std::optional<FetcherList> PKFSessionFetcherService::issuedFetchers() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::issuedFetchers");
  FetcherList all;
  bool duplicate = false;
  for (const auto* table : {&runningFetchersByHost_, &delayedFetchersByHost_}) {
    for (const auto& [host, list] : *table) {
      for (const auto& fetcher : list) {
        duplicate = duplicate || contains(all, fetcher);
        all.push_back(fetcher);
      }
    }
  }
  if (duplicate) {
    platform::log::warning("Fetcher appears multiple times\n running: " + listText(runningFetchersByHost_) +
                           "\n delayed: " + listText(delayedFetchersByHost_));
  }
  if (all.empty()) return std::nullopt;
  return all;
}

// Matches the whole absolute string exactly, so URLs differing only in their query do not match. A
// URL without a host gives nullopt at once.
std::optional<FetcherList> PKFSessionFetcherService::issuedFetchersWithRequestURL(const platform::URL& url) {
  if (url.host().empty()) return std::nullopt;
  auto all = issuedFetchers();
  if (!all) return std::nullopt;
  const std::string wanted = url.absoluteString();
  FetcherList matching;
  for (const auto& fetcher : *all) {
    auto request = fetcher->request();
    if (request && request->url() && request->url()->absoluteString() == wanted) matching.push_back(fetcher);
  }
  if (matching.empty()) return std::nullopt;
  return matching;
}

// Returns a copy made under the lock; changing it does not affect the service, but it keeps its
// fetchers alive.
PKFSessionFetcherService::FetchersByHost PKFSessionFetcherService::runningFetchersByHost() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::runningFetchersByHost");
  return runningFetchersByHost_;
}

PKFSessionFetcherService::FetchersByHost PKFSessionFetcherService::delayedFetchersByHost() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionFetcherService::delayedFetchersByHost");
  return delayedFetchersByHost_;
}

// Returns true once no fetcher is running or delayed and the list of stopped ones is drained,
// false if the time ran out first.
bool PKFSessionFetcherService::waitForCompletionOfAllFetchersWithTimeout(double timeoutSeconds) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  {
    platform::RecursiveLock::Guard guard(lock_, this,
                                         "PKFSessionFetcherService::waitForCompletionOfAllFetchersWithTimeout");
    // From here on fetcherDidStop records each fetcher it handles, so those that leave the tables
    // during the wait are still waited for.
    stoppedFetchersToWaitFor_.emplace();
  }
  bool timedOut = false;
  while (true) {
    std::shared_ptr<PKFSessionFetcher> next;
    bool listed;
    {
      platform::RecursiveLock::Guard guard(lock_, this,
                                           "PKFSessionFetcherService::waitForCompletionOfAllFetchersWithTimeout");
      listed = !stoppedFetchersToWaitFor_->empty();
      if (listed) {
        next = stoppedFetchersToWaitFor_->front();
        stoppedFetchersToWaitFor_->erase(stoppedFetchersToWaitFor_->begin());
      }
    }
    // Tested before the deadline, so a timeout of 0 with nothing outstanding still returns true.
    if (!listed && numberOfFetchers() == 0) break;
    if (std::chrono::steady_clock::now() > giveUp) {
      timedOut = true;
      break;
    }
    // Waits with lock_ released, so other threads can still start and stop fetchers.
    if (next) (void)next->waitForCompletionWithTimeout(0.01);
    // Runs this thread's loop briefly so that work queued on it, which fetchers may need in order
    // to finish, is not blocked by the wait.
    platform::RunLoop::runCurrentFor(0.001);
  }
  platform::RecursiveLock::Guard guard(lock_, this,
                                       "PKFSessionFetcherService::waitForCompletionOfAllFetchersWithTimeout");
  stoppedFetchersToWaitFor_.reset();
  return !timedOut;
}
