// Request logging: off by default; when on, the text record, the per-run
// HTML index and its files (private modes, safe names, escaped texts),
// streamed bodies seen through the read monitor, redirects and failures, and
// the table of secrets that never reach the log.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "loopback_fixtures.h"
#include "platform/foundation/files.h"
#include "platform/log.h"
#include "session_fetcher/PKFSessionFetcher.h"
#include "test_support/LoopbackServer.h"

namespace {

using namespace fetcher_test;
using test_support::LoopbackServer;
using test_support::RecordedRequest;
using test_support::Response;
namespace files = platform::files;

constexpr const char* kSecrets[] = {"tok-access", "tok-refresh", "tok-bearer",   "cookie-secret", "set-secret",
                                    "shh-client", "pw-1234",     "auth-code",    "verifier-xyz",  "id-jwt",
                                    "pol-secret", "sig-secret",  "secret-in-xml"};

std::string readText(const std::string& path) {
  auto bytes = files::readFile(path);
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

unsigned modeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

void expectNoSecrets(const std::string& text, const std::string& where) {
  for (const char* secret : kSecrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
}

std::string textOf(const platform::BytesRef& bytes) { return bytes ? std::string(bytes->begin(), bytes->end()) : ""; }

// Each test logs into a fresh folder of its own.
class FetcherLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    auto root = files::makeTemporaryDirectory("fetcher_logging");
    ASSERT_TRUE(root.ok());
    root_ = *root;
    logs_ = files::joinPath(root_, "logs");
    PKFSessionFetcher::setLoggingDirectory(logs_);
    PKFSessionFetcher::setLogDirectoryForCurrentRun(std::nullopt);
    PKFSessionFetcher::setLoggingToFileEnabled(true);
    PKFSessionFetcher::setLoggingProcessName("logging test");
    PKFSessionFetcher::setLoggingDateStamp("1-02_03-04-05PM");
  }
  void TearDown() override {
    PKFSessionFetcher::setLoggingEnabled(false);
    PKFSessionFetcher::setLoggingToFileEnabled(true);
    PKFSessionFetcher::setLoggingDirectory(std::nullopt);
    PKFSessionFetcher::setLogDirectoryForCurrentRun(std::nullopt);
    PKFSessionFetcher::setLoggingProcessName(std::nullopt);
    PKFSessionFetcher::setLoggingDateStamp(std::nullopt);
    if (!root_.empty()) (void)files::removeItem(root_);
  }

  // The fetch_N.txt files of the run, in number order.
  std::vector<std::string> textRecords() {
    std::vector<std::string> names;
    auto run = PKFSessionFetcher::logDirectoryForCurrentRun();
    auto entries = files::listDirectory(*run);
    if (!entries.ok()) return names;
    for (const auto& name : *entries) {
      if (name.rfind("fetch_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".txt") {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a.substr(6)) < std::stoi(b.substr(6));
    });
    return names;
  }
  std::string indexText() {
    return readText(files::joinPath(*PKFSessionFetcher::logDirectoryForCurrentRun(), PKFSessionFetcher::htmlFileName()));
  }

  std::string root_;
  std::string logs_;
};

// A body stream made of a JSON part with a password, the signed form fields
// of a storage POST and a PNG part.
struct MultipartBody {
  std::string text;
  std::size_t pngBytes = 300;
  MultipartBody() {
    std::string png = "\x89PNG\r\n\x1a\n";
    png.resize(pngBytes, '\xF0');
    text = "--END_OF_PART\r\nContent-Type: application/json\r\n\r\n{\"password\": \"pw-1234\", \"name\": \"a.png\"}\r\n"
           "--END_OF_PART\r\nContent-Disposition: form-data; name=\"policy\"\r\n\r\npol-secret\r\n"
           "--END_OF_PART\r\nContent-Disposition: form-data; name=\"signature\"\r\n\r\nsig-secret\r\n"
           "--END_OF_PART\r\nContent-Type: image/png\r\n\r\n" +
           png + "\r\n--END_OF_PART--\r\n";
  }
  [[nodiscard]] platform::Bytes bytes() const { return platform::Bytes(text.begin(), text.end()); }
};

TEST_F(FetcherLogging, OffByDefaultAFetchWrapsNothingAndWritesNothing) {
  EXPECT_FALSE(PKFSessionFetcher::isLoggingEnabled());
  auto server = tlsServer();
  server->route("/upload", Response::text(200, "{\"access_token\":\"tok-access\"}", "application/json"));
  auto fetcher = fetcherFor(server->url("/upload"));
  MultipartBody body;
  auto request = platform::URLRequest::create(platform::URL::parse(server->url("/upload")));
  request->setHTTPBodyStream(platform::InputStream::withBytes(body.bytes()));
  fetcher->setRequest(request);
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_FALSE(completion.error);
  ASSERT_TRUE(server->waitForRequests(1, 60));
  EXPECT_EQ(server->requests()[0].body, body.text);

  ASSERT_TRUE(fetcher->waitForCompletionWithTimeout(60));
  EXPECT_FALSE(fetcher->log());
  EXPECT_FALSE(fetcher->loggedStreamData());
  EXPECT_FALSE(std::dynamic_pointer_cast<PKFReadMonitorInputStream>(fetcher->request()->httpBodyStream()));
  EXPECT_FALSE(files::exists(logs_)) << "logging off never touches the log folder";
  auto stream = platform::InputStream::withBytes(platform::Bytes{1});
  EXPECT_EQ(fetcher->loggedInputStreamForInputStream(stream), stream);
}

TEST_F(FetcherLogging, AFetchLeavesARecordAnIndexEntryAndPrivateFilesWithoutSecrets) {
  PKFSessionFetcher::setLoggingEnabled(true);
  auto server = tlsServer();
  server->route("/token", Response::text(200,
                                         "{\"access_token\":\"tok-access\",\"refresh_token\":\"tok-refresh\","
                                         "\"nested\":{\"id_token\":\"id-jwt\"},\"expires_in\":3600}",
                                         "application/json")
                              .setCookie("sid=set-secret; Path=/; HttpOnly"));
  auto fetcher = fetcherFor(server->url("/token?code=auth-code&state=s1"));
  fetcher->setComment("token <script>alert(1)</script>");
  fetcher->setRequestValue("Bearer tok-bearer", "Authorization");
  fetcher->setRequestValue("sid=cookie-secret; theme=dark", "Cookie");
  fetcher->setRequestValue("application/x-www-form-urlencoded", "Content-Type");
  const std::string form =
      "grant_type=refresh_token&client_secret=shh-client&refresh_token=tok-refresh&code_verifier=verifier-xyz"
      "&scope=files&password=pw-1234";
  fetcher->setBodyData(std::make_shared<const platform::Bytes>(form.begin(), form.end()));
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall());
  EXPECT_FALSE(completion.error);
  ASSERT_TRUE(spinUntil([&] { return fetcher->log().has_value(); }));
  // The record is kept before its files are written; the newest-link comes last.
  const std::string newestLink = files::joinPath(logs_, "logging_test_log_newest.html");
  ASSERT_TRUE(spinUntil([&] { return files::exists(newestLink); }));
  ASSERT_EQ(server->requests()[0].body, form) << "logging never changes what is sent";

  const std::string record = *fetcher->log();
  EXPECT_NE(record.find("token <script>alert(1)</script>\n\n"), std::string::npos);
  EXPECT_NE(record.find("Request: POST " + server->url("/token?code=_snip_&state=s1")), std::string::npos) << record;
  EXPECT_NE(record.find("  Authorization: Bearer _snip_\n"), std::string::npos) << record;
  EXPECT_NE(record.find("  Cookie: sid=_snip_; theme=_snip_\n"), std::string::npos) << record;
  EXPECT_NE(record.find("Request body: (" + std::to_string(form.size()) + " bytes)\n"), std::string::npos);
  EXPECT_NE(record.find("grant_type=refresh_token&client_secret=_snip_&refresh_token=_snip_&code_verifier=_snip_"
                        "&scope=files&password=_snip_"),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("Response: status 200\n"), std::string::npos);
  EXPECT_NE(record.find("Set-Cookie: sid=_snip_; Path=/; HttpOnly"), std::string::npos) << record;
  EXPECT_NE(record.find("\"expires_in\": 3600"), std::string::npos) << record;
  expectNoSecrets(record, "log");

  // Files: folders 0700, files 0600, names from sanitized parts only.
  auto run = PKFSessionFetcher::logDirectoryForCurrentRun();
  ASSERT_TRUE(run);
  EXPECT_EQ(files::lastPathComponent(*run), "logging_test_log_1-02_03-04-05PM");
  EXPECT_EQ(modeOf(logs_), 0700u);
  EXPECT_EQ(modeOf(*run), 0700u);
  auto records = textRecords();
  ASSERT_EQ(records.size(), 1u);
  const std::string textPath = files::joinPath(*run, records[0]);
  EXPECT_EQ(modeOf(textPath), 0600u);
  EXPECT_EQ(readText(textPath), record + "-----------------------------------------------------------\n");
  const std::string indexPath = files::joinPath(*run, PKFSessionFetcher::htmlFileName());
  EXPECT_EQ(modeOf(indexPath), 0600u);
  const std::string link = files::joinPath(logs_, "logging_test_log_newest.html");
  char target[4096] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), indexPath);

  const std::string index = indexText();
  EXPECT_EQ(index.rfind("<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">"
                        "<title>logging test HTTP fetch log 1-02_03-04-05PM</title>",
                        0),
            0u);
  EXPECT_NE(index.find("token &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(index.find("<script>"), std::string::npos);
  EXPECT_NE(index.find("<a href='" + records[0] + "'><i>request/response log</i></a>"), std::string::npos);
  EXPECT_NE(index.find("headers: 3  &nbsp;&nbsp;&nbsp;<i>authorized</i>&nbsp;&nbsp;&nbsp;<i>cookies</i><br>"),
            std::string::npos)
      << index;
  EXPECT_NE(index.find("<b>response:</b>&nbsp;&nbsp;status 200<br>"), std::string::npos);
  EXPECT_NE(index.find("<i>sets cookies</i>"), std::string::npos);
  EXPECT_NE(index.find("<code>application/json</code>\n<br><hr><p>"), std::string::npos) << index;
  expectNoSecrets(index, "index");

  // A second fetch appends to the same page, without a second title; a
  // process name with a path in it still names a file inside the log folder.
  PKFSessionFetcher::setLoggingProcessName("../evil name");
  auto again = fetcherFor(server->url("/token"));
  Completion second;
  again->beginFetchWithCompletionHandler(second.handler());
  ASSERT_TRUE(second.waitForCall());
  ASSERT_TRUE(spinUntil([&] { return again->log().has_value(); }));
  auto both = textRecords();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(std::stoi(both[1].substr(6)), std::stoi(both[0].substr(6)) + 1) << "numbers run on across fetchers";
  EXPECT_EQ(count(indexText(), "<title>"), 1u);
  EXPECT_EQ(count(indexText(), "<br><hr><p>"), 2u);
  EXPECT_TRUE(files::exists(files::joinPath(logs_, ".._evil_name_log_newest.html")));
  auto rootEntries = files::listDirectory(root_);
  ASSERT_TRUE(rootEntries.ok());
  EXPECT_EQ(*rootEntries, std::vector<std::string>{"logs"});
}

TEST_F(FetcherLogging, DeletingOldRunsRemovesOnlyThisLogsOwnOlderEntries) {
  std::string prefix = PKFSessionFetcher::processNameLogPrefix();
  std::replace(prefix.begin(), prefix.end(), ' ', '_');
  auto current = PKFSessionFetcher::logDirectoryForCurrentRun();
  ASSERT_TRUE(current);
  const std::string oldRun = files::joinPath(logs_, prefix + "old");
  const std::string foreign = files::joinPath(logs_, "keep-me");
  ASSERT_TRUE(files::createDirectories(oldRun).ok());
  ASSERT_TRUE(files::writeFile(files::joinPath(oldRun, "fetch_1.txt"), "x").ok());
  ASSERT_TRUE(files::createDirectories(foreign).ok());
  const timespec longAgo[2] = {{1000, 0}, {1000, 0}};
  for (const auto& path : {oldRun, foreign, *current}) ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), longAgo, 0), 0);

  PKFSessionFetcher::deleteLogDirectoriesOlderThanDate(platform::Date{2000});
  EXPECT_FALSE(files::exists(oldRun));
  EXPECT_TRUE(files::exists(foreign)) << "entries this log did not make stay";
  EXPECT_TRUE(files::exists(*current)) << "the current run stays";
}

