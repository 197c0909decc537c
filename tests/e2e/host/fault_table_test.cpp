// lumora-host under every fault the stand-in can inject, one row per fault:
// what the user is shown (the summary or "Upload failed"), and what the
// service holds afterwards: every artboard stored exactly once with the
// exported bytes in rank order, no stored object without its record, and
// nothing that existed before the run deleted. A window closed during the
// upload (and SIGINT or SIGTERM) leaves nothing of the run behind, and so
// does a failed run whose window is closed; a failed run that is retried
// ends with one complete iteration.

#include <openssl/evp.h>

#include <map>
#include <set>

#include "HostFixture.h"

namespace {

using namespace host_e2e;
using lumora_standin::Endpoint;
using lumora_standin::Fault;

// The example document's artboards in upload order (rows by position).
const std::vector<std::string> kAllInOrder{"A1-welcome", "A2-sign-up", "A3-profile", "B1-settings", "B2-tablet"};
// After an update of an iteration that held the two selected ones: the
// others follow them.
const std::vector<std::string> kUpdatedInOrder{"A1-welcome", "A3-profile", "A2-sign-up", "B1-settings", "B2-tablet"};

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string fileBytes(const fs::path& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// Resource names of the projects and files the service holds.
std::set<std::string> names(const Json& state) {
  std::set<std::string> out;
  for (const auto& p : state["projects"]) out.insert(p["name"].get<std::string>());
  for (const auto& f : state["files"]) out.insert(f["name"].get<std::string>());
  return out;
}

Fault withStatus(Fault fault, int status) {
  fault.status = status;
  fault.retryAfterSeconds = -1;
  return fault;
}

// Refused for good (a 4xx is not tried again).
Fault refused(Fault fault) { return withStatus(std::move(fault), 403); }

Fault skipping(Fault fault, int skip) {
  fault.skip = skip;
  return fault;
}

Fault matchingBody(Fault fault, std::string body) {
  fault.bodyContains = std::move(body);
  return fault;
}

Fault lasting(Fault fault, std::chrono::milliseconds length) {
  fault.lasting = length;
  return fault;
}

// Every POST after the first answers slowly: a run is still uploading when
// its first file has been counted.
Fault slowStorageAfterTheFirst() {
  Fault fault = skipping(Fault::slowBody(Endpoint::Storage, "POST", "", std::chrono::milliseconds(300)), 1);
  fault.count = -1;
  return fault;
}

enum class Start { NewProject, NewVersion, Update };
// CloseWindowSoon: 1.5 s after the Upload press, while it counts files.
enum class Stop { None, CloseWindow, CloseWindowSoon, Interrupt, Terminate };
enum class Shown { Summary, UploadFailed, NothingLeft };

struct Row {
  const char* what;
  Start start;
  std::vector<Fault> faults;
  Stop stop;
  Shown shown;
  std::vector<std::string> environment;
  int retries = 0;  // presses of the retry button after a failed upload
};

class FaultTableTest : public HostTest {
 protected:
  std::vector<std::string> choices(const Row& row) {
    std::vector<std::string> out{"--project", "Faults", "--collection", "Screens", "--description", "row",
                                 "--retries", std::to_string(row.retries)};
    if (row.start == Start::Update) out.push_back("--update-iteration");
    if (row.stop == Stop::CloseWindow) out.insert(out.end(), {"--close-after-files", "1"});
    if (row.stop == Stop::CloseWindowSoon) out.insert(out.end(), {"--close-after-seconds", "1.5"});
    return out;
  }

  // The run that gives a row its starting point: none, or an iteration of
  // all artboards (for a new version) or of the selected ones (for an update).
  // A clean stand-in and host folders, then what the row starts from; the
  // names the stand-in holds before the row's run.
  std::set<std::string> freshStart(Start start) {
    standin->reset();
    std::error_code ignored;
    fs::remove_all(dir / "config", ignored);
    fs::remove_all(dir / "export", ignored);
    prepare(start);
    return names(standin->state());
  }

  void prepare(Start start) {
    if (start == Start::NewProject) return;
    std::vector<std::string> first{"--project", "Faults", "--collection", "Screens", "--description", "before"};
    if (start == Start::Update) first.push_back("--selected-only");
    ASSERT_EQ(runHost(first).status, 0);
  }

  static bool signalled(const Row& row) { return row.stop == Stop::Interrupt || row.stop == Stop::Terminate; }

  HostRun run(const Row& row) {
    const int postsBefore = standin->state()["counters"]["storagePosts"].get<int>();
    auto program = startHost(choices(row), row.environment, !signalled(row));
    if (signalled(row)) {
      // Waits for the stand-in to have stored a file of this run, then stops the host.
      bool uploading = false;
      for (int i = 0; i < 2000 && !uploading; ++i) {
        uploading = standin->state()["counters"]["storagePosts"].get<int>() >= postsBefore + 2;
        if (!uploading) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(uploading);
      program->signal(row.stop == Stop::Terminate ? SIGTERM : SIGINT);
    }
    return finish(*program);
  }

  // The collection's latest iteration holds every artboard once, with the
  // bytes exported for it, ranked in upload order, and is published.
  void expectCompleteIteration(const Json& state, const std::vector<std::string>& order, const std::string& what) {
    const auto collections = filesWhere(state, [](const Json& f) { return f.value("sourceType", "") == "KARVO"; });
    ASSERT_EQ(collections.size(), 1u) << what;
    Json latest;
    for (const auto& v : state["versions"]) {
      if (v["parentName"] == collections[0]["name"] && (latest.is_null() || v["versionNumber"] > latest["versionNumber"])) {
        latest = v;
      }
    }
    ASSERT_FALSE(latest.is_null()) << what;
    for (const auto& v : state["versions"]) EXPECT_FALSE(v.value("isDraft", true)) << what << ": a draft stays: " << v.dump();
    auto images = filesWhere(state, [&](const Json& f) { return f.value("parentName", "") == latest["name"]; });
    std::sort(images.begin(), images.end(), [](const Json& a, const Json& b) { return a["rank"] < b["rank"]; });
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < images.size(); ++i) {
      ids.push_back(images[i].value("sourceId", ""));
      EXPECT_EQ(images[i]["rank"], static_cast<int>(i) + 1) << what;
    }
    EXPECT_EQ(ids, order) << what;
    std::map<std::string, std::string> filenames;
    for (const auto& upload : state["uploads"]) filenames[upload["url"]] = upload.value("filename", "");
    for (const auto& image : images) {
      const auto stored = standin->uploadedContent(image["contentUrl"]);
      ASSERT_TRUE(stored) << what << ": " << image.dump();
      const fs::path exported = dir / "export" / filenames[image["contentUrl"]];
      EXPECT_EQ(sha256(*stored), sha256(fileBytes(exported))) << what << ": " << exported;
    }
  }

  // `cancelled`: the run's storage transfers were stopped, and what reached
  // storage before its record stays there named by none (the client cannot
  // delete it); never by two.
  void expectNoOrphans(const Json& state, const std::string& what, bool cancelled) {
    for (const auto& upload : state["uploads"]) {
      if (!upload.value("uploaded", false)) continue;
      const auto named = filesWhere(state, [&](const Json& f) { return f.value("contentUrl", "") == upload["url"]; });
      if (cancelled) {
        EXPECT_LE(named.size(), 1u) << what << ": stored content named by " << named.size() << " records";
      } else {
        EXPECT_EQ(named.size(), 1u) << what << ": stored content named by " << named.size() << " records";
      }
    }
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& f : state["files"]) {
      if (f.value("isFolder", false)) continue;
      EXPECT_TRUE(seen.emplace(f.value("parentName", ""), f.value("sourceId", "")).second)
          << what << ": an artboard twice in one folder: " << f.dump();
    }
  }
};

TEST_F(FaultTableTest, EveryFaultEndsInTheTruthWithNothingLostDoubledOrLeftBehind) {
  const Fault storage503 = Fault::unavailable(Endpoint::Storage, "POST", "", 1, 3);
  const Fault recordCreate = matchingBody(Fault::unavailable(Endpoint::Api, "POST", "", -1, 1), "contentUrl");
  const Fault projectCut = matchingBody(Fault::dropBody(Endpoint::Api, "POST", "/v1beta1/projects"), "\"Faults\"");
  const Fault collectionCut = matchingBody(Fault::dropBody(Endpoint::Api, "POST", "/files"), "\"KARVO\"");
  // Without back-off retries (a lowered bound), a refused POST fails its file at once.
  const std::vector<std::string> noBackOff{"KAR_MAX_RETRY_INTERVAL=1"};
  const Row rows[] = {
      {"storage 503 with Retry-After on some POSTs", Start::NewProject, {storage503}, Stop::None, Shown::Summary, {}},
      {"storage 500 on some POSTs", Start::NewProject, {withStatus(storage503, 500)}, Stop::None, Shown::Summary, {}},
      {"storage answer cut", Start::NewProject, {skipping(Fault::dropBody(Endpoint::Storage, "POST", ""), 1)},
       Stop::None, Shown::Summary, {}},
      {"record-create answer cut", Start::NewVersion,
       {skipping(matchingBody(Fault::dropBody(Endpoint::Api, "POST", ""), "contentUrl"), 1)}, Stop::None,
       Shown::Summary, {}},
      {"first-iteration create answer cut", Start::NewProject,
       {matchingBody(Fault::dropBody(Endpoint::Api, "POST", "/files"), "SOURCE_TYPE_UNSPECIFIED")}, Stop::None,
       Shown::Summary, {}},
      {"version create answer cut", Start::NewVersion, {Fault::dropBody(Endpoint::Api, "POST", ":version")}, Stop::None,
       Shown::Summary, {}},
      {"start-upload answer cut", Start::NewProject, {skipping(Fault::dropBody(Endpoint::Api, "POST", ":startUpload"), 1)},
       Stop::None, Shown::Summary, {}},
      // A lost create answer makes one project and one collection: the
      // replay check takes what the lost try made, or, with its listing
      // refused, the run fails and the retry takes it.
      {"project create answer cut", Start::NewProject, {projectCut}, Stop::None, Shown::Summary, {}},
      {"project create answer cut, the replay's listing refused, then the retry", Start::NewProject,
       // The upload form's list and the create's own list before it pass.
       {projectCut, skipping(refused(Fault::unavailable(Endpoint::Api, "GET", "/v1beta1/projects", -1)), 2)}, Stop::None,
       Shown::Summary, {}, 1},
      {"collection create answer cut", Start::NewProject, {collectionCut}, Stop::None, Shown::Summary, {}},
      {"collection create answer cut, the replay's listing refused, then the retry", Start::NewProject,
       // A new project's collections are not listed before the create.
       {collectionCut, refused(Fault::unavailable(Endpoint::Api, "GET", "/files", -1))}, Stop::None, Shown::Summary, {},
       1},
      // Storage answering in 12 s: the cancel stops the POSTs, so its deletes
      // are answered within the host's 10 s.
      {"window closed 1.5 s after Upload under slow storage, new iteration", Start::NewVersion,
       {lasting(Fault::slowBody(Endpoint::Storage, "POST", "", std::chrono::milliseconds(1500)), std::chrono::minutes(5))},
       Stop::CloseWindowSoon, Shown::NothingLeft, {}},
      {"storage 503 with Retry-After on some POSTs, update", Start::Update, {storage503}, Stop::None, Shown::Summary, {}},
      {"storage refuses three POSTs, then the retry", Start::NewVersion,
       {skipping(withStatus(storage503, 500), 1)}, Stop::None, Shown::Summary, noBackOff, 1},
      {"record create refused, then the retry", Start::NewProject, {skipping(withStatus(recordCreate, 500), 2)},
       Stop::None, Shown::Summary, noBackOff, 1},
      // From the first start-upload on (the collection, latest-iteration and
      // iteration calls pass), longer than the client's lowered bound.
      {"API outage longer than the bound", Start::NewProject,
       {lasting(skipping(Fault::unavailable(Endpoint::Api, "", "/files", 1, -1), 3), std::chrono::minutes(5))},
       Stop::None, Shown::UploadFailed, {"KAR_MAX_RETRY_INTERVAL=1"}},
      {"window closed mid-upload, new project", Start::NewProject, {slowStorageAfterTheFirst()}, Stop::CloseWindow,
       Shown::NothingLeft, {}},
      {"window closed mid-upload, new iteration", Start::NewVersion, {slowStorageAfterTheFirst()}, Stop::CloseWindow,
       Shown::NothingLeft, {}},
      {"window closed mid-upload, update", Start::Update, {slowStorageAfterTheFirst()}, Stop::CloseWindow,
       Shown::NothingLeft, {}},
      {"storage refuses every POST of an update", Start::Update,
       {lasting(withStatus(storage503, 500), std::chrono::minutes(5))}, Stop::None, Shown::UploadFailed, noBackOff},
      {"SIGTERM mid-upload", Start::NewProject, {slowStorageAfterTheFirst()}, Stop::Terminate, Shown::NothingLeft, {}},
      {"SIGINT mid-upload, new iteration", Start::NewVersion, {slowStorageAfterTheFirst()}, Stop::Interrupt,
       Shown::NothingLeft, {}},
  };
  for (const auto& row : rows) {
    const std::set<std::string> before = freshStart(row.start);
    for (const auto& fault : row.faults) standin->addFault(fault);

    const HostRun result = run(row);
    const Json state = standin->state();
    const std::set<std::string> after = names(state);
    const std::string what = std::string(row.what) + "\n" + result.output;
    switch (row.shown) {
      case Shown::Summary:
        EXPECT_EQ(result.status, 0) << what;
        EXPECT_NE(result.output.find("summary: "), std::string::npos) << what;
        // A row whose fault fails the first run shows it, and the retry ends it.
        if (row.retries > 0) {
          EXPECT_NE(result.output.find("; pressing retry"), std::string::npos) << what;
        }
        expectCompleteIteration(state, row.start == Start::Update ? kUpdatedInOrder : kAllInOrder, what);
        EXPECT_EQ(state["projects"].size(), 1u) << what << ": " << state["projects"].dump();
        break;
      case Shown::UploadFailed:
        EXPECT_EQ(result.status, 1) << what;
        EXPECT_NE(result.output.find("the upload failed: Upload failed"), std::string::npos) << what;
        // No file of the run was stored, and the screen counts every one.
        EXPECT_NE(result.output.find("(" + std::to_string(kAllInOrder.size()) + " failed uploads)"), std::string::npos)
            << what;
        for (const auto& v : state["versions"]) {
          EXPECT_TRUE(before.count(v["name"]) || v.value("isDraft", false)) << what << ": published incomplete";
        }
        // Closing the window after the failure discards what the run made.
        EXPECT_EQ(after, before) << what << ": the failed run's project, collection, iteration and files are gone";
        break;
      case Shown::NothingLeft:
        // The host ended by itself once the cancel's deletes were answered.
        EXPECT_EQ(result.status, 1) << what;
        EXPECT_EQ(after, before) << what << ": the run's project, collection, iteration and files are gone";
        break;
    }
    for (const auto& name : before) EXPECT_TRUE(after.count(name)) << what << ": deleted " << name;
    expectNoOrphans(state, what, row.shown == Shown::NothingLeft);
    if (signalled(row)) {
      const auto at = result.output.find("exports in ");
      ASSERT_NE(at, std::string::npos) << what;
      const std::string exportDir = result.output.substr(at + 11, result.output.find('\n', at) - at - 11);
      EXPECT_FALSE(fs::exists(exportDir)) << what << ": the temporary export folder stays";
    }
    standin->clearFaults();
  }
}

// A sign-in the service no longer accepts, mid-run: a token is refused once
// (as an expired one is) and the identity provider refuses the refresh (the
// refresh token was revoked or has expired). The plug-in shows the sign-in
// screen instead of a retry that fails for ever; the host signs in again and
// presses Retry, and the same task ends in one complete iteration.
TEST_F(FaultTableTest, ARefreshRefusedMidRunLeadsToTheSignInScreenThenACompleteUpload) {
  struct SignInRow {
    const char* what;
    Fault refusedToken;
  };
  const SignInRow rows[] = {
      {"the third start-upload's token refused", skipping(Fault::unauthorizedOnce(Endpoint::Api, "POST", ":startUpload"), 2)},
      {"the third storage POST's token refused", skipping(Fault::unauthorizedOnce(Endpoint::Storage, "POST", ""), 2)},
  };
  for (const auto& signInRow : rows) {
    freshStart(Start::NewProject);
    const long refusedBefore = standin->state()["counters"]["refusedRefreshes"].get<long>();
    standin->setRefreshesRefused(true);
    standin->addFault(signInRow.refusedToken);

    const Row row{signInRow.what, Start::NewProject, {}, Stop::None, Shown::Summary, {}, 1};
    const HostRun result = run(row);
    standin->setRefreshesRefused(false);
    const Json state = standin->state();
    const std::string what = std::string(row.what) + "\n" + result.output;
    EXPECT_GE(state["counters"]["refusedRefreshes"].get<long>(), refusedBefore + 1) << what;
    EXPECT_EQ(result.status, 0) << what;
    const auto signInAgain = result.output.find("asked to sign in again");
    ASSERT_NE(signInAgain, std::string::npos) << what;
    EXPECT_EQ(result.output.find("the upload failed", 0), result.output.find("the upload failed", signInAgain))
        << what << ": the failure showed as the sign-in screen, not as a retry first";
    EXPECT_NE(result.output.find("; pressing retry", signInAgain), std::string::npos) << what;
    EXPECT_NE(result.output.find("summary: "), std::string::npos) << what;
    EXPECT_EQ(state["projects"].size(), 1u) << what;
    expectCompleteIteration(state, kAllInOrder, what);
    expectNoOrphans(state, what, false);
    standin->clearFaults();
  }
}

std::size_t projectsNamed(const Json& state, const std::string& displayName) {
  std::size_t count = 0;
  for (const auto& project : state["projects"]) count += project["displayName"] == displayName;
  return count;
}

// The transport's own faults, in a block of rows of their own: a create
// whose kept connection the stand-in closes right after acting on it is made
// once and the run tells the truth; a trickled or a padded API answer ends
// the list it was for in bounded time and memory, and the form shows what
// any failed list shows (it stays without projects; the run ends at its
// time limit).
TEST_F(FaultTableTest, ClosedKeptConnectionsTrickledAndPaddedAnswersEndInTheTruth) {
  // MadeOnce: the run completes, what the cut create made taken once (the
  // replay check finds it); ListFailed: see above.
  enum class Outcome { MadeOnce, ListFailed };
  struct TransportRow {
    const char* what;
    Start start;
    Fault fault;
    Outcome outcome;
    const char* logged;  // in the host's output, for a failed list
  };
  // Every project list (and every retry of it) gets the fault.
  auto everyList = [](Fault fault) {
    fault.count = -1;
    return fault;
  };
  const TransportRow rows[] = {
      {"record create on a kept connection closed after it was read", Start::NewVersion,
       matchingBody(Fault::closeAfterRead(Endpoint::Api, "POST", ""), "contentUrl"), Outcome::MadeOnce, ""},
      {"project create on a kept connection closed after it was read", Start::NewProject,
       matchingBody(Fault::closeAfterRead(Endpoint::Api, "POST", "/v1beta1/projects"), "\"Faults\""),
       Outcome::MadeOnce, ""},
      {"project list trickled, a byte every 500 ms", Start::NewProject,
       everyList(Fault::trickle(Endpoint::Api, "GET", "/v1beta1/projects", std::chrono::milliseconds(500))),
       Outcome::ListFailed, "The request timed out."},
      // After the trickled list, whose run is the same but for the answer.
      {"project list padded to 1 GB", Start::NewProject,
       everyList(Fault::pad(Endpoint::Api, "GET", "/v1beta1/projects", std::size_t{1} << 30)), Outcome::ListFailed,
       "The answer is larger than the session allows"},
  };
  long listRunPeakKB = 0;  // the trickled list's run
  // A list that fails leaves the form waiting for it: the run ends at this
  // limit. The deadline of every request is lowered through its setting, and
  // so are the fetcher's retries.
  const std::vector<std::string> boundedList{"PK_URL_RESOURCE_TIMEOUT=3", "KAR_MAX_RETRY_INTERVAL=1"};
  for (const auto& row : rows) {
    const std::set<std::string> before = freshStart(row.start);
    standin->addFault(row.fault);

    const Row plain{row.what, row.start, {}, Stop::None, Shown::Summary, {}};
    std::vector<std::string> arguments = choices(plain);
    if (row.outcome == Outcome::ListFailed) arguments.insert(arguments.end(), {"--time-limit", "20"});
    auto program = startHost(arguments, row.outcome == Outcome::ListFailed ? boundedList : std::vector<std::string>{});
    const HostRun result = finish(*program);
    const Json state = standin->state();
    const std::string what = std::string(row.what) + "\n" + result.output;
    EXPECT_GE(state["counters"]["faultsApplied"].get<int>(), 1) << what << ": the fault was never met";
    switch (row.outcome) {
      case Outcome::MadeOnce:
        EXPECT_EQ(result.status, 0) << what;
        EXPECT_NE(result.output.find("summary: "), std::string::npos) << what;
        expectCompleteIteration(state, kAllInOrder, what);
        EXPECT_EQ(projectsNamed(state, "Faults"), 1u) << what;
        break;
      case Outcome::ListFailed:
        EXPECT_EQ(result.status, 1) << what;
        EXPECT_NE(result.output.find("Error while fetching projects"), std::string::npos) << what;
        EXPECT_NE(result.output.find(row.logged), std::string::npos) << what;
        EXPECT_NE(result.output.find("the run did not finish in time"), std::string::npos) << what;
        EXPECT_EQ(names(state), before) << what << ": nothing was made";
        if (row.fault.kind == Fault::Kind::Trickle) listRunPeakKB = result.peakResidentKB;
        if (row.fault.kind == Fault::Kind::Pad) {
          // The host never holds the answer, nor half of it (an answer read
          // whole takes several times its size).
          ASSERT_GT(listRunPeakKB, 0);
          EXPECT_LT(result.peakResidentKB - listRunPeakKB, static_cast<long>(row.fault.padBytes / 2 / 1024)) << what;
        }
        break;
    }
    for (const auto& name : before) EXPECT_TRUE(names(state).count(name)) << what << ": deleted " << name;
    expectNoOrphans(state, what, false);
    standin->clearFaults();
  }
}

}  // namespace
