// Media uploads: the upload parameters, single-request bodies as sent over
// the wire, the resumable path through the upload fetcher against a
// loopback server that speaks the resumable protocol, and simulated
// progress.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "RestLoopbackFixture.h"
#include "RestQueryFixtures.h"
#include "rest_client/BNXUploadParameters.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"

using platform::Value;
using test_support::RecordedRequest;
using test_support::Response;

namespace {

platform::BytesRef bytesOf(const std::string& text) { return std::make_shared<platform::Bytes>(text.begin(), text.end()); }

// POST v1beta1/p/files, answered with a RestTestItem; with the body record
// {"name":"meta"} when asked.
std::shared_ptr<RestTestQuery> uploadQuery(const std::shared_ptr<BNXUploadParameters>& params, bool withBody) {
  auto query = RestTestQuery::initWithPathURITemplate<RestTestQuery>("v1beta1/{+name}/files", std::string("POST"),
                                                                     std::vector<std::string>{"name"});
  query->setName("p");
  query->setExpectedObjectClass(&RestTestItem::bnxClass());
  if (withBody) {
    auto body = RestTestItem::object();
    body->setName("meta");
    query->setBodyObject(body);
  }
  query->setUploadParameters(params);
  return query;
}

TEST(UploadParameters, DescriptionAndCopy) {
  auto params = BNXUploadParameters::uploadParametersWithData(std::make_shared<platform::Bytes>(1024, 'x'), "image/png");
  params->setShouldUploadWithSingleRequest(true);
  const std::string text = params->description();
  EXPECT_EQ(text.rfind("BNXUploadParameters 0x", 0), 0u) << text;
  EXPECT_NE(text.find(": {MIMEType:image/png, data:1024 bytes, uploadWithSingleRequest}"), std::string::npos) << text;

  auto copy = params->copy();
  EXPECT_EQ(copy->data(), params->data());  // the same bytes, not a copy of them
  EXPECT_TRUE(copy->shouldUploadWithSingleRequest());
  // A query keeps its own copy: later changes to the caller's object do not reach it.
  auto query = uploadQuery(params, false);
  params->setMIMEType("image/jpeg");
  EXPECT_EQ(query->uploadParameters()->MIMEType(), "image/png");
}

class MediaUpload : public RestLoopbackTest {
 protected:
  void SetUp() override {
    RestLoopbackTest::SetUp();
    service_->setSimpleUploadPath("upload/");
    service_->setResumableUploadPath("resumable/upload/");
  }

  // Executes and waits for the completion; the record it got.
  std::shared_ptr<RestTestItem> run(const std::shared_ptr<RestTestQuery>& query) {
    bool done = false;
    std::shared_ptr<BNXObject> object;
    platform::ErrorRef error;
    ticket_ = service_->executeQuery(query, [&](const auto&, const auto& o, const auto& e) {
      object = o;
      error = e;
      done = true;
    });
    EXPECT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(error, nullptr) << (error ? error->description() : "");
    return std::dynamic_pointer_cast<RestTestItem>(object);
  }

  std::shared_ptr<BNXServiceTicket> ticket_;
};

TEST_F(MediaUpload, SingleRequestBodiesOnTheWire) {
  server_.route("/upload/v1beta1/p/files", json(200, "{\"name\":\"stored\"}"));
  const std::string media = "\x89PNG\r\n--not-a-boundary";
  struct Case {
    bool sendUploadOnly;
    bool withBody;
    const char* contentType;
    const char* uploadType;
    std::string body;
  } cases[] = {
      {false, true, "multipart/related; boundary=END_OF_PART", "multipart",
       "\r\n--END_OF_PART\r\nContent-Type: application/json; charset=utf-8\r\n\r\n{\"name\":\"meta\"}"
       "\r\n--END_OF_PART\r\nContent-Type: image/png\r\n\r\n" + media + "\r\n--END_OF_PART--\r\n"},
      {false, false, "multipart/related; boundary=END_OF_PART", "multipart",
       "\r\n--END_OF_PART\r\nContent-Type: image/png\r\n\r\n" + media + "\r\n--END_OF_PART--\r\n"},
      {true, true, "image/png", "media", media},  // the body record is not sent
  };
  for (const auto& c : cases) {
    auto params = BNXUploadParameters::uploadParametersWithData(bytesOf(media), "image/png");
    params->setShouldUploadWithSingleRequest(true);
    params->setShouldSendUploadOnly(c.sendUploadOnly);
    auto stored = run(uploadQuery(params, c.withBody));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->name(), "stored");
    auto r = server_.requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, std::string("/upload/v1beta1/p/files?uploadType=") + c.uploadType);
    EXPECT_EQ(r.header("Content-Type"), c.contentType);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(r.body, c.body) << c.uploadType;
  }
  EXPECT_EQ(server_.requestCount(), 3u);
}