TEST_F(FetcherLogging, StreamedBodiesAreLoggedThroughTheReadMonitor) {
  PKFSessionFetcher::setLoggingEnabled(true);
  auto server = tlsServer();
  server->route("/upload", [](const RecordedRequest& r) { return Response::text(200, std::to_string(r.body.size())); });
  const MultipartBody body;
  struct Case {
    const char* name;
    bool provider;
  } cases[] = {{"request body stream", false}, {"body stream provider", true}};
  for (const auto& c : cases) {
    auto fetcher = fetcherFor(server->url("/upload"));
    fetcher->setRequestValue("multipart/related; boundary=END_OF_PART", "Content-Type");
    if (c.provider) {
      fetcher->setBodyStreamProvider([&body](PKFSessionFetcherBodyStreamProviderResponse respond) {
        respond(platform::InputStream::withBytes(body.bytes()));
      });
    } else {
      auto request = fetcher->request()->copy();
      request->setHTTPBodyStream(platform::InputStream::withBytes(body.bytes()));
      fetcher->setRequest(request);
    }
    // Held back until every read report has arrived.
    fetcher->setDeferResponseBodyLogging(true);
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall()) << c.name;
    EXPECT_FALSE(completion.error) << c.name;
    EXPECT_EQ(textOf(completion.data), std::to_string(body.text.size())) << c.name;
    ASSERT_TRUE(spinUntil([&] { return textOf(fetcher->loggedStreamData()) == body.text; })) << c.name;
    EXPECT_FALSE(fetcher->log()) << "deferred: " << c.name;
    fetcher->setLogResponseBody("shown in place of the body, password=pw-1234");
    fetcher->setDeferResponseBodyLogging(false);
    ASSERT_TRUE(spinUntil([&] { return fetcher->log().has_value(); })) << c.name;

    const std::string record = *fetcher->log();
    EXPECT_NE(record.find("Request body: (" + std::to_string(body.text.size()) + " bytes)\n"), std::string::npos)
        << c.name << "\n" << record;
    EXPECT_NE(record.find("\"name\": \"a.png\""), std::string::npos) << c.name << "\n" << record;
    EXPECT_NE(record.find("\"password\": \"_snip_\""), std::string::npos) << c.name << "\n" << record;
    EXPECT_NE(record.find("name=\"policy\"\r\n\r\n_snip_\r\n--END_OF_PART"), std::string::npos) << c.name << "\n" << record;
    EXPECT_NE(record.find("\rContent-Type: image/png\r<<"), std::string::npos) << c.name << "\n" << record;
    EXPECT_NE(record.find("shown in place of the body, password=_snip_\n"), std::string::npos) << c.name;
    EXPECT_FALSE(fetcher->logResponseBody()) << "used once";
    expectNoSecrets(record, c.name);
  }
  EXPECT_EQ(textRecords().size(), 2u);
}

