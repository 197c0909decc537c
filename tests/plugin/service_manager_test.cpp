// The service façade: authorization hand-over, the lazily built service
// object, the queries each operation sends and how answers come back.
// Executions are answered by the service object's test block.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "CobrinLumora/BNXCobrinLumoraQuery.h"
#include "FakeServiceManager.h"
#include "TestAuthorization.h"
#include "platform/json/JSONWriter.h"
#include "plugin/KARServiceManager.h"
#include "plugin/KARSettings.h"

namespace {

using namespace plugin_test;

// In order: the root for ordinary accounts, the root for staff accounts, and the mail domain that
// marks an account as staff.
KARServiceManager::Settings testSettings() {
  return {"https://production.test/", "https://canary.test/", "staff.test"};
}

struct Answer {
  std::shared_ptr<BNXObject> object;
  platform::ErrorRef error;
};

class ServiceManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<TestAuthorization> authorization = TestAuthorization::create("designer@example.com");
  std::shared_ptr<FakeAuthorizerAdapter> adapter = std::make_shared<FakeAuthorizerAdapter>(authorization);
  std::shared_ptr<PKFSessionFetcherService> fetcherService = PKFSessionFetcherService::create();
  std::shared_ptr<KARServiceManager> manager;
  // The queries the service object was asked to execute, as executed.
  std::vector<std::shared_ptr<BNXQuery>> executed;
  // The replay check each execution carried (none without).
  std::vector<BNXServiceReplayCheck> replayChecks;
  // Answers taken in order, then `answer` for every other execution.
  std::deque<Answer> answers;
  Answer answer;

  void SetUp() override { make(); }
  void make() {
    manager = KARServiceManager::initWithAuthorizer(adapter, fetcherService, testSettings());
    if (auto service = manager->lumoraService()) {
      service->setTestBlock([this](const std::shared_ptr<BNXServiceTicket>& ticket, BNXServiceTestResponse respond) {
        const auto query = ticket->executingQuery();
        executed.push_back(std::dynamic_pointer_cast<BNXQuery>(query));
        replayChecks.push_back(query->hasExecutionParameters() ? query->executionParameters()->replayCheck() : nullptr);
        Answer next = answer;
        if (!answers.empty()) {
          next = answers.front();
          answers.pop_front();
        }
        respond(next.object, next.error);
      });
    }
  }
  static std::string bodyJSON(const std::shared_ptr<BNXQuery>& query) {
    const auto& json = query->bodyObject()->JSON();
    if (json.isAbsent()) return "{}";  // a record nothing was set on
    auto text = platform::json::write(json);
    return text ? text.value() : text.error()->description();
  }
  static std::shared_ptr<BNXCobrinLumora_ListFilesResponse> filesList(std::vector<FileRef> files) {
    auto list = BNXCobrinLumora_ListFilesResponse::object();
    list->setFiles(std::move(files));
    return list;
  }
  // An attempt that knows the place held nothing of the name: sent at once.
  static std::shared_ptr<KARCreateAttempt> intoEmptyPlace() {
    auto attempt = std::make_shared<KARCreateAttempt>();
    attempt->namesBefore.emplace();
    return attempt;
  }
};

TEST_F(ServiceManagerTest, WithoutAStoredAuthorizationNothingIsSentAndEveryCallerHearsWhy) {
  adapter = std::make_shared<FakeAuthorizerAdapter>();
  make();
  EXPECT_FALSE(manager->isAuthorized());
  EXPECT_FALSE(manager->lumoraService());
  std::vector<platform::ErrorRef> answers;
  manager->listProjectsWithFilter(std::nullopt, std::nullopt, [&](auto projects, auto error) {
    EXPECT_FALSE(projects);
    answers.push_back(error);
  });
  EXPECT_EQ(manager->listCollectionsOfSourceType("KARVO", std::nullopt, makeProject("projects/P"),
                                                 [&](auto collections, auto error) {
                                                   EXPECT_TRUE(collections.empty());
                                                   answers.push_back(error);
                                                 }),
            nullptr);
  manager->createProjectWithName("P", nullptr, [&](auto project, auto error) {
    EXPECT_FALSE(project);
    answers.push_back(error);
  });
  ASSERT_TRUE(runUntil([&] { return answers.size() == 3; }));
  for (const auto& error : answers) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), KARErrorDomain);
    EXPECT_EQ(error->code(), KARErrorNotSignedIn);
  }
  EXPECT_TRUE(executed.empty());
  // An authorization that cannot authorize builds nothing either.
  adapter = std::make_shared<FakeAuthorizerAdapter>(TestAuthorization::create("a@b.c", "t", false));
  make();
  EXPECT_FALSE(manager->isAuthorized());
  EXPECT_FALSE(manager->lumoraService());
}

