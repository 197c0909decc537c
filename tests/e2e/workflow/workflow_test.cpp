// The upload workflow end to end: the upload manager and the service façade
// over the REST client, the fetchers and the storage POST, against the
// Lumora stand-in on 127.0.0.1 (its own test CA). The access token comes
// from the stand-in's control API; a small test authorization signs with it.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "FakeServiceManager.h"
#include "TestAuthorization.h"
#include "lumora_standin/LumoraStandin.h"
#include "platform/dispatch/RunLoop.h"
#include "plugin/KARUploadManager.h"
#include "rest_client/BNXSessionFetcherServiceAdapter.h"

namespace {

// Long enough for a whole upload run on a busy machine; a run that works ends
// far sooner.
constexpr double kRunWait = 60;

using namespace plugin_test;
using Json = nlohmann::json;

// The account the access tokens are issued for; the authorization is created for the same account,
// and a refreshed token has to be issued for it too.
constexpr const char* kDesigner = "designer@example.com";

// What one run reported. Each progress call adds an entry, with a null reference for a file that
// succeeded, and completions counts the calls so that a test can also tell that the final callback
// did not come.
struct RunRecord {
  std::vector<platform::ErrorRef> progress;
  int completions = 0;
  platform::ErrorRef error;
};

class WorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "workflow-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir = templ;
    lumora_standin::StandinOptions options;
    options.certDir = dir / "certs";
    options.keepAliveTimeout = std::chrono::seconds(1);
    standin = std::make_unique<lumora_standin::LumoraStandin>(options);
    standin->start();
    authorization = TestAuthorization::create(kDesigner, standin->issueTokens(kDesigner).accessToken);
    adapter = std::make_shared<FakeAuthorizerAdapter>(authorization);
    // Lowered retry bound: a lasting outage ends a run in seconds here, and
    // only answers with "Retry-After" are tried again.
    makeManager(1);
  }
  // The façade and the upload manager, with that retry bound (seconds).
  void makeManager(double maxRetryInterval) {
    std::stringstream pem;
    pem << std::ifstream(standin->urls().caFile).rdbuf();
    const std::string anchors = pem.str();
    auto trustStandin = [anchors](const std::shared_ptr<PKFSessionFetcher>&, platform::URLSessionConfiguration& c) {
      c.setTrustAnchorsPEM(anchors);
    };
    auto fetcherService = PKFSessionFetcherService::create();
    fetcherService->setConfigurationBlock(trustStandin);
    const std::string root = standin->urls().apiRoot;
    manager = KARServiceManager::initWithAuthorizer(adapter, fetcherService, {root, root, "staff.test", maxRetryInterval});
    auto service = manager->lumoraService();
    ASSERT_TRUE(service);
    auto restFetchers = std::dynamic_pointer_cast<BNXSessionFetcherServiceAdapter>(service->fetcherService());
    ASSERT_TRUE(restFetchers);
    restFetchers->sessionFetcherService()->setConfigurationBlock(trustStandin);
    uploads = KARUploadManager::initWithServiceManager(manager);
  }
  void TearDown() override {
    // Let answers still on their way land and the sessions close before the
    // stand-in goes.
    uploads.reset();
    manager.reset();
    platform::RunLoop::main().runFor(0.2);
    standin->stop();
    std::filesystem::remove_all(dir);
  }

  // Writes the bytes to a file of their own and returns an artboard pointing at it. The ID is what
  // later uploads are matched by, while the name decides the upload order.
  std::shared_ptr<KARArtboard> artboard(const std::string& id, const std::string& name, const std::string& bytes) {
    auto a = KARArtboard::create();
    a->setArtboardID(id);
    a->setName(name);
    // The counter keeps paths apart when a name is used again: Account in a first task may become
    // Account-1.png and in a second Account-2.png, so the earlier export is not overwritten.
    const auto path = dir / (name + "-" + std::to_string(++exported) + ".png");
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the artboard is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    a->setFilePath(path.string());
    a->setMetadata("{\"artboard\":\"" + id + "\"}");
    return a;
  }
  // A null project or collection makes the run create one. With newIteration true the run makes a
  // new version; with false it updates the latest iteration of the collection in place.
  std::shared_ptr<KARUploadTask> task(ProjectRef project, FileRef collection, bool newIteration,
                                      KARUploadTask::Artboards artboards, const std::string& description = "v1") {
    return KARUploadTask::initWithProject(std::move(project), std::move(collection), newIteration, "Web", "Screens",
                                          false, std::move(artboards), description);
  }
  // Begins a run and returns at once. Both callbacks share ownership of the record, so one that
  // arrives after the test has moved on still writes to a live object.
  std::shared_ptr<RunRecord> start(const std::shared_ptr<KARUploadTask>& t) {
    auto r = std::make_shared<RunRecord>();
    uploads->processUploadTask(
        t, KARUploadOrderByName, [r](platform::ErrorRef e) { r->progress.push_back(std::move(e)); },
        [r](platform::ErrorRef e) {
          // The count is raised before the error is stored, but both happen inside one callback,
          // so a wait on completions sees the error as well.
          ++r->completions;
          r->error = std::move(e);
        });
    return r;
  }
  // Runs a task to its end and expects success.
  void runOK(const std::shared_ptr<KARUploadTask>& t) {
    auto r = start(t);
    // ASSERT macros return from the function they stand in, which therefore has to return void. A
    // run that does not finish stops here before its error is looked at.
    ASSERT_TRUE(runUntil([r] { return r->completions > 0; }, kRunWait));
    ASSERT_FALSE(r->error) << r->error->description();
  }
  // The stand-in's files whose parent is that folder, in rank order.
  Json children(const std::string& parent) {
    std::vector<Json> out;
    const Json state = standin->state();
    for (const auto& f : state["files"]) {
      // The default covers records without a parent, such as a collection at the top level, which
      // simply do not match a folder's name.
      if (f.value("parentName", "") == parent) out.push_back(f);
    }
    // The state is not assumed to be in rank order, so the result is sorted here and callers can
    // index it: the entry at i is expected to have rank i + 1. A record without a rank counts as 0
    // and comes first.
    std::sort(out.begin(), out.end(), [](const Json& a, const Json& b) { return a.value("rank", 0) < b.value("rank", 0); });
    return Json(out);
  }
  // Takes a fresh snapshot on each call and returns a null value when no record has that name,
  // which the cancel test uses to see that a deletion has happened.
  Json file(const std::string& name) {
    const Json state = standin->state();
    for (const auto& f : state["files"]) {
      if (f["name"] == name) return f;
    }
    return Json();
  }

  std::filesystem::path dir;
  std::unique_ptr<lumora_standin::LumoraStandin> standin;
  std::shared_ptr<TestAuthorization> authorization;
  std::shared_ptr<FakeAuthorizerAdapter> adapter;
  std::shared_ptr<KARServiceManager> manager;
  std::shared_ptr<KARUploadManager> uploads;
  int exported = 0;
};