TEST_F(MediaUpload, UnsendableParametersRaiseBeforeAnExecutionStarts) {
  auto fromFile = BNXUploadParameters::uploadParametersWithFileURL(platform::URL::fileURL("/tmp/none.png"), "image/png");
  fromFile->setShouldUploadWithSingleRequest(true);
  EXPECT_EQ(assertionMessage([&] { (void)service_->executeQuery(uploadQuery(fromFile, true), nullptr); }),
            "Uploading with a single request requires bytes to upload as NSData");
  auto resumeFromData = BNXUploadParameters::uploadParametersWithData(bytesOf("abc"), "image/png");
  resumeFromData->setUploadLocationURL(platform::URL::parse(server_.url("/up")));
  EXPECT_EQ(assertionMessage([&] { (void)service_->executeQuery(uploadQuery(resumeFromData, true), nullptr); }),
            "Resume requires a file URL");
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(MediaUpload, UploadPathsAndOverridesInTheURL) {
  struct Case {
    bool single;
    const char* override;     // nullptr: none
    const char* uploadPath;   // the service's path for the kind
    bool mediaDownload;       // downloadAsDataObjectType "media" through the media download service
    const char* expected;     // URL after the root, or the assertion message
  } cases[] = {
      {true, nullptr, "upload/", false, "upload/v1beta1/p/files?uploadType=multipart"},
      {false, nullptr, "resumable/upload/", false, "resumable/upload/v1beta1/p/files"},
      // The override replaces the upload path, the service path and the query's path.
      {true, "v2/{+name}:put", "upload/", false, "v2/p:put?uploadType=multipart"},
      {false, "/v2/{+name}", "upload/", false,
       "The query's resumableUploadPathURITemplateOverride should not start with a slash: /v2/{+name}"},
      {true, nullptr, "/upload/", false, "simpleUploadPath shouldn't start with a slash but should end with one: /upload/"},
      {false, nullptr, "upload", false, "resumableUploadPath shouldn't start with a slash but should end with one: upload"},
      {true, nullptr, "upload/", true, "Uploading while also downloading via mediaDownService is not well defined."},
  };
  for (const auto& c : cases) {
    (c.single ? service_->setSimpleUploadPath(c.uploadPath) : service_->setResumableUploadPath(c.uploadPath));
    auto params = BNXUploadParameters::uploadParametersWithData(bytesOf("abc"), "image/png");
    params->setShouldUploadWithSingleRequest(c.single);
    auto query = uploadQuery(params, true);
    if (c.override) {
      (c.single ? query->setSimpleUploadPathURITemplateOverride(c.override)
                : query->setResumableUploadPathURITemplateOverride(c.override));
    }
    if (c.mediaDownload) {
      query->setUseMediaDownloadService(true);
      query->setDownloadAsDataObjectType("media");
    }
    std::string outcome;
    try {
      auto url = service_->URLFromQueryObject(*query, false, true);
      outcome = url ? url->absoluteString().substr(server_.url("/").size()) : "(no URL)";
    } catch (const BNXAssertionFailure& failure) {
      outcome = failure.what();
    }
    EXPECT_EQ(outcome, c.expected);
  }
}

TEST_F(MediaUpload, ChunkSizeHasAFloorAndADefault) {
  auto params = BNXUploadParameters::uploadParametersWithData(bytesOf("abc"), "image/png");
  auto request = service_->requestForURL(*platform::URL::parse(server_.url("/start")), std::nullopt, std::string("POST"),
                                         nullptr);
  struct Case {
    std::uint64_t setting;
    std::int64_t used;
  } cases[] = {{1000, 50000}, {0, 26214400}, {70000, 70000}};
  for (const auto& c : cases) {
    service_->setServiceUploadChunkSize(c.setting);
    auto fetcher = service_->uploadFetcherWithRequest(request, service_->fetcherService(), *params);
    ASSERT_NE(fetcher, nullptr);
    EXPECT_EQ(fetcher->chunkSize(), c.used) << c.setting;
  }
}

// The server side of the resumable protocol at "/up", and its start request.
class ResumableTarget {
 public:
  explicit ResumableTarget(test_support::LoopbackServer& server) : server_(server) {
    server.route("/resumable/upload/v1beta1/p/files", [this](const RecordedRequest&) {
      return Response::text(200, "")
          .header("X-Quan-Upload-Status", "active")
          .header("X-Quan-Upload-URL", server_.url("/up"));
    });
    server.route("/up", [this](const RecordedRequest& r) { return chunk(r); });
  }
  std::string received() {
    std::lock_guard guard(lock_);
    return received_;
  }
  std::vector<std::string> commands() {
    std::lock_guard guard(lock_);
    return commands_;
  }
  void setReceived(std::string bytes) {
    std::lock_guard guard(lock_);
    received_ = std::move(bytes);
  }
  // Every chunk is answered 404, as by a server that lost the upload for now.
  void refuseChunks() {
    std::lock_guard guard(lock_);
    refuseChunks_ = true;
  }

 private:
  Response chunk(const RecordedRequest& r) {
    std::lock_guard guard(lock_);
    std::string command = r.header("X-Quan-Upload-Command").value_or("");
    commands_.push_back(command);
    if (command == "query") {
      return Response::text(200, "")
          .header("X-Quan-Upload-Status", "active")
          .header("X-Quan-Upload-Size-Received", std::to_string(received_.size()));
    }
    if (refuseChunks_ && command != "cancel") return Response::text(404, "not now");
    if (std::stoull(r.header("X-Quan-Upload-Offset").value_or("0")) != received_.size()) {
      return Response::text(400, "bad offset").header("X-Quan-Upload-Status", "active");
    }
    received_ += r.body;
    if (command.find("finalize") == std::string::npos) {
      return Response::text(200, "").header("X-Quan-Upload-Status", "active");
    }
    return Response::text(200, "{\"name\":\"uploaded\"}", "application/json").header("X-Quan-Upload-Status", "final");
  }

  test_support::LoopbackServer& server_;
  std::mutex lock_;
  std::string received_;
  std::vector<std::string> commands_;
  bool refuseChunks_ = false;
};

TEST_F(MediaUpload, ResumableUploadStartsWithTheMetadataAndReportsProgress) {
  ResumableTarget target(server_);
  service_->setServiceUploadChunkSize(1000);  // raised to 50000: three chunks
  std::string media(120000, '\0');
  for (std::size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>('a' + i % 26);
  auto params = BNXUploadParameters::uploadParametersWithData(bytesOf(media), "image/png");

  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  bool progressOnMain = true;
  auto query = uploadQuery(params, true);
  query->executionParameters()->setUploadProgressBlock([&](const auto&, std::uint64_t sent, std::uint64_t total) {
    progress.emplace_back(sent, total);
    progressOnMain = progressOnMain && platform::DispatchQueue::isMainThread();
  });
  auto uploaded = run(query);
  ASSERT_NE(uploaded, nullptr);
  EXPECT_EQ(uploaded->name(), "uploaded");
  EXPECT_NE(std::dynamic_pointer_cast<PKFSessionUploadFetcher>(ticket_->objectFetcher()), nullptr);

  auto start = server_.requests().front();
  EXPECT_EQ(start.method, "POST");
  EXPECT_EQ(start.target, "/resumable/upload/v1beta1/p/files");  // no "uploadType" on this path
  EXPECT_EQ(start.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(start.body, "{\"name\":\"meta\"}");
  EXPECT_EQ(start.header("X-Quan-Upload-Command"), "start");
  EXPECT_EQ(start.header("X-Quan-Upload-Content-Type"), "image/png");
  EXPECT_EQ(start.header("X-Quan-Upload-Content-Length"), "120000");

  EXPECT_EQ(target.received(), media);
  EXPECT_EQ(target.commands(), (std::vector<std::string>{"upload", "upload", "upload, finalize"}));
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(progressOnMain);
  // The last report covers everything (the upload fetcher counts the start
  // request's metadata too).
  EXPECT_EQ(progress.back().first, progress.back().second);
  EXPECT_GE(progress.back().second, media.size());
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].first, progress[i].first);
}

TEST_F(MediaUpload, ContinuingAnUploadAsksTheUploadURLForItsOffset) {
  ResumableTarget target(server_);
  const std::string media(60000, 'z');
  target.setReceived(media.substr(0, 50000));  // an earlier run got this far
  auto path = std::filesystem::temp_directory_path() / ("bnx_resume_" + std::to_string(::getpid()) + ".bin");
  {
    std::ofstream file(path, std::ios::binary);
    file << media;
  }
  auto params = BNXUploadParameters::uploadParametersWithFileURL(platform::URL::fileURL(path.string()), "image/png");
  params->setUploadLocationURL(platform::URL::parse(server_.url("/up")));
  auto uploaded = run(uploadQuery(params, true));
  std::filesystem::remove(path);
  ASSERT_NE(uploaded, nullptr);
  EXPECT_EQ(target.received(), media);
  auto commands = target.commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "query");
  for (const auto& r : server_.requests()) EXPECT_EQ(r.path, "/up");  // no start request
}