TEST_F(ServiceManagerTest, TheServiceObjectIsBuiltOnceWithTheRootChosenByTheMailDomain) {
  struct Case {
    const char* email;
    const char* root;
  };
  // The domain after the "@" must match exactly: other letter case, a subdomain, or an address
  // that merely ends in the staff domain without an "@" all get the production root.
  for (const Case c : {Case{"designer@example.com", "https://production.test/"},
                       Case{"ada@staff.test", "https://canary.test/"}, Case{"ada@STAFF.test", "https://production.test/"},
                       Case{"ada@x.staff.test", "https://production.test/"},
                       Case{"adastaff.test", "https://production.test/"}}) {
    authorization = TestAuthorization::create(c.email);
    adapter = std::make_shared<FakeAuthorizerAdapter>(authorization);
    make();
    EXPECT_TRUE(manager->isAuthorized());
    auto service = manager->lumoraService();
    ASSERT_TRUE(service) << c.email;
    EXPECT_EQ(service->rootURLString(), c.root) << c.email;
    EXPECT_TRUE(service->isRetryEnabled());
    EXPECT_TRUE(service->shouldFetchNextPages());
    EXPECT_EQ(service->authorizer(), authorization);
    // Uploads go through the fetcher service rather than the service object, so both must carry
    // the same authorization.
    EXPECT_EQ(fetcherService->authorizer(), authorization);
    EXPECT_EQ(manager->lumoraService(), service);
  }
}

// The outage bound a user is promised: with the production settings (no
// environment), a lasting outage ends a run within 90 s, since the fetcher
// gives a request up after three times the longest wait between tries, and
// that wait is what the service object is given.
TEST_F(ServiceManagerTest, TheProductionRetryBoundEndsAnOutageWithinNinetySeconds) {
  for (const char* variable : {"KAR_SETTINGS_FILE", "KAR_MAX_RETRY_INTERVAL"}) ::unsetenv(variable);
  const auto production = KARSettings::fromEnvironment();
  ASSERT_TRUE(production.ok()) << production.error()->description();
  const KARServiceManager::Settings settings = production->serviceSettings();
  EXPECT_GT(settings.maxRetryInterval, 0);
  EXPECT_LE(3 * settings.maxRetryInterval, 90) << "a lasting outage must end a run within 90 s";
  EXPECT_EQ(settings.maxRetryInterval, KARServiceManager::Settings::defaults().maxRetryInterval);

  manager = KARServiceManager::initWithAuthorizer(adapter, fetcherService, settings);
  const auto service = manager->lumoraService();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->maxRetryInterval(), settings.maxRetryInterval);
}