TEST_F(WorkflowTest, NewProjectCollectionAndFirstIterationOfThreeImages) {
  // The artboards are given as Checkout, Account, Basket, while start asks for order by name, so
  // the expected ranks are Account 1, Basket 2 and Checkout 3. A run that kept the given order
  // would fail the comparison below.
  auto t = task(nullptr, nullptr, true,
                {artboard("id-c", "Checkout", "PNG-C"), artboard("id-a", "Account", "PNG-A"),
                 artboard("id-b", "Basket", "PNG-B")});
  runOK(t);
  // Both folders start out null, so the run has to store what it created in the task; the checks
  // below use those names to look up the records.
  ASSERT_TRUE(t->project() && t->collection() && t->iteration());

  const Json collection = file(t->collection()->name().value());
  EXPECT_EQ(collection["displayName"], "Screens");
  EXPECT_EQ(collection["sourceType"], "KARVO");
  EXPECT_EQ(collection.value("parentName", ""), "");
  const Json iteration = file(t->iteration()->name().value());
  EXPECT_EQ(iteration["parentName"], t->collection()->name().value());
  // An iteration is a draft until its files are in place; a finished run must have published it.
  EXPECT_EQ(iteration["isDraft"], false);
  EXPECT_EQ(iteration["description"], "v1");

  const Json images = children(t->iteration()->name().value());
  ASSERT_EQ(images.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Account", "PNG-A"}, {"Basket", "PNG-B"}, {"Checkout", "PNG-C"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(images[i]["displayName"], expected[i].first);
    EXPECT_EQ(images[i]["rank"], static_cast<int>(i) + 1);
    EXPECT_EQ(standin->uploadedContent(images[i]["contentUrl"]), expected[i].second);
  }
  EXPECT_EQ(images[0]["sourceId"], "id-a");
  // The record holds the metadata in an encoded form, not as the JSON text that was set on the
  // artboard.
  EXPECT_EQ(images[0]["metadata"], "eyJhcnRib2FyZCI6ImlkLWEifQ==");
  EXPECT_EQ(t->createdFiles().size(), 3u);
}