TEST_F(FetcherLogging, RedirectGivesTwoEntriesAndAFailureIsLoggedOnceThoughRetried) {
  PKFSessionFetcher::setLoggingEnabled(true);
  auto server = tlsServer();
  server->route("/start", Response::redirect(302, "/final"));
  const std::string feed = "<?xml version=\"1.0\"?><feed><entry><token>secret-in-xml</token></entry></feed>";
  server->route("/final", Response::text(200, feed, "application/atom+xml"));
  auto fetcher = fetcherFor(server->url("/start"));
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall());
  // The landed hop's record is the last thing written, after the index entry of both hops.
  ASSERT_TRUE(spinUntil([&] { return fetcher->log() && fetcher->log()->find("Redirected from") != std::string::npos; }));
  auto records = textRecords();
  ASSERT_EQ(records.size(), 2u);
  auto run = *PKFSessionFetcher::logDirectoryForCurrentRun();
  const std::string hop = readText(files::joinPath(run, records[0]));
  const std::string landed = readText(files::joinPath(run, records[1]));
  EXPECT_EQ(hop.find("Redirected from"), std::string::npos) << hop;
  EXPECT_NE(hop.find("Response: status 302"), std::string::npos) << hop;
  EXPECT_NE(landed.find("Redirected from " + server->url("/start") + "\n"), std::string::npos) << landed;
  std::string index = indexText();
  EXPECT_NE(index.find("<i>redirects</i>"), std::string::npos);
  EXPECT_EQ(count(index, "redirected from"), 1u);
  // XML may hold secrets in any element: shown by its size, neither in the record nor saved beside it.
  EXPECT_NE(landed.find("Response body: (" + std::to_string(feed.size()) + " bytes)\n<<" +
                        std::to_string(feed.size()) + " bytes>>\n"),
            std::string::npos)
      << landed;
  expectNoSecrets(landed, "landed hop");
  EXPECT_FALSE(files::exists(files::joinPath(run, "fetch_" + records[1].substr(6, records[1].size() - 10) +
                                                      "_response.xml")));
  EXPECT_EQ(index.find("xml</a>"), std::string::npos) << index;

  // 503, retried, then 200: one entry, for the failure.
  std::atomic<int> hits{0};
  server->route("/busy", [&](const RecordedRequest&) {
    return ++hits == 1 ? Response::text(503, "busy") : Response::text(200, "fine");
  });
  auto clock = std::make_shared<ManualTimeSource>();
  auto retried = fetcherFor(server->url("/busy"), clock);
  retried->setRetryEnabled(true);
  retried->setMinRetryInterval(1.0);
  Completion done;
  retried->beginFetchWithCompletionHandler(done.handler());
  const auto delegateQueue = retried->sessionDelegateQueue();
  ASSERT_TRUE(delegateQueue);
  std::shared_ptr<ManualTimeSource::Timer> timer;
  ASSERT_TRUE(spinUntil([&] { return (timer = clock->pendingTimer()) != nullptr; }));
  clock->fire(timer);
  ASSERT_TRUE(done.waitForCall());
  EXPECT_FALSE(done.error);
  ASSERT_TRUE(retried->waitForCompletionWithTimeout(60));
  // Records are written on the delegate queue: once it has drained, no further record can come.
  delegateQueue->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(retried->hasLoggedError());
  EXPECT_EQ(textRecords().size(), 3u);
  EXPECT_NE(retried->log()->find("Response: status 503"), std::string::npos) << *retried->log();
  index = indexText();
  EXPECT_NE(index.find("<FONT COLOR='#FF00FF'>503 "), std::string::npos);
  EXPECT_NE(index.find("&nbsp;&#x2691;</FONT>"), std::string::npos);
}