TEST_F(ServiceManagerTest, SignInSignOutAndTheAuthorizationHandOver) {
  auto service = manager->lumoraService();
  // The very object already held: no store, no change.
  manager->setAuthorization(authorization);
  EXPECT_TRUE(adapter->saved.empty());

  // A staff member signs in after the service object was built: the root stays.
  auto staff = TestAuthorization::create("ada@staff.test");
  // Starts as an error so that the null check below proves the callback wrote to it.
  platform::ErrorRef signInError = platform::Error::make("x", 1);
  int callbacks = 0;
  manager->signInWithCompletion([&](platform::ErrorRef error) {
    ++callbacks;
    signInError = error;
  });
  ASSERT_TRUE(adapter->signInPending());
  adapter->answerSignIn(staff, nullptr);
  ASSERT_TRUE(runUntil([&] { return callbacks == 1; }));
  EXPECT_FALSE(signInError);
  EXPECT_EQ(manager->authorization(), staff);
  // `service` was fetched before the sign-in, so this shows that the existing object was updated
  // rather than a new one built.
  EXPECT_EQ(service->authorizer(), staff);
  EXPECT_EQ(fetcherService->authorizer(), staff);
  ASSERT_EQ(adapter->saved.size(), 1u);
  EXPECT_EQ(adapter->saved[0], staff);
  // A service object built now would get the canary root for this address; the root is chosen only
  // at construction.
  EXPECT_EQ(manager->lumoraService()->rootURLString(), "https://production.test/");

  // Sign-out: both authorizers cleared, the stored item removed, the service kept.
  manager->signOut();
  EXPECT_FALSE(service->authorizer());
  EXPECT_FALSE(fetcherService->authorizer());
  ASSERT_EQ(adapter->saved.size(), 2u);
  // Sign-out saves a null authorization, which is how the adapter is told to forget the stored
  // one.
  EXPECT_FALSE(adapter->saved[1]);
  EXPECT_EQ(manager->lumoraService(), service);

  // A failed sign-in while signed out changes nothing and reports the error.
  const auto refused = platform::Error::make("oauth", -4);
  manager->signInWithCompletion([&](platform::ErrorRef error) {
    ++callbacks;
    signInError = error;
  });
  adapter->answerSignIn(nullptr, refused);
  ASSERT_TRUE(runUntil([&] { return callbacks == 2; }));
  EXPECT_EQ(signInError, refused);
  // Still the two saves from the sign-in and the sign-out: a refused sign-in must not overwrite
  // the stored state.
  EXPECT_EQ(adapter->saved.size(), 2u);
}

TEST_F(ServiceManagerTest, ListQueriesCarryTheirFiltersOrdersAndPageSizes) {
  auto project = makeProject("projects/P");
  auto collection = makeFile("projects/P/files/C", "", true);
  // These calls also show that an empty completion is accepted, since only the outgoing queries
  // matter here.
  manager->listProjectsWithFilter(std::nullopt, std::nullopt, nullptr);
  manager->listFilesInResource(collection, project, nullptr);
  manager->latestIterationInCollection(collection, project, nullptr);
  (void)manager->listCollectionsOfSourceType("KARVO", "dashboard", project, nullptr);
  ASSERT_EQ(executed.size(), 4u);

  auto projects = std::dynamic_pointer_cast<BNXCobrinLumoraQuery_ProjectsList>(executed[0]);
  ASSERT_TRUE(projects);
  // The filter and order used when the caller passes none.
  EXPECT_EQ(projects->filter(), "editor==me");
  EXPECT_EQ(projects->orderBy(), "display_name");
  EXPECT_EQ(projects->pageSize(), 1000);

  auto files = std::dynamic_pointer_cast<BNXCobrinLumoraQuery_ProjectsFilesList>(executed[1]);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->name(), "projects/P");
  // Files are addressed through their project; the folder appears only in the filter.
  EXPECT_EQ(files->filter(), "parent_name==projects/P/files/C");
  EXPECT_EQ(files->orderBy(), std::nullopt);
  EXPECT_EQ(files->pageSize(), 1000);

  auto latest = std::dynamic_pointer_cast<BNXCobrinLumoraQuery_ProjectsFilesList>(executed[2]);
  EXPECT_EQ(latest->filter(), "parent_name==projects/P/files/C");
  EXPECT_EQ(latest->orderBy(), "version_number desc");
  // Descending version order with a page of one brings just the newest child. Following pages must
  // be switched off for this query, because the service object follows them by default and would
  // fetch the whole folder one file at a time.
  EXPECT_EQ(latest->pageSize(), 1);
  ASSERT_TRUE(latest->executionParameters());
  EXPECT_EQ(latest->executionParameters()->shouldFetchNextPages(), false);

  auto collections = std::dynamic_pointer_cast<BNXCobrinLumoraQuery_ProjectsFilesList>(executed[3]);
  // The source type is not part of the filter. It is applied to the answer instead, as the next
  // test shows, so the query returns folders of other types too.
  EXPECT_EQ(collections->filter(), "mime_type==application/vnd.quandor-apps.folder");
  EXPECT_EQ(collections->orderBy(), "dashboard");
}