TEST_F(WorkflowTest, ASecondUploadIsANewVersionOfTheLatestIteration) {
  auto first = task(nullptr, nullptr, true, {artboard("id-a", "Account", "A1")});
  runOK(first);
  // Passing on the first task's project and collection is what makes this a further version in the
  // same place instead of a new collection.
  auto second = task(first->project(), first->collection(), true,
                     {artboard("id-a", "Account", "A2"), artboard("id-b", "Basket", "B2")}, "v2");
  runOK(second);
  ASSERT_NE(second->iteration()->name(), first->iteration()->name());
  const Json newer = file(second->iteration()->name().value());
  // The new iteration links back to the one before it, and the two counts below show that the
  // files went into the new one while the earlier one kept its single image.
  EXPECT_EQ(newer["previousVersion"], first->iteration()->name().value());
  EXPECT_EQ(newer["isDraft"], false);
  EXPECT_EQ(newer["description"], "v2");
  EXPECT_EQ(children(second->iteration()->name().value()).size(), 2u);
  EXPECT_EQ(children(first->iteration()->name().value()).size(), 1u);
}

TEST_F(WorkflowTest, AnUpdateReplacesMatchingFilesAndAddsTheOthers) {
  auto first = task(nullptr, nullptr, true, {artboard("id-a", "Account", "A1"), artboard("id-b", "Basket", "B1")});
  runOK(first);
  const std::string iteration = first->iteration()->name().value();
  // Sorted by rank, so before[0] is Account and before[1] is Basket; the checks after the update
  // rely on these positions.
  const Json before = children(iteration);
  ASSERT_EQ(before.size(), 2u);

  // Basket is matched by its ID id-b although its name has changed, so it replaces an existing
  // record. id-n and id-m match nothing and are added; ordered by name, More comes before New
  // although it is given after it, which leads to ranks 3 and 4 behind the existing 1 and 2.
  auto update = task(first->project(), first->collection(), false,
                     {artboard("id-b", "Basket v2", "B2"), artboard("id-n", "New", "N2"), artboard("id-m", "More", "M2")},
                     "ignored");
  runOK(update);
  EXPECT_EQ(update->iteration()->name(), iteration);
  const Json after = children(iteration);
  ASSERT_EQ(after.size(), 4u);
  // Basket keeps its record (name, rank, source) with the new content.
  const Json basket = file(before[1]["name"]);
  EXPECT_EQ(basket["displayName"], "Basket v2");
  EXPECT_EQ(basket["rank"], 2);
  EXPECT_EQ(basket["sourceId"], "id-b");
  EXPECT_EQ(standin->uploadedContent(basket["contentUrl"]), "B2");
  // Account was not part of the update, so it must keep both its record and its old content.
  EXPECT_EQ(standin->uploadedContent(file(before[0]["name"])["contentUrl"]), "A1");
  // The new ones come after the existing files, in upload order.
  EXPECT_EQ(after[2]["displayName"], "More");
  EXPECT_EQ(after[2]["rank"], 3);
  EXPECT_EQ(after[3]["displayName"], "New");
  EXPECT_EQ(after[3]["rank"], 4);
  // An update publishes nothing and keeps the description.
  EXPECT_EQ(file(iteration)["description"], "v1");
  // Three files were sent but only two records are new: the replaced Basket counts as uploaded,
  // not as created. Cancelling depends on this difference, because it deletes only created
  // records.
  EXPECT_EQ(update->createdFiles().size(), 2u);
  EXPECT_EQ(update->uploadedFiles().size(), 3u);
}