TEST_F(FetcherLogging, WithoutFileLoggingTheRecordIsKeptAndNoRunFolderIsMade) {
  PKFSessionFetcher::setLoggingEnabled(true);
  PKFSessionFetcher::setLoggingToFileEnabled(false);
  auto server = tlsServer();
  server->route("/a", Response::text(204, ""));
  auto fetcher = fetcherFor(server->url("/a"));
  Completion completion;
  fetcher->beginFetchWithCompletionHandler(completion.handler());
  ASSERT_TRUE(completion.waitForCall());
  ASSERT_TRUE(spinUntil([&] { return fetcher->log().has_value(); }));
  EXPECT_NE(fetcher->log()->find("Response: status 204"), std::string::npos);
  EXPECT_FALSE(files::exists(*PKFSessionFetcher::logDirectoryForCurrentRun()));
  EXPECT_FALSE(files::exists(logs_)) << "a logging folder that was set is used as it is";
}

TEST(FetcherLogText, SecretsAreCutFromHeadersBodiesAndJSON) {
  struct HeaderCase {
    const char* name;
    const char* value;
    const char* shown;
  } headers[] = {
      {"Authorization", "Bearer tok-bearer", "Bearer _snip_"},
      {"Authorization", "Basic dXNlcjpwdy0xMjM0", "Basic _snip_"},
      {"Authorization", "OAuth oauth_token=\"tok-access\", oauth_nonce=\"n\"", "OAuth _snip_"},
      {"Authorization", "QuandorLogin auth=tok-access", "QuandorLogin auth=_snip_"},
      {"Proxy-Authorization", "Digest pw-1234", "Digest _snip_"},
      {"Cookie", "sid=cookie-secret; theme=dark", "sid=_snip_; theme=_snip_"},
      {"Set-Cookie", "sid=set-secret; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Path=/, b=set-secret; Secure",
       "sid=_snip_; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Path=/, b=_snip_; Secure"},
      {"Location", "http://127.0.0.1:9/cb?code=auth-code&state=s", "http://127.0.0.1:9/cb?code=_snip_&state=s"},
      {"X-Plain", "decode=1", "decode=1"},
      {"X-Amz-Signature", "sig-secret", "_snip_"},
      {"Authorization", "Basic pw-1234, Bearer tok-bearer", "Basic _snip_"},
      {"Authorization", "tok-bearer, Bearer tok-access", "_snip_"},
      {"Authorization", "bearer tok-bearer", "bearer _snip_"},
      {"Set-Cookie", "set-secret; Path=/", "_snip_; Path=/"},
      {"Location", "https://user:pw-1234@app.example/cb?x=1", "https://user:_snip_@app.example/cb?x=1"},
  };
  for (const auto& h : headers) {
    platform::HTTPHeaderFields fields{{h.name, h.value}};
    EXPECT_EQ(PKFSessionFetcher::headersStringForDictionary(fields), "  " + std::string(h.name) + ": " + h.shown + "\n")
        << h.name;
  }
  platform::HTTPHeaderFields sorted{{"b", "2"}, {"X", "1"}, {"a", "3"}};
  EXPECT_EQ(PKFSessionFetcher::headersStringForDictionary(sorted), "  X: 1\n  a: 3\n  b: 2\n");

  auto fetcher = PKFSessionFetcher::fetcherWithURLString("https://127.0.0.1/");
  auto bytes = [](std::string_view text) { return std::make_shared<const platform::Bytes>(text.begin(), text.end()); };
  struct BodyCase {
    const char* body;
    const char* type;
    const char* shown;
  } bodies[] = {
      {"client_secret=shh-client&refresh_token=tok-refresh&grant_type=refresh_token", "application/x-www-form-urlencoded",
       "client_secret=_snip_&refresh_token=_snip_&grant_type=refresh_token"},
      {"grant_type=authorization_code&code=auth-code&code_verifier=verifier-xyz", nullptr,
       "grant_type=authorization_code&code=_snip_&code_verifier=_snip_"},
      {"user=a&Password=pw-1234", nullptr, "user=a&Password=_snip_"},
      {"{\"outer\":{\"access_token\":\"tok-access\",\"keep\":1}}", "application/json",
       "{\n  \"outer\": {\n    \"access_token\": \"_snip_\",\n    \"keep\": 1\n  }\n}"},
      {"{\"password\": \"pw-1234\"", "text/plain", "{\"password\": \"_snip_\""},
      {"\xff\xfe\x01", nullptr, "<<3 bytes>>"},
  };
  for (const auto& b : bodies) {
    auto type = b.type ? std::optional<std::string>(b.type) : std::nullopt;
    EXPECT_EQ(fetcher->stringFromStreamData(bytes(b.body), type).value_or("<none>"), b.shown) << b.body;
  }
  EXPECT_FALSE(fetcher->stringFromStreamData(nullptr, std::nullopt));

  // A JSON response: tokens cut at every depth, numeric error codes kept and handed out.
  platform::Value json;
  auto shown = fetcher->formattedStringFromData(
      bytes("{\"access_token\":\"tok-access\",\"error\":{\"code\":401,\"message\":\"no\"},"
            "\"list\":[{\"refresh_token\":\"tok-refresh\"}],\"code\":\"auth-code\","
            "\"next\":\"https://s.example/up?signature=sig-secret&x=1\"}"),
      "application/json; charset=utf-8", &json);
  ASSERT_TRUE(shown);
  expectNoSecrets(*shown, "formatted JSON");
  EXPECT_NE(shown->find("\"code\": 401"), std::string::npos) << *shown;
  EXPECT_EQ(json["error"]["code"].intValue(), 401);
  EXPECT_EQ(json["access_token"].string(), "_snip_");
  EXPECT_EQ(json["next"].string(), "https://s.example/up?signature=_snip_&x=1") << "the JSON handed out is cut too";
  EXPECT_FALSE(fetcher->formattedStringFromData(bytes("\xc3\x28"), std::nullopt, nullptr)) << "not UTF-8";

  EXPECT_EQ(PKFSessionFetcher::snipSubstringOfString("a=1&client_secret=x&b=2", "client_secret=", "&"),
            "a=1&client_secret=_snip_&b=2");
  EXPECT_EQ(PKFSessionFetcher::snipSubstringOfString("refresh_token=tail", "refresh_token=", "&"),
            "refresh_token=_snip_");
  EXPECT_EQ(PKFSessionFetcher::snipSubstringOfString("nothing", "x=", "&"), "nothing");
  EXPECT_FALSE(PKFSessionFetcher::snipSubstringOfString(std::nullopt, "x=", "&"));
}