TEST_F(ServiceManagerTest, LatestIterationAndCollectionAnswers) {
  auto project = makeProject("projects/P");
  auto collection = makeFile("projects/P/files/C", "", true);
  struct Case {
    const char* what;
    std::vector<FileRef> files;
    bool latest, hasChildren;
  };
  auto plain = makeFile("projects/P/files/F", "projects/P/files/C", false);
  auto noFlag = BNXCobrinLumora_File::object();
  auto folder = makeFile("projects/P/files/I", "projects/P/files/C", true);
  // A child without a folder flag is treated like a plain file. In both cases no iteration is
  // reported but hasChildren is true, which lets the caller tell a collection of loose files from
  // an empty one.
  for (const Case& c : {Case{"plain file first", {plain}, false, true}, Case{"no folder flag", {noFlag}, false, true},
                        Case{"empty", {}, false, false}, Case{"iteration", {folder}, true, true}}) {
    answer = {filesList(c.files), nullptr};
    // Empty until the callback runs, so "answered with no iteration" differs from "not answered
    // yet".
    std::optional<std::pair<FileRef, bool>> got;
    manager->latestIterationInCollection(collection, project,
                                         [&](FileRef latest, bool hasChildren, platform::ErrorRef) {
                                           got.emplace(latest, hasChildren);
                                         });
    ASSERT_TRUE(runUntil([&] { return got.has_value(); })) << c.what;
    EXPECT_EQ(got->first != nullptr, c.latest) << c.what;
    EXPECT_EQ(got->second, c.hasChildren) << c.what;
  }

  auto karvo = makeFile("projects/P/files/K1", "", true);
  karvo->setSourceType("KARVO");
  auto other = makeFile("projects/P/files/O", "", true);
  other->setSourceType("SOURCE_TYPE_UNSPECIFIED");
  auto karvo2 = makeFile("projects/P/files/K2", "", true);
  karvo2->setSourceType("KARVO");
  // One folder has another source type and one has none. Both are dropped, and the two matches
  // keep their order and identity.
  answer = {filesList({karvo, other, makeFile("projects/P/files/N", "", true), karvo2}), nullptr};
  std::optional<Files> collections;
  (void)manager->listCollectionsOfSourceType("KARVO", std::nullopt, project,
                                             [&](Files list, platform::ErrorRef) { collections = list; });
  ASSERT_TRUE(runUntil([&] { return collections.has_value(); }));
  ASSERT_EQ(collections->size(), 2u);
  EXPECT_EQ((*collections)[0], karvo);
  EXPECT_EQ((*collections)[1], karvo2);

  // With an error: an empty list (never none) and the error; other results withheld.
  answer = {filesList({karvo}), makeError(500)};
  collections.reset();
  platform::ErrorRef error;
  (void)manager->listCollectionsOfSourceType("KARVO", std::nullopt, project, [&](Files list, platform::ErrorRef e) {
    collections = list;
    error = e;
  });
  // The outer optional tells whether the callback ran, the inner one whether it brought a list.
  // With an error the first must be set and the second empty.
  std::optional<std::optional<Files>> files;
  manager->listFilesInResource(collection, project, [&](std::optional<Files> f, platform::ErrorRef) { files = f; });
  ASSERT_TRUE(runUntil([&] { return collections.has_value() && files.has_value(); }));
  EXPECT_TRUE(collections->empty());
  EXPECT_TRUE(error);
  EXPECT_FALSE(files->has_value());
}

TEST_F(ServiceManagerTest, RecordBodiesCarryOnlyTheirNamedFields) {
  auto project = makeProject("projects/P");
  auto collection = makeFile("projects/P/files/C", "", true);
  auto iteration = makeFile("projects/P/files/I", "projects/P/files/C", true, std::nullopt, 4);
  iteration->setDisplayName("Iteration");
  manager->publishIteration(iteration, "Round two", nullptr);
  manager->updateParentOfFile(makeFile("projects/P/files/F", "projects/P/files/C", false, "s", 2), iteration, nullptr);
  manager->createIteration(collection, project, nullptr);
  manager->createCollectionWithName("Screens", project, intoEmptyPlace(), nullptr);
  manager->createProjectWithName("Web", intoEmptyPlace(), nullptr);
  manager->versionFile(iteration, nullptr);
  ASSERT_EQ(executed.size(), 6u);
  EXPECT_EQ(bodyJSON(executed[0]), R"({"description":"Round two","isDraft":false,"name":"projects/P/files/I"})");
  EXPECT_EQ(executed[0]->valueForParameter("name").string(), "projects/P/files/I");
  EXPECT_EQ(bodyJSON(executed[1]),
            R"({"isFolder":false,"name":"projects/P/files/F","parentName":"projects/P/files/I","rank":2,"sourceId":"s"})");
  EXPECT_EQ(bodyJSON(executed[2]),
            R"({"displayName":"Iteration","isFolder":true,"parentName":"projects/P/files/C","sourceType":"SOURCE_TYPE_UNSPECIFIED"})");
  EXPECT_EQ(executed[2]->valueForParameter("name").string(), "projects/P");
  EXPECT_EQ(bodyJSON(executed[3]), R"({"displayName":"Screens","isFolder":true,"sourceType":"KARVO"})");
  EXPECT_EQ(bodyJSON(executed[4]), R"({"displayName":"Web"})");
  EXPECT_EQ(bodyJSON(executed[5]), "{}");
  EXPECT_EQ(executed[5]->valueForParameter("name").string(), "projects/P/files/I");
}

