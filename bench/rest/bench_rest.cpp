// Query throughput of the REST client (query -> URL -> fetcher -> parse
// queue -> records -> completion on the main queue) against a plain libcurl
// multi loop that sends the same GETs and parses the same bodies with
// nlohmann-json: 1,000 requests for a one-page list of 100 files, 10 at a
// time, to a loopback server.
//
// Prints: rest_queries_per_s_ours, rest_queries_per_s_plain and
//         rest_queries_per_s_ratio <ours/plain>, medians of paired rounds with
//         their spread; the ratio also as a figure of the table (no goal).

#include <curl/curl.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CobrinLumora/BNXCobrinLumoraQuery.h"
#include "CobrinLumora/BNXCobrinLumoraService.h"
#include "bench/Figure.h"
#include "bench/PlainCurl.h"
#include "platform/dispatch/RunLoop.h"
#include "test_support/LoopbackServer.h"

namespace {

// One round reads 1000 * 100 = 100000 files on each side, and both sides keep the same number of
// requests in flight.
constexpr int kQueries = 1000;
constexpr int kInFlight = 10;
constexpr int kRounds = 5;
constexpr int kItems = 100;

// Every item carries a name, because both sides count a file by its name.
std::string filesPage() {
  std::string body = "{\"files\":[";
  for (int i = 0; i < kItems; ++i) {
    if (i) body += ",";
    body += "{\"name\":\"projects/p1/files/f" + std::to_string(i) + "\",\"displayName\":\"Artboard " +
            std::to_string(i) + "\",\"parentName\":\"projects/p1/files/c1\",\"isFolder\":false,\"rank\":" +
            std::to_string(i) + ",\"sourceType\":\"KARVO\",\"contentUrl\":\"https://storage.test/f" +
            std::to_string(i) + ".png\",\"isDraft\":false}";
  }
  return body + "]}";
}

// Returns the number of files read (a check that the work was done).
long runOurs(const std::shared_ptr<BNXCobrinLumoraService>& service) {
  // The callbacks hold these counters by reference, so this frame must outlive them; runUntil
  // keeps it in place until the last query has finished. Completions run on the main queue, which
  // this thread services, so no lock is needed.
  int started = 0;
  int finished = 0;
  long files = 0;
  // A std::function rather than a plain lambda, so that the completion inside can call it by name
  // to start the next query.
  std::function<void()> startOne = [&] {
    ++started;
    auto query = BNXCobrinLumoraQuery_ProjectsFilesList::queryWithName("projects/p1");
    query->setPageSize(kItems);
    service->executeQuery(query, [&](const auto&, const std::shared_ptr<BNXObject>& object, const auto& error) {
      ++finished;
      // The cast gives null for a missing object or another class. Such a query still counts as
      // finished, so the round can end, but its files are missing from the sum and the round fails
      // the check in main.
      if (auto list = std::dynamic_pointer_cast<BNXCobrinLumora_ListFilesResponse>(object); list && !error) {
        // A response without a list yields an empty vector and adds nothing.
        for (const auto& file : list->files().value_or(std::vector<std::shared_ptr<BNXCobrinLumora_File>>{})) {
          if (file->name()) ++files;
        }
      }
      // Each completion starts at most one query, which keeps the window at 10: ten are started by
      // the loop below and the other 990 from here.
      if (started < kQueries) startOne();
    });
  };
  for (int i = 0; i < kInFlight; ++i) startOne();
  platform::RunLoop::main().runUntil([&] { return finished == kQueries; }, 120);
  return files;
}

// libcurl may deliver a body in several pieces, so each is appended. Returning any other number
// than the bytes received would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

long runPlain(const std::string& url) {
  CURLM* multi = curl_multi_init();
  struct Slot {
    CURL* easy = nullptr;
    std::string body;
  };
  // Sized once and never grown: libcurl keeps pointers to each slot and its body, and a
  // reallocation would leave them dangling.
  std::vector<Slot> slots(kInFlight);
  int started = 0;
  int finished = 0;
  long files = 0;
  auto start = [&](Slot& slot) {
    // Slots are reused; without this the next body would be appended to the last one and the text
    // would no longer parse.
    slot.body.clear();
    curl_easy_setopt(slot.easy, CURLOPT_URL, url.c_str());
    curl_multi_add_handle(multi, slot.easy);
    ++started;
  };
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json");
  for (auto& slot : slots) {
    slot.easy = curl_easy_init();
    curl_easy_setopt(slot.easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(slot.easy, CURLOPT_WRITEDATA, &slot.body);
    // Options stay set on a handle from one transfer to the next, so they are set once here. The
    // header list is not copied and must live until the transfers are over.
    curl_easy_setopt(slot.easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, &slot);
    start(slot);
  }
  while (finished < kQueries) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Slot* slot = nullptr;
      // Gets back the slot stored as the handle's private pointer, which tells whose body is
      // complete.
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
      // The message is no longer valid after this call, so the slot is fetched first. The handle
      // must also leave the multi before start can add it again.
      curl_multi_remove_handle(multi, message->easy_handle);
      ++finished;
      // The last argument, false, makes a malformed body come back as discarded instead of
      // throwing; it then adds no files.
      auto json = nlohmann::json::parse(slot->body, nullptr, false);
      if (!json.is_discarded()) {
        for (const auto& file : json["files"]) {
          if (file.contains("name")) ++files;
        }
      }
      if (started < kQueries) start(*slot);
    }
    // Sleeps until a socket is ready or the time is up, rather than spinning on perform.
    curl_multi_poll(multi, nullptr, 0, bench::kPollMilliseconds, nullptr);
  }
  // By now every handle has been removed from the multi, so the handles can go first, then the
  // headers they used and the multi last.
  for (auto& slot : slots) curl_easy_cleanup(slot.easy);
  curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
  return files;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  test_support::ServerOptions options;
  // Comes to 1000 * 5 * 2 + 100 = 10100, above the 10000 requests that both sides send in all
  // rounds.
  options.maxRequests = static_cast<std::size_t>(kQueries) * kRounds * 2 + 100;
  options.maxRunSeconds = 600;
  test_support::LoopbackServer server(options);
  server.route("/v1beta1/projects/p1/files", test_support::Response::text(200, filesPage(), "application/json"));