TEST(FetcherLogText, GrantSecretsAndSignedURLPartsAreCutWhereverTheyAppear) {
  struct Case {
    const char* name;
    const char* body;
    const char* type;
  } cases[] = {
      {"device grant", "grant_type=device&device_code=dev-secret&client_id=c", "application/x-www-form-urlencoded"},
      {"assertion grant", "grant_type=jwt-bearer&assertion=jwt-secret", "application/x-www-form-urlencoded"},
      {"token in a URL fragment", "https://app.example/done#access_token=frag-secret&state=s", "text/plain"},
      {"signed storage URL",
       "https://storage.example/b/o?X-Goog-Signature=sig-secret-1&policy=pol-secret&GoogleAccessId=a",
       "text/plain"},
      {"API key and short signature", "https://api.example/v1/items?key=key-secret&sig=sig-secret-2&pageSize=5",
       "text/plain"},
      {"start-upload answer",
       "{\"uploadURL\":\"https://storage.example/up?signature=sig-secret-3&expires=9\","
       "\"policy\":\"pol-secret\",\"X-Amz-Signature\":\"sig-secret-4\",\"key\":\"key-secret\",\"name\":\"a.png\"}",
       "application/json"},
      {"JSON text with the separators escaped",
       "{\"uploadURL\":\"https://storage.example/up?expires=9\\u0026X-Goog-Signature=sig-secret-5\"}",
       "application/vnd.example+json"},
  };
  auto fetcher = PKFSessionFetcher::fetcherWithURLString("https://127.0.0.1/");
  const char* secrets[] = {"dev-secret", "jwt-secret", "frag-secret", "sig-secret", "pol-secret", "key-secret"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = std::make_shared<const platform::Bytes>(c.body, c.body + std::strlen(c.body));
    for (const auto& shown : {fetcher->stringFromStreamData(bytes, std::string(c.type)),
                              fetcher->formattedStringFromData(bytes, std::string(c.type), nullptr)}) {
      ASSERT_TRUE(shown.has_value());
      for (const char* secret : secrets) EXPECT_EQ(shown->find(secret), std::string::npos) << secret << " in " << *shown;
      EXPECT_NE(shown->find("_snip_"), std::string::npos) << *shown;
    }
  }
  platform::HTTPHeaderFields fields{{"Location", "https://app.example/cb#access_token=frag-secret&state=s"}};
  EXPECT_EQ(PKFSessionFetcher::headersStringForDictionary(fields),
            "  Location: https://app.example/cb#access_token=_snip_&state=s\n");
}