// A project or collection create that a task may try again: what a later
// try, and the replay check of a try whose answer was lost, take instead of
// making a second record of that name.
TEST_F(ServiceManagerTest, ACreateTriedAgainTakesTheRecordItsLostTryMadeAndMakesNoOther) {
  using Record = std::shared_ptr<BNXObject>;
  using Done = std::function<void(Record, platform::ErrorRef)>;
  struct Kind {
    const char* what;
    // A record the create could have made, by resource name.
    std::function<Record(const std::string& name)> made;
    // Listed beside it; never taken, never counted as there before.
    std::vector<Record> others;
    std::function<Record(std::vector<Record>)> listing;
    std::function<void(KARServiceManager&, const std::shared_ptr<KARCreateAttempt>&, Done)> create;
    std::function<bool(const std::shared_ptr<BNXQuery>&)> isListing;
  };
  auto project = makeProject("projects/P");
  auto namedProject = [](const std::string& name, const std::string& displayName) -> Record {
    auto p = makeProject(name);
    p->setDisplayName(displayName);
    return p;
  };
  auto folder = [](const std::string& name, const std::string& displayName, const std::string& parent,
                   const std::string& sourceType) -> Record {
    auto f = makeFile(name, parent, true);
    if (parent.empty()) f->setParentName(std::nullopt);
    f->setDisplayName(displayName);
    f->setSourceType(sourceType);
    return f;
  };
  const Kind kinds[] = {
      {"project", [&](const std::string& name) { return namedProject(name, "Web"); },
       {namedProject("projects/other", "Web site")},
       [](std::vector<Record> records) -> Record {
         auto list = BNXCobrinLumora_ListProjectsResponse::object();
         KARServiceManager::Projects projects;
         for (auto& r : records) projects.push_back(std::dynamic_pointer_cast<BNXCobrinLumora_Project>(r));
         list->setProjects(projects);
         return list;
       },
       [](KARServiceManager& m, const std::shared_ptr<KARCreateAttempt>& attempt, Done done) {
         m.createProjectWithName("Web", attempt, [done](ProjectRef p, platform::ErrorRef e) { done(p, e); });
       },
       [](const std::shared_ptr<BNXQuery>& q) {
         auto list = std::dynamic_pointer_cast<BNXCobrinLumoraQuery_ProjectsList>(q);
         return list && list->filter() == "editor==me";
       }},
      {"collection", [&](const std::string& name) { return folder(name, "Web", "", "KARVO"); },
       // An iteration of that name, and a folder of another uploader.
       {folder("projects/P/files/i", "Web", "projects/P/files/x", "KARVO"),
        folder("projects/P/files/o", "Web", "", "SOURCE_TYPE_UNSPECIFIED")},
       [&](std::vector<Record> records) -> Record {
         Files files;
         for (auto& r : records) files.push_back(std::dynamic_pointer_cast<BNXCobrinLumora_File>(r));
         return filesList(files);
       },
       [project](KARServiceManager& m, const std::shared_ptr<KARCreateAttempt>& attempt, Done done) {
         m.createCollectionWithName("Web", project, attempt, [done](FileRef f, platform::ErrorRef e) { done(f, e); });
       },
       [](const std::shared_ptr<BNXQuery>& q) {
         auto list = std::dynamic_pointer_cast<BNXCobrinLumoraQuery_ProjectsFilesList>(q);
         return list && list->name() == "projects/P" && list->filter() == kCollectionMimeType;
       }},
  };
  for (const Kind& kind : kinds) {
    const Record before = kind.made("projects/P/files/before");
    std::vector<Record> there{before};
    there.insert(there.end(), kind.others.begin(), kind.others.end());
    auto thereAnd = [&](const Record& extra) {
      auto records = there;
      records.push_back(extra);
      return kind.listing(records);
    };
    struct Result {
      Record record;
      platform::ErrorRef error;
    };
    auto run = [&](const std::shared_ptr<KARCreateAttempt>& attempt) {
      std::optional<Result> result;
      kind.create(*manager, attempt, [&](Record r, platform::ErrorRef e) { result = Result{r, e}; });
      EXPECT_TRUE(runUntil([&] { return result.has_value(); })) << kind.what;
      return result.value_or(Result{});
    };

    // The first try lists what is there, then sends the create.
    executed.clear();
    replayChecks.clear();
    auto attempt = std::make_shared<KARCreateAttempt>();
    const Record first = kind.made("projects/P/files/first");
    answers = {{kind.listing(there), nullptr}, {first, nullptr}};
    EXPECT_EQ(run(attempt).record, first) << kind.what;
    ASSERT_EQ(executed.size(), 2u) << kind.what;
    EXPECT_TRUE(kind.isListing(executed[0])) << kind.what;
    EXPECT_EQ(attempt->namesBefore, std::set<std::string>{"projects/P/files/before"}) << kind.what;
    EXPECT_TRUE(attempt->sent) << kind.what;

    // Its answer lost: the replay check takes a record of that name that
    // was not there before, and otherwise lets the create go again.
    const auto check = replayChecks[1];
    ASSERT_TRUE(check) << kind.what;
    const Record lost = kind.made("projects/P/files/lost");
    struct Replay {
      const char* what;
      Answer listed;
      Record taken;
      bool failed;
    };
    for (const Replay& replay : {Replay{"nothing new", {kind.listing(there), nullptr}, nullptr, false},
                                 Replay{"the lost one", {thereAnd(lost), nullptr}, lost, false},
                                 Replay{"listing refused", {nullptr, makeError(403)}, nullptr, true}}) {
      answers = {replay.listed};
      std::optional<Result> found;
      check(nullptr, [&](Record r, platform::ErrorRef e) { found = Result{r, e}; });
      ASSERT_TRUE(runUntil([&] { return found.has_value(); })) << kind.what << ": " << replay.what;
      EXPECT_EQ(found->record, replay.taken) << kind.what << ": " << replay.what;
      EXPECT_EQ(found->error != nullptr, replay.failed) << kind.what << ": " << replay.what;
    }

    // The task's retry takes what its lost try made and sends nothing ...
    executed.clear();
    answers = {{thereAnd(lost), nullptr}};
    EXPECT_EQ(run(attempt).record, lost) << kind.what;
    EXPECT_EQ(executed.size(), 1u) << kind.what;
    // ... and, where nothing new is listed, creates it.
    executed.clear();
    const Record second = kind.made("projects/P/files/second");
    answers = {{kind.listing(there), nullptr}, {second, nullptr}};
    EXPECT_EQ(run(attempt).record, second) << kind.what;
    EXPECT_EQ(executed.size(), 2u) << kind.what;

    // A place known to hold nothing of the name is not listed first.
    executed.clear();
    answers = {{first, nullptr}};
    EXPECT_EQ(run(intoEmptyPlace()).record, first) << kind.what;
    EXPECT_EQ(executed.size(), 1u) << kind.what;

    // A first listing that fails creates nothing and learns nothing.
    executed.clear();
    auto refused = std::make_shared<KARCreateAttempt>();
    answers = {{nullptr, makeError(503)}};
    const Result failed = run(refused);
    EXPECT_FALSE(failed.record) << kind.what;
    ASSERT_TRUE(failed.error) << kind.what;
    EXPECT_EQ(failed.error->code(), 503) << kind.what;
    EXPECT_EQ(executed.size(), 1u) << kind.what;
    EXPECT_FALSE(refused->namesBefore) << kind.what;
    EXPECT_FALSE(refused->sent) << kind.what;
  }
}