// Runs each case in two halves on one task: a run that fails on a file and leaves a draft, then a
// second run of the same task object that must finish that very draft.
TEST_F(WorkflowTest, AFileThatFailsFailsTheRunAndTheRetryEndsWithOneCompleteIteration) {
  struct Case {
    const char* what;
    lumora_standin::Fault fault;
    std::int64_t code;  // of the first failed file
  };
  // A refused POST fails at once; a lasting outage of the API fails once the
  // client's (lowered) retry bound is spent.
  auto outage = lumora_standin::Fault::unavailable(lumora_standin::Endpoint::Api, "POST", "", 1, -1);
  outage.skip = 4;  // project, collection, iteration and the first start pass
  // Five minutes is longer than the 60 seconds a run is waited for, so the outage cannot end by
  // itself in the middle of a run; clearFaults ends it.
  outage.lasting = std::chrono::minutes(5);
  // The expected code is the HTTP status that the failed file got, which the run's error carries
  // as its underlying error.
  const Case cases[] = {{"storage refuses one POST", lumora_standin::Fault::storageStatusForPost(2, 403), 403},
                        {"the API stays unavailable", outage, 503}};
  for (const auto& c : cases) {
    standin->reset();
    standin->addFault(c.fault);
    auto t = task(nullptr, nullptr, true,
                  {artboard("id-a", "A", "a"), artboard("id-b", "B", "b"), artboard("id-c", "C", "c")});
    auto r = start(t);
    ASSERT_TRUE(runUntil([r] { return r->completions > 0; }, kRunWait)) << c.what;
    ASSERT_TRUE(r->error) << c.what;
    // The run reports one summarising error; the reason of the failed file sits beneath it and is
    // checked separately.
    EXPECT_EQ(r->error->code(), KARErrorFilesFailed) << c.what;
    ASSERT_TRUE(r->error->underlyingError()) << c.what;
    EXPECT_EQ(r->error->underlyingError()->code(), c.code) << c.what;
    // One failure does not cut the reports short: each of the three files gets its progress call,
    // whether it succeeded or not.
    EXPECT_EQ(r->progress.size(), 3u) << c.what;
    ASSERT_TRUE(t->iteration()) << c.what;
    // Remembered from the failed run so that the retry can be shown to finish this iteration
    // rather than make another.
    const std::string iteration = t->iteration()->name().value();
    EXPECT_EQ(file(iteration)["isDraft"], true) << c.what << ": an incomplete iteration is never published";

    // The service is back; the retry runs the same task.
    standin->clearFaults();
    // The same task object is started again, so whatever the first run stored in it, such as the
    // iteration, is there for the retry to build on.
    auto again = start(t);
    ASSERT_TRUE(runUntil([again] { return again->completions > 0; }, kRunWait)) << c.what;
    ASSERT_FALSE(again->error) << c.what << ": " << again->error->description();
    const Json state = standin->state();
    std::vector<Json> versions;
    for (const auto& v : state["versions"]) versions.push_back(v);
    ASSERT_EQ(versions.size(), 1u) << c.what << ": no draft left behind";
    // Together with the count of one, the equal name proves that the draft was reused and
    // published, not deleted and replaced.
    EXPECT_EQ(versions[0]["name"], iteration) << c.what;
    EXPECT_EQ(versions[0]["isDraft"], false) << c.what;
    const Json images = children(iteration);
    ASSERT_EQ(images.size(), 3u) << c.what;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(images[i]["rank"], static_cast<int>(i) + 1) << c.what;
      // IDs, ranks and contents follow the index: for i = 2 they are id-c, rank 3 and content c. A
      // file stored by both runs would break the count or the ranks.
      EXPECT_EQ(images[i]["sourceId"], std::string("id-") + static_cast<char>('a' + i)) << c.what;
      EXPECT_EQ(standin->uploadedContent(images[i]["contentUrl"]), std::string(1, static_cast<char>('a' + i))) << c.what;
    }
    for (const auto& upload : state["uploads"]) {
      // An upload that was started but received no bytes may remain from the failed run. One that
      // did receive bytes must be named by some file record, or the retry would have stored the
      // content again and lost track of the first copy.
      if (!upload.value("uploaded", false)) continue;
      bool referenced = false;
      for (const auto& f : state["files"]) referenced = referenced || f.value("contentUrl", "") == upload["url"];
      EXPECT_TRUE(referenced) << c.what << ": stored but in no record: " << upload.dump();
    }
  }
}