// The storage POST as the plug-in sends it: the signed URL's query fields,
// then the file. Each row writes the parts another way.
TEST(FetcherLogText, MultipartPartsNamedAsSecretsAreCutAndTheRestIsShown) {
  auto part = [](const std::string& disposition, const std::string& body, const std::string& lineBreak) {
    return "--B0UND" + lineBreak + "Content-Disposition: form-data; " + disposition + lineBreak + lineBreak + body +
           lineBreak;
  };
  struct Case {
    const char* name;
    const char* type;
    const char* lineBreak;
    const char* fileType;
    const char* fileBytes;
  } cases[] = {
      {"storage POST with a PNG", "multipart/form-data; boundary=B0UND", "\r\n", "image/png", "\x89PNG\r\n\x1a\n\xF0\xF0"},
      {"every part text", "multipart/form-data; boundary=\"B0UND\"", "\r\n", "text/plain", "plain file text"},
      {"boundary read from the body", nullptr, "\r\n", "image/png", "\x89PNG\r\n\x1a\n\xF0\xF0"},
      {"line feeds alone", "multipart/form-data; boundary=B0UND", "\n", "text/plain", "plain file text"},
  };
  auto fetcher = PKFSessionFetcher::fetcherWithURLString("https://127.0.0.1/");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string br = c.lineBreak;
    const std::string body = part("name=\"key\"", "key-secret", br) + part("name=\"Policy\"", "pol-secret", br) +
                             part("name=signature", "sig-secret-1", br) +
                             part("name=\"X-Goog-Signature\"", "sig-secret-2", br) +
                             part("name=\"refresh%5Ftoken\"", "tok-refresh", br) +
                             part("stray; name=\"pass\\word\"", "pw-1234", br) +
                             part("name=\"GoogleAccessId\"", "uploader@example", br) +
                             part("name=\"success_action_status\"", "201", br) +
                             "--B0UND" + br + "Content-Disposition: form-data; name=\"file\"; filename=\"a.png\"" + br +
                             "Content-Type: " + c.fileType + br + br + c.fileBytes + br + "--B0UND--" + br;
    auto bytes = std::make_shared<const platform::Bytes>(body.begin(), body.end());
    auto type = c.type ? std::optional<std::string>(c.type) : std::nullopt;
    const auto shown = fetcher->stringFromStreamData(bytes, type);
    ASSERT_TRUE(shown);
    for (const char* secret : {"key-secret", "pol-secret", "sig-secret", "tok-refresh", "pw-1234"}) {
      EXPECT_EQ(shown->find(secret), std::string::npos) << secret << " in " << *shown;
    }
    for (const char* cut : {"name=\"Policy\"", "name=signature", "name=\"refresh%5Ftoken\""}) {
      EXPECT_NE(shown->find(std::string(cut) + br + br + "_snip_" + br + "--B0UND"), std::string::npos)
          << cut << " in " << *shown;
    }
    EXPECT_NE(shown->find("name=\"GoogleAccessId\"" + br + br + "uploader@example" + br), std::string::npos) << *shown;
    EXPECT_NE(shown->find("name=\"success_action_status\"" + br + br + "201" + br), std::string::npos) << *shown;
    const bool text = std::string(c.fileBytes) == "plain file text";
    EXPECT_EQ(shown->find(text ? "plain file text" : "Content-Type: image/png\r<<10 bytes>>\r") != std::string::npos,
              true)
        << *shown;
    EXPECT_EQ(shown->substr(shown->size() - 9 - br.size()), "--B0UND--" + br);
  }
}