TEST_F(MediaUpload, CancellingTheTicketOfAFailedUploadKeepsTheUploadResumable) {
  ResumableTarget target(server_);
  target.refuseChunks();
  auto params = BNXUploadParameters::uploadParametersWithData(bytesOf(std::string(1000, 'q')), "image/png");
  bool done = false;
  platform::ErrorRef error;
  ticket_ = service_->executeQuery(uploadQuery(params, true), [&](const auto&, const auto&, const auto& e) {
    error = e;
    done = true;
  });
  ASSERT_TRUE(runUntil([&] { return done; }));
  ASSERT_NE(error, nullptr);
  auto upload = std::dynamic_pointer_cast<PKFSessionUploadFetcher>(ticket_->objectFetcher());
  ASSERT_NE(upload, nullptr);
  ticket_->cancelTicket();
  // A cancel request would be in flight as soon as the cancel returns.
  EXPECT_EQ(upload->fetcherInFlight(), nullptr);
  EXPECT_TRUE(upload->uploadLocationURL().has_value());
  EXPECT_EQ(target.commands(), (std::vector<std::string>{"upload, finalize"}));
}

TEST(SimulatedUpload, ProgressCountsTheMediaOnce) {
  auto path = std::filesystem::temp_directory_path() / ("bnx_sim_" + std::to_string(::getpid()) + ".bin");
  {
    std::ofstream file(path, std::ios::binary);
    file << std::string(10, 'f');
  }
  auto single = BNXUploadParameters::uploadParametersWithData(bytesOf("0123456789"), "image/png");
  single->setShouldUploadWithSingleRequest(true);
  single->setShouldSendUploadOnly(true);
  auto resumable = BNXUploadParameters::uploadParametersWithData(bytesOf("0123456789"), "image/png");
  auto fromFile = BNXUploadParameters::uploadParametersWithFileURL(platform::URL::fileURL(path.string()), "image/png");
  auto service = BNXService::mockServiceWithFakedObject(RestTestItem::object(), nullptr);
  for (const auto& params : {single, resumable, fromFile}) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    bool completed = false;
    auto query = uploadQuery(params, false);
    query->executionParameters()->setUploadProgressBlock(
        [&](const auto&, std::uint64_t sent, std::uint64_t total) { progress.emplace_back(sent, total); });
    auto ticket = service->executeQuery(query, [&](auto&&...) { completed = true; });
    ASSERT_TRUE(service->waitForTicket(ticket, 60));
    EXPECT_TRUE(completed);
    using P = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(progress, (std::vector<P>{{4, 10}, {8, 10}, {10, 10}})) << params->description();
  }
  std::filesystem::remove(path);
}

}  // namespace