// A project or collection create whose answer is cut makes its record once:
// the replay check takes it, or, when that check's listing is refused too,
// the run fails and its retry takes it.
TEST_F(WorkflowTest, ACutProjectOrCollectionCreateAnswerMakesNoSecondOne) {
  using lumora_standin::Endpoint;
  using lumora_standin::Fault;
  auto withBody = [](Fault fault, std::string body) {
    fault.bodyContains = std::move(body);
    return fault;
  };
  auto refusedListing = [](const char* path, int skip) {
    Fault fault = Fault::unavailable(Endpoint::Api, "GET", path, -1);
    fault.status = 403;
    fault.skip = skip;
    return fault;
  };
  const Fault projectCut = withBody(Fault::dropBody(Endpoint::Api, "POST", "/v1beta1/projects"), "\"displayName\":\"Web\"");
  const Fault collectionCut = withBody(Fault::dropBody(Endpoint::Api, "POST", "/files"), "\"KARVO\"");
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    bool firstRunFails;
  };
  const Case cases[] = {
      {"project create", {projectCut}, false},
      // The listing before the create passes; the replay check's is refused.
      {"project create, its replay listing refused", {projectCut, refusedListing("/v1beta1/projects", 1)}, true},
      {"collection create", {collectionCut}, false},
      // A new project is not listed before its collection is made.
      {"collection create, its replay listing refused", {collectionCut, refusedListing("/files", 0)}, true},
  };
  // A lost answer is only found out by a client that tries again.
  makeManager(10);
  for (const auto& c : cases) {
    standin->reset();
    for (const auto& fault : c.faults) standin->addFault(fault);
    auto t = task(nullptr, nullptr, true, {artboard("id-a", "A", "a"), artboard("id-b", "B", "b")});
    auto r = start(t);
    ASSERT_TRUE(runUntil([r] { return r->completions > 0; }, kRunWait)) << c.what;
    EXPECT_EQ(r->error != nullptr, c.firstRunFails) << c.what << ": " << (r->error ? r->error->description() : "");
    if (r->error) {
      auto again = start(t);
      ASSERT_TRUE(runUntil([again] { return again->completions > 0; }, kRunWait)) << c.what;
      ASSERT_FALSE(again->error) << c.what << ": " << again->error->description();
    }
    const Json state = standin->state();
    ASSERT_EQ(state["projects"].size(), 1u) << c.what << ": " << state["projects"].dump();
    EXPECT_EQ(state["projects"][0]["displayName"], "Web") << c.what;
    std::vector<Json> collections;
    for (const auto& f : state["files"]) {
      if (f.value("isFolder", false) && f.value("parentName", "").empty()) collections.push_back(f);
    }
    ASSERT_EQ(collections.size(), 1u) << c.what << ": " << Json(collections).dump();
    EXPECT_EQ(collections[0]["displayName"], "Screens") << c.what;
    ASSERT_TRUE(t->collection()) << c.what;
    EXPECT_EQ(t->collection()->name(), collections[0]["name"].get<std::string>()) << c.what;
    const Json iterations = children(collections[0]["name"]);
    ASSERT_EQ(iterations.size(), 1u) << c.what;
    EXPECT_EQ(iterations[0]["isDraft"], false) << c.what;
    EXPECT_EQ(children(iterations[0]["name"]).size(), 2u) << c.what;
    standin->clearFaults();
  }
}

TEST_F(WorkflowTest, TheStoragePOSTIsRetriedOnceAfterA401WithARefreshedToken) {
  standin->addFault(lumora_standin::Fault::unauthorizedOnce(lumora_standin::Endpoint::Storage, "POST", ""));
  // The new token has to be in place before the run starts, because the client asks for it as soon
  // as the storage endpoint answers 401.
  authorization->setRefreshedToken(standin->issueTokens(kDesigner).accessToken);
  auto t = task(nullptr, nullptr, true, {artboard("id-a", "A", "a")});
  auto r = start(t);
  ASSERT_TRUE(runUntil([r] { return r->completions > 0; }, kRunWait));
  EXPECT_FALSE(r->error);
  // A single report shows that the refused attempt was not passed on as a failure of its own
  // before the repeated one succeeded.
  ASSERT_EQ(r->progress.size(), 1u);
  // The streamed text is evaluated only if the check fails, so the null reference of a successful
  // file is not followed.
  EXPECT_FALSE(r->progress[0]) << r->progress[0]->description();
  EXPECT_EQ(children(t->iteration()->name().value()).size(), 1u);
}