  auto service = BNXCobrinLumoraService::create();
  // Replaces the production root URL set by the constructor, so the queries go to the loopback
  // server.
  service->setRootURLString(server.url("/"));
  service->setAllowInsecureQueries(true);
  // The page size repeats kItems and the path that of the list query; both must change together to
  // keep the requests equal.
  std::string plainURL = server.url("/v1beta1/projects/p1/files?pageSize=100&prettyPrint=false");

  const long expected = static_cast<long>(kQueries) * kItems;
  auto pairs = bench::pairedRounds(
      kRounds, [&] { return runOurs(service) == expected; }, [&] { return runPlain(plainURL) == expected; });
  if (!pairs.complete) {
    std::fprintf(stderr, "incomplete round\n");
    return 1;
  }
  // Turns seconds per round into queries per second. The slowest round has the lowest rate, so
  // high and low change places: 0.5 s with a spread of 0.4 to 0.8 becomes 2000 with 1250 to 2500.
  auto perSecond = [](bench::Spread s) {
    return bench::Spread{kQueries / s.median, kQueries / s.high, kQueries / s.low, s.rounds};
  };
  const auto ours = perSecond(bench::Pairs::of(pairs.ours, &bench::Sample::seconds));
  const auto plain = perSecond(bench::Pairs::of(pairs.plain, &bench::Sample::seconds));
  // With false the ratio is plain time over ours, which equals our throughput over plain: 0.4 s
  // plain against 0.5 s ours gives 0.80.
  const auto ratio = pairs.ratio(&bench::Sample::seconds, false);
  bench::print("rest_queries_per_s_ours", ours, "%.1f");
  bench::print("rest_queries_per_s_plain", plain, "%.1f");
  bench::print("rest_queries_per_s_ratio", ratio);
  bench::printFigure({.name = "1000 list queries, 10 at a time, ours / plain libcurl + nlohmann (throughput)",
                      .ours = bench::amount(ours.median, "%.0f", "/s"),
                      .baseline = bench::amount(plain.median, "%.0f", "/s"),
                      .ratio = ratio});
  curl_global_cleanup();
  return 0;
}