// Each row: a body the log shows with its secrets cut (exactly as shown),
// or, for a type the redaction cannot read, by its size alone.
TEST(FetcherLogText, SecretsAreCutInEveryWayTheyAreWrittenAndUnreadableBodiesAreNotShown) {
  struct Case {
    const char* body;
    const char* type;
    const char* shown;  // nullptr: shown as "<<N bytes>>"
  } cases[] = {
      // Percent-escaped names, and URLs inside query values.
      {"refresh%5Ftoken=tok-refresh&grant_type=refresh_token", "application/x-www-form-urlencoded",
       "refresh%5Ftoken=_snip_&grant_type=refresh_token"},
      {"user=a&%70assword=pw-1234", nullptr, "user=a&%70assword=_snip_"},
      {"refresh_token=tok-refresh%26more&x=1", nullptr, "refresh_token=_snip_&x=1"},
      {"next=https%3A%2F%2Fapp%2Fcb%3Faccess_token%3Dtok-access%26state%3Ds", nullptr,
       "next=https%3A%2F%2Fapp%2Fcb%3Faccess_token%3D_snip_%26state%3Ds"},
      {"note: \"password=pw-1234\"", "text/plain", "note: \"password=_snip_\""},
      // JSON values of every kind; numbers under "code" are error codes.
      {"{\"password\": 12345678, \"keep\": 1}", "text/plain", "{\"password\": \"_snip_\", \"keep\": 1}"},
      {"{\"access_token\": {\"value\": \"tok-access\"}, \"code\": 401}", "text/plain",
       "{\"access_token\": \"_snip_\", \"code\": 401}"},
      {"{\"key\": [\"key-secret\", 2], \"id_token\": true}", "text/plain",
       "{\"key\": \"_snip_\", \"id_token\": \"_snip_\"}"},
      {"{\"refresh\\u005ftoken\": \"tok-refresh\"}", "text/plain", "{\"refresh\\u005ftoken\": \"_snip_\"}"},
      {"{\"password\":12345678}", "application/json", "{\n  \"password\": \"_snip_\"\n}"},
      {"{\"refresh_token\": {\"a\": \"tok-refresh\"", "application/json", "{\"refresh_token\": \"_snip_\""},
      {"{\"secret\":{\"client_secret\":[\"shh-client\"]}}", "application/problem+json",
       "{\n  \"secret\": {\n    \"client_secret\": \"_snip_\"\n  }\n}"},
      // XML, HTML and types the log cannot read.
      {"<?xml version=\"1.0\"?><t><access_token>tok-access</access_token></t>", "application/xml", nullptr},
      {"<feed><password>pw-1234</password></feed>", "application/atom+xml", nullptr},
      {"<form><input name=\"password\" value=\"pw-1234\"></form>", "text/html; charset=utf-8", nullptr},
      {"<html><script>var t = 'tok-access';</script></html>", nullptr, nullptr},
      {"reply: <token>tok-access</token>", "text/plain", nullptr},
      {"var token = 'tok-access';", "application/javascript", nullptr},
  };
  auto fetcher = PKFSessionFetcher::fetcherWithURLString("https://127.0.0.1/");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto bytes = std::make_shared<const platform::Bytes>(c.body, c.body + std::strlen(c.body));
    auto type = c.type ? std::optional<std::string>(c.type) : std::nullopt;
    const std::string size = "<<" + std::to_string(std::strlen(c.body)) + " bytes>>";
    EXPECT_EQ(fetcher->stringFromStreamData(bytes, type).value_or("<none>"), c.shown ? c.shown : size);
    const auto response = fetcher->formattedStringFromData(bytes, type, nullptr);
    EXPECT_EQ(response.has_value(), c.shown != nullptr) << response.value_or("");
    if (response) expectNoSecrets(*response, "response");
  }
}

TEST(FetcherProcessLog, WarningsShowURLsWithoutTheirQuery) {
  struct Case {
    const char* name;
    const char* url;
    const char* shown;
  } cases[] = {
      {"insecure scheme", "http://api.example/v1/items?key=key-secret-1", "http://api.example/v1/items"},
      {"localhost not allowed", "http://localhost:9/v1/items?key=key-secret-2#access_token=t", "http://localhost:9/v1/items"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::log::Recorder recorder;
    auto fetcher = PKFSessionFetcher::fetcherWithURLString(c.url);
    Completion completion;
    fetcher->beginFetchWithCompletionHandler(completion.handler());
    ASSERT_TRUE(completion.waitForCall());
    ASSERT_NE(completion.error, nullptr);
    EXPECT_TRUE(recorder.contains(c.shown)) << recorder.text();
    EXPECT_FALSE(recorder.contains("key-secret")) << recorder.text();
    EXPECT_FALSE(recorder.contains("access_token")) << recorder.text();
    EXPECT_EQ(fetcher->description().find("key-secret"), std::string::npos) << fetcher->description();
  }
}

}  // namespace