TEST_F(WorkflowTest, CancelDeletesOnlyWhatTheRunCreated) {
  auto first = task(nullptr, nullptr, true, {artboard("id-a", "Account", "A1"), artboard("id-b", "Basket", "B1")});
  runOK(first);
  const std::string firstIteration = first->iteration()->name().value();
  const Json before = children(firstIteration);

  // An update that replaces one file and adds one, then is cancelled.
  auto update = task(first->project(), first->collection(), false,
                     {artboard("id-a", "Account v2", "A2"), artboard("id-n", "New", "N2")});
  runOK(update);
  // Two files from the first run plus the added New make 3; the replaced Account keeps its record
  // and adds nothing to the count.
  ASSERT_EQ(children(firstIteration).size(), 3u);
  uploads->cancelUploadTask(update);
  ASSERT_TRUE(runUntil([&] { return children(firstIteration).size() == 2u; }, kRunWait));
  // The replaced record stays (with its new content); the added one is gone.
  EXPECT_EQ(standin->uploadedContent(file(before[0]["name"])["contentUrl"]), "A2");
  EXPECT_FALSE(file(before[1]["name"]).is_null());

  // A new version cancelled while its files are on the way: the version and
  // its files go, every earlier record stays.
  standin->addFault(lumora_standin::Fault::slowBody(lumora_standin::Endpoint::Storage, "POST", "",
                                                    std::chrono::milliseconds(20)));
  auto second = task(first->project(), first->collection(), true,
                     {artboard("id-a", "A", "a3"), artboard("id-b", "B", "b3"), artboard("id-c", "C", "c3")}, "v2");
  auto r = start(second);
  // The slowed storage bodies keep the other files on the way when the first one reports, so the
  // cancel that follows hits a run that is partly done.
  ASSERT_TRUE(runUntil([r] { return !r->progress.empty(); }, kRunWait));
  uploads->cancelUploadTask(second);
  // Files on the way at the time of the cancel still report, so all three progress calls are
  // awaited before the deletion is judged.
  ASSERT_TRUE(runUntil([&] { return r->progress.size() == 3u; }, kRunWait));
  const std::string versionName = second->iteration()->name().value();
  // The version and its files are checked together, since a version that is gone says nothing yet
  // about records that still name it as their parent.
  ASSERT_TRUE(runUntil([&] { return file(versionName).is_null() && children(versionName).empty(); }, kRunWait));
  // An absent callback cannot be waited for, so the run loop gets a little more time in which a
  // wrong completion would arrive and be counted.
  platform::RunLoop::main().runFor(0.1);
  EXPECT_EQ(r->completions, 0);
  EXPECT_EQ(children(firstIteration).size(), 2u);
  EXPECT_FALSE(file(first->collection()->name().value()).is_null());
  EXPECT_FALSE(file(firstIteration).is_null());
}

// A new version cancelled while a slow storage takes its files: the cancel
// stops the storage POSTs, so the version goes as soon as the API answers,
// not when the storage does.
TEST_F(WorkflowTest, ACancelUnderSlowStorageDeletesTheNewVersionWithoutWaitingForTheStorage) {
  auto first = task(nullptr, nullptr, true, {artboard("id-a", "A", "a1")});
  runOK(first);
  // Every storage answer takes about 32 s from here on.
  auto slow = lumora_standin::Fault::slowBody(lumora_standin::Endpoint::Storage, "POST", "", std::chrono::seconds(4));
  slow.count = -1;
  standin->addFault(slow);
  auto storagePosts = [this] { return standin->state()["counters"]["storagePosts"].get<int>(); };
  const int postsBefore = storagePosts();
  auto second = task(first->project(), first->collection(), true,
                     {artboard("id-a", "A", "a2"), artboard("id-b", "B", "b2"), artboard("id-c", "C", "c2")}, "v2");
  auto r = start(second);
  ASSERT_TRUE(runUntil([&] { return storagePosts() >= postsBefore + 3; }, kRunWait));
  ASSERT_TRUE(second->iteration());
  const std::string version = second->iteration()->name().value();
  uploads->cancelUploadTask(second);
  // Far sooner than the storage's answers.
  ASSERT_TRUE(runUntil([&] { return !uploads->hasUnsettledCancels(); }, 15));
  EXPECT_TRUE(file(version).is_null()) << "a draft stays: " << file(version).dump();
  EXPECT_EQ(standin->state()["versions"].size(), 1u);
  EXPECT_EQ(children(first->iteration()->name().value()).size(), 1u);
  EXPECT_EQ(r->progress.size(), 3u);
  EXPECT_EQ(r->completions, 0);
}