TEST_F(ServiceManagerTest, CallbacksRunInALaterMainQueueTurn) {
  answer = {makeProject("projects/New"), nullptr};
  bool returned = false;
  bool calledAfterReturn = false;
  int calls = 0;
  manager->createProjectWithName("Web", intoEmptyPlace(), [&](ProjectRef project, platform::ErrorRef error) {
    ++calls;
    calledAfterReturn = returned && platform::DispatchQueue::isMainThread();
    EXPECT_TRUE(project);
    EXPECT_FALSE(error);
  });
  returned = true;
  ASSERT_TRUE(runUntil([&] { return calls == 1; }));
  EXPECT_TRUE(calledAfterReturn);

  // With an error the result is withheld.
  answer = {makeProject("projects/New"), makeError(409)};
  ProjectRef withheld = makeProject("x");
  manager->createProjectWithName("Web", intoEmptyPlace(), [&](ProjectRef project, platform::ErrorRef) {
    ++calls;
    withheld = project;
  });
  ASSERT_TRUE(runUntil([&] { return calls == 2; }));
  EXPECT_FALSE(withheld);
}

// A failure after which the service no longer accepts the sign-in ends the
// authorization before the caller hears of it, and its stored item goes
// (once), so the next window asks for a sign-in. Other failures change
// nothing.
TEST_F(ServiceManagerTest, AFailureThatRefusesTheSignInEndsTheAuthorizationAndRemovesItsItem) {
  struct Case {
    const char* name;
    platform::ErrorRef error;
    bool refreshRefused;  // the identity provider refused the refresh before this failure
    bool ends;
    bool reportsRefusal;  // the adapter is told that the service refused it
  };
  const Case cases[] = {
      {"API 401 after the refresh", makeError(401, "com.quandor.BNXErrorObjectDomain"), false, true, true},
      {"HTTP 401 after the refresh", makeError(401, "com.quandor.HTTPStatus"), false, true, true},
      {"refresh refused (invalid_grant)", makeError(-10, "platform.oauth.oauth_token"), true, true, false},
      {"server error", makeError(503, "com.quandor.HTTPStatus"), false, false, false},
      {"forbidden", makeError(403, "com.quandor.BNXErrorObjectDomain"), false, false, false},
      {"401 of another kind", makeError(401, "test"), false, false, false},
      {"offline", makeError(-1009, "NSURLErrorDomain"), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    authorization = TestAuthorization::create("designer@example.com");
    adapter = std::make_shared<FakeAuthorizerAdapter>(authorization);
    make();
    answer = {nullptr, c.error};
    std::vector<bool> authorizedWhenTold;
    for (int call = 0; call < 2; ++call) {
      if (c.refreshRefused) authorization->end();
      manager->listProjectsWithFilter(std::nullopt, std::nullopt, [&](auto, platform::ErrorRef error) {
        EXPECT_EQ(error, c.error);
        authorizedWhenTold.push_back(manager->isAuthorized());
      });
      ASSERT_TRUE(runUntil([&] { return authorizedWhenTold.size() == static_cast<std::size_t>(call) + 1; }));
    }
    EXPECT_EQ(authorizedWhenTold, std::vector<bool>(2, !c.ends)) << "the caller already sees the outcome";
    EXPECT_EQ(adapter->refused.size(), c.reportsRefusal ? 1u : 0u);
    EXPECT_EQ(adapter->saved.size(), c.ends ? 1u : 0u) << "removed once, not once per failed call";
    EXPECT_EQ(adapter->stored() == nullptr, c.ends);
    // The ended authorization stays held (its e-mail, the service object)
    // until a sign-in replaces it.
    EXPECT_EQ(manager->authorization(), authorization);
  }
  // A new sign-in brings a usable authorization; its later end is noticed again.
  auto again = TestAuthorization::create("designer@example.com");
  manager->setAuthorization(again);
  EXPECT_TRUE(manager->isAuthorized());
  answer = {nullptr, makeError(401, "com.quandor.HTTPStatus")};
  bool told = false;
  manager->listProjectsWithFilter(std::nullopt, std::nullopt, [&](auto, auto) { told = true; });
  ASSERT_TRUE(runUntil([&] { return told; }));
  EXPECT_FALSE(manager->isAuthorized());
  EXPECT_EQ(adapter->stored(), nullptr);
}

TEST_F(ServiceManagerTest, ChainHelpers) {
  EXPECT_EQ(KARServiceManager::projectNameFromCollectionName("projects/P/files/C"), "projects/P");
  // The project is the part before the first "/files/", even when a longer path has a second one.
  EXPECT_EQ(KARServiceManager::projectNameFromCollectionName("projects/P/files/C/files/x"), "projects/P");
  // A bare project name has no files part and gives none, not itself.
  EXPECT_EQ(KARServiceManager::projectNameFromCollectionName("projects/P"), std::nullopt);
  EXPECT_EQ(KARServiceManager::projectNameFromCollectionName(std::nullopt), std::nullopt);
  // The encoding works on UTF-8 bytes: "é" takes two, so the text is 10 bytes long and ends in two
  // padding signs.
  EXPECT_EQ(KARServiceManager::base64EncodeString("{\"a\":\"é\"}"), "eyJhIjoiw6kifQ==");
  EXPECT_EQ(KARServiceManager::base64EncodeString(std::nullopt), std::nullopt);
  // The type follows from the extension, whatever its letter case. The path need not exist.
  EXPECT_EQ(KARServiceManager::MIMETypeFromFileURL(platform::URL::fileURL("/a/b.PNG")), "image/png");
  EXPECT_EQ(KARServiceManager::MIMETypeFromFileURL(platform::URL::fileURL("/a/b")), std::nullopt);
}

TEST_F(ServiceManagerTest, AFileWithoutURLFailsThroughTheMainQueue) {
  std::optional<platform::ErrorRef> got;
  bool returned = false;
  KARFileUpload upload;
  upload.displayName = "a";
  upload.sourceID = "id";
  upload.mimeType = "image/png";
  upload.rank = platform::Value(1);
  upload.parentName = "projects/P/files/I";
  manager->uploadFile(upload, [&](FileRef file, platform::ErrorRef e) {
                        EXPECT_TRUE(returned);
                        EXPECT_FALSE(file);
                        got = e;
                      });
  returned = true;
  ASSERT_TRUE(runUntil([&] { return got.has_value(); }));
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->domain(), "com.quandor.cobrin-stage.service");
  EXPECT_EQ((*got)->code(), -2);
  EXPECT_TRUE((*got)->userInfo().empty());
  EXPECT_TRUE(executed.empty());
}

}  // namespace