TEST_F(WorkflowTest, ACollectionWithoutIterationsIsUpgradedFirst) {
  auto first = task(nullptr, nullptr, true, {artboard("id-a", "Account", "A1")});
  runOK(first);
  // An older collection: its image sits right in the collection.
  const std::string collection = first->collection()->name().value();
  // The optional is empty until the callback has run, which separates "not answered yet" from
  // "answered without an error", where it holds a null reference.
  std::optional<platform::ErrorRef> moved;
  // The older layout is made from a current one in two steps. The image is moved up into the
  // collection first, so it is no longer inside the iteration when that folder is deleted.
  manager->updateParentOfFile(first->createdFiles().front(), first->collection(),
                              [&](platform::ErrorRef e) { moved = e; });
  // The callback writes to a local through a reference, so the wait has to end before the test
  // leaves this scope.
  ASSERT_TRUE(runUntil([&] { return moved.has_value(); }));
  ASSERT_FALSE(*moved) << (*moved)->description();
  std::optional<platform::ErrorRef> deleted;
  manager->deleteFile(first->iteration(), [&](platform::ErrorRef e) { deleted = e; });
  ASSERT_TRUE(runUntil([&] { return deleted.has_value(); }));

  auto t = task(first->project(), first->collection(), true, {artboard("id-b", "Basket", "B2")}, "v2");
  runOK(t);
  // The old image now lives in a published first iteration; the upload went
  // into a new version of it; both carry the description.
  Json folders = children(collection);
  // One new task gives two folders: the iteration made around the old image and the new version
  // that takes Basket.
  ASSERT_EQ(folders.size(), 2u);
  std::set<std::string> descriptions;
  for (const auto& f : folders) {
    EXPECT_EQ(f["isFolder"], true);
    EXPECT_EQ(f["isDraft"], false);
    descriptions.insert(f.value("description", ""));
  }
  // A set keeps equal texts once, so a single v2 means that both folders have this description and
  // neither kept v1.
  EXPECT_EQ(descriptions, std::set<std::string>{"v2"});
  // The old image's parent has to be the version that the new iteration names as its predecessor,
  // which proves that the two folders are linked and that the image was moved into the earlier
  // one.
  EXPECT_EQ(file(first->createdFiles().front()->name().value())["parentName"],
            file(t->iteration()->name().value())["previousVersion"]);
  EXPECT_EQ(children(t->iteration()->name().value()).size(), 1u);
}

TEST_F(WorkflowTest, AnUpdateSeesEveryFileAcrossListPages) {
  auto first = task(nullptr, nullptr, true,
                    {artboard("id-a", "A", "a1"), artboard("id-b", "B", "b1"), artboard("id-c", "C", "c1")});
  runOK(first);
  // Two files per page: the iteration's listing takes two pages, the
  // latest-iteration query still only one.
  standin->setPageCap(2);
  auto update = task(first->project(), first->collection(), false,
                     {artboard("id-a", "A", "a2"), artboard("id-b", "B", "b2"), artboard("id-c", "C", "c2")});
  runOK(update);
  // With 3 files and a cap of 2, the listing comes as pages of 2 and 1. A client that stopped
  // after the first page would not find the third artboard's record and would create a new one,
  // which this check and the count of 3 would catch.
  EXPECT_TRUE(update->createdFiles().empty());
  const Json files = children(first->iteration()->name().value());
  ASSERT_EQ(files.size(), 3u);
  for (const auto& f : files) {
    // The expected content is built from the display name: A becomes a, and with the 2 of the
    // second upload it reads a2.
    const std::string expected = std::string(1, static_cast<char>(std::tolower(f["displayName"].get<std::string>()[0]))) + "2";
    EXPECT_EQ(standin->uploadedContent(f["contentUrl"]), expected);
  }
}

}  // namespace