namespace {

using namespace plugin_test;

TEST_F(ServiceManagerTest, TheChainFailsCleanlyWithoutProjectUsableStorageURLOrResult) {
  std::string png = (std::filesystem::temp_directory_path() / "chain-test.png").string();
  std::ofstream(png) << "png";
  const auto fileURL = platform::URL::fileURL(png);
  struct Case {
    const char* what;
    const char* parent;
    std::optional<std::string> resourceName;
    std::int64_t code;
    std::size_t executions;
    bool withResult = true;
  };
  for (const Case& c : {Case{"parent names no project", "folders/x", std::nullopt, KARErrorNoProjectName, 0},
                        Case{"no URL", "projects/P/files/I", "not a url", KARErrorBadStorageURL, 1},
                        Case{"plain http", "projects/P/files/I", "http://storage.test/up?fileKey=k", KARErrorBadStorageURL, 1},
                        Case{"no result, no error", "projects/P/files/I", std::nullopt, KARErrorNoResult, 1, false}}) {
    executed.clear();
    auto ref = BNXCobrinLumora_FileDataRef::object();
    ref->setResourceName(c.resourceName);
    answer = {c.withResult ? ref : nullptr, nullptr};
    std::optional<platform::ErrorRef> got;
    KARFileUpload upload;
    upload.fileURL = fileURL;
    upload.displayName = "a";
    upload.sourceID = "id";
    upload.mimeType = "image/png";
    upload.rank = platform::Value(1);
    upload.parentName = c.parent;
    manager->uploadFile(upload, [&](FileRef, platform::ErrorRef e) { got = e; });
    ASSERT_TRUE(runUntil([&] { return got.has_value(); })) << c.what;
    ASSERT_TRUE(*got) << c.what;
    EXPECT_EQ((*got)->domain(), KARErrorDomain) << c.what;
    EXPECT_EQ((*got)->code(), c.code) << c.what;
    EXPECT_EQ(executed.size(), c.executions) << c.what;
    if (!executed.empty()) {
      EXPECT_EQ(executed[0]->valueForParameter("name").string(), "projects/P");
    }
  }
  std::filesystem::remove(png);
}

}  // namespace
