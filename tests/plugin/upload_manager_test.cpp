// The upload workflow against an in-memory façade: what a run makes and in
// which order, ranks, replacement decisions, progress counting, the
// first-new-artboard rule, upgrades of collections without iterations, and
// what a cancel deletes.

#include <gtest/gtest.h>

#include <map>

#include "FakeServiceManager.h"
#include "plugin/KARUploadManager.h"

namespace {

using namespace plugin_test;

// The id is what matching compares with a stored file's source identifier, while the name drives
// the name order and shows up in the recorded upload calls. Tests therefore often give the two
// different orders. The width is fixed at 100; the height matters because position sorting derives
// its row band from it.
std::shared_ptr<KARArtboard> artboard(const std::string& id, const std::string& name, double x = 0, double y = 0,
                                      double height = 100) {
  auto a = KARArtboard::create();
  a->setArtboardID(id);
  a->setName(name);
  a->setOrigin({x, y});
  a->setSize({100, height});
  a->setFilePath("/exported/" + name + ".png");
  return a;
}

std::vector<std::string> names(const KARUploadManager::Artboards& artboards) {
  std::vector<std::string> out;
  for (const auto& a : artboards) out.push_back(a->name());
  return out;
}

// What one run reported back. A null entry in progress stands for a stored file, a non-null one
// for a file that was not. Completions are counted rather than flagged, so that a second
// completion, or one after a cancel, is caught.
struct RunRecord {
  std::vector<platform::ErrorRef> progress;
  int completions = 0;
  platform::ErrorRef error;
};

class UploadManagerTest : public ::testing::Test {
 protected:
  // The service has to be declared before the manager, because members are initialised in
  // declaration order and the manager's initialiser reads it. Tests that loop over cases replace
  // service, manager and run together, so recorded calls and injected failures do not carry over
  // from one case to the next.
  std::shared_ptr<FakeServiceManager> service = std::make_shared<FakeServiceManager>();
  std::shared_ptr<KARUploadManager> manager = KARUploadManager::initWithServiceManager(service);
  std::shared_ptr<RunRecord> run = std::make_shared<RunRecord>();

  // An existing project with a collection "projects/P/files/C".
  ProjectRef project = makeProject("projects/P");
  // This collection is handed to the task but not added to the fake service. Unless a test adds an
  // iteration or plain files with it as parent, it counts as a collection without iterations.
  FileRef collection = makeFile("projects/P/files/C", "", true);

  // A null project or collection asks the run to create it under the "New ..." title given here; a
  // non-null one is used as it stands. With newIteration false the run is an update of the latest
  // iteration. "Second round" is the text that comes back at the end of the publish calls.
  std::shared_ptr<KARUploadTask> task(ProjectRef p, FileRef c, bool newIteration, KARUploadManager::Artboards boards) {
    return KARUploadTask::initWithProject(std::move(p), std::move(c), newIteration, "New project", "New collection",
                                          false, std::move(boards), "Second round");
  }
  void start(const std::shared_ptr<KARUploadTask>& t, std::uint64_t order = KARUploadOrderByName) {
    // The callbacks hold their own reference to the record. A test may then put a new record in
    // run and start again, and late answers of the earlier run still land in the old record
    // instead of spoiling the new counts.
    auto r = run;
    manager->processUploadTask(
        t, order, [r](platform::ErrorRef e) { r->progress.push_back(std::move(e)); },
        [r](platform::ErrorRef e) {
          ++r->completions;
          r->error = std::move(e);
        });
  }
  // Waits on the record that is current now, so run must be replaced before the next start, not
  // after it. Otherwise the completion left from the earlier run would end the wait at once.
  bool finish() {
    auto r = run;
    return runUntil([r] { return r->completions > 0; });
  }
  void TearDown() override { service->dropHeld(); }
  // Lets every queued answer arrive (no completion expected).
  void settle() { platform::RunLoop::main().runFor(0.2); }
};

// ---- Order

TEST(ArtboardOrder, ByNameComparesCharacterCodes) {
  // 'A' is 65, 'B' is 66 and 'a' is 97, so upper case sorts ahead of lower case. An order that
  // ignores case would put "a" before "B" and fail here.
  auto sorted = KARUploadManager::sortArtboards({artboard("1", "B"), artboard("2", "a"), artboard("3", "A")},
                                                KARUploadOrderByName);
  EXPECT_EQ(names(sorted), (std::vector<std::string>{"A", "B", "a"}));
}

// The topmost remaining artboard is the anchor of a row. Those whose y lies at most 0.6 of the
// anchor's height below it join the row, which is then read by x; the rest form later rows in the
// same way.
TEST(ArtboardOrder, ByPositionReadsRowsTopToBottomLeftToRight) {
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<KARArtboard>> boards;
    std::vector<std::string> expected;
  };
  // In the third case the anchor is "right", 10 high, so its band ends at y 6 and "low" at 8 falls
  // into the next row; with "left" as anchor the band would reach 600 and "low", at x 150, would
  // land between the two. In the fractional case "a" is the anchor and its band ends at 0.1 + 0.6
  // * 0.2 = 0.22: "c" at 0.13 joins and comes first by x, "b" at 0.3 follows in a second row.
  // Sorting by x alone would give c, b, a.
  const std::vector<Case> cases = {
      {"rows within 0.6 of the anchor's height",
       {artboard("1", "a", 0, 0), artboard("2", "b", 200, 50), artboard("3", "c", 100, 300)},
       {"a", "b", "c"}},
      {"61 below a 100-high anchor starts a new row, 60 joins",
       {artboard("1", "a", 0, 0), artboard("2", "b", 200, 61), artboard("3", "c", 100, 60)},
       {"a", "c", "b"}},
      {"equal smallest y: the right one is the anchor and its height sets the band",
       {artboard("1", "left", 0, 0, 1000), artboard("2", "right", 300, 0, 10), artboard("3", "low", 150, 8)},
       {"left", "right", "low"}},
      {"fractional positions end with every artboard in one row",
       {artboard("1", "a", 0.5, 0.1, 0.2), artboard("2", "b", 0.2, 0.3, 0.1), artboard("3", "c", 0.1, 0.13, 0.1)},
       {"c", "a", "b"}},
      {"several rows, each left to right",
       {artboard("1", "r2b", 500, 400), artboard("2", "r1b", 300, 10), artboard("3", "r2a", 100, 420),
        artboard("4", "r1a", 0, 0)},
       {"r1a", "r1b", "r2a", "r2b"}},
  };
  for (const auto& c : cases) {
    auto sorted = KARUploadManager::sortArtboards(c.boards, KARUploadOrderByPosition);
    EXPECT_EQ(names(sorted), c.expected) << c.what;
  }
}

// The comparison is exact: case, a trailing space and a longer identifier with the same start all
// make a miss, and "*" does not match an empty source identifier.
TEST(ArtboardMatching, SourceIdentifiersMatchOnlyWhenEqual) {
  struct Case {
    const char* artboardID;
    const char* sourceId;
    bool matches;
  };
  // Wildcards in an identifier are ordinary characters: "Page*" never takes
  // over "Page1"'s file.
  const Case cases[] = {{"A1", "A1", true},      {"A1", "a1", false},  {"A1", "A12", false}, {"Page*", "Page1", false},
                        {"A?", "A1", false},     {"*", "", false},     {"Page*", "Page*", true}, {"é", "é", true},
                        {"A1", "A1 ", false}};
  KARUploadManager manager(std::make_shared<FakeServiceManager>());
  for (const auto& c : cases) {
    auto board = artboard(c.artboardID, "n");
    // Set before the call so that a miss has something to clear. A stale replacement that stayed
    // on the artboard could send its image into a file belonging to another one.
    board->setReplacementFile(makeFile("old", "", false, "stale"));
    const bool needsNew = manager.artboardRequiresNewFile(board, {makeFile("f", "i", false, std::string(c.sourceId))});
    EXPECT_EQ(needsNew, !c.matches) << c.artboardID << " vs " << c.sourceId;
    // A replacement file left from an earlier run never survives a miss.
    EXPECT_EQ(board->replacementFile() != nullptr, c.matches);
  }
}

// ---- New iterations

TEST_F(UploadManagerTest, NewProjectCollectionAndFirstIterationRankedInUploadOrder) {
  // The artboards come in as c, a, b, while the default name order makes them a, b, c. Ranks must
  // follow the sorted order, so "a" is expected with 1 although it was passed second.
  auto t = task(nullptr, nullptr, true, {artboard("3", "c"), artboard("1", "a"), artboard("2", "b")});
  start(t);
  ASSERT_TRUE(finish());
  EXPECT_FALSE(run->error);
  EXPECT_EQ(run->progress.size(), 3u);
  const auto calls = service->calls();
  // Calls 0 to 3 are read by index below, so a shorter list has to stop the test here.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "createProject:New project");
  // The new project is on the task before the collection is made in it.
  EXPECT_EQ(calls[1], "createCollection:New collection@projects/p1");
  // The latest iteration is looked up even in a collection the run has just made. Finding none
  // leads to createIteration; with an earlier iteration present a version call is made instead.
  EXPECT_EQ(calls[2], "latest:" + t->collection()->name().value());
  EXPECT_EQ(calls[3], "createIteration:" + t->collection()->name().value());
  auto uploads = service->callsStartingWith("upload:");
  // The uploads of a batch may start in any order, so the calls are sorted before comparing. Only
  // the pairing of name and rank is fixed.
  std::sort(uploads.begin(), uploads.end());
  EXPECT_EQ(uploads, (std::vector<std::string>{"upload:a:1", "upload:b:2", "upload:c:3"}));
  EXPECT_EQ(calls.back(), "publish:" + t->iteration()->name().value() + ":Second round");
  EXPECT_EQ(t->createdFiles().size(), 3u);
}

TEST_F(UploadManagerTest, AFailedFileFailsTheRunAndTheRetryCompletesTheSameIteration) {
  // The earlier iteration, a child of the collection, makes the run create its draft with a
  // version call rather than createIteration.
  service->addFile(makeFile("projects/P/files/I1", "projects/P/files/C", true));
  service->failOn("upload:b", makeError(500));
  auto t = task(project, collection, true, {artboard("1", "a"), artboard("2", "b"), artboard("3", "c")});
  start(t);
  ASSERT_TRUE(finish());
  ASSERT_TRUE(run->error);
  // A failed file in a batch is summed up in an error of the plugin's own domain, which carries
  // the number of failed files and keeps the service's error as the underlying one. Failed steps,
  // by contrast, are passed on as they are.
  EXPECT_EQ(run->error->domain(), KARErrorDomain);
  EXPECT_EQ(run->error->code(), KARErrorFilesFailed);
  EXPECT_EQ(run->error->userInfoValue(KARFailedCountKey).intValue(), 1);
  EXPECT_EQ(run->error->underlyingError()->code(), 500);
  ASSERT_EQ(run->progress.size(), 3u);
  EXPECT_EQ(std::count_if(run->progress.begin(), run->progress.end(), [](auto& e) { return e != nullptr; }), 1);
  EXPECT_TRUE(service->callsStartingWith("publish:").empty()) << "an iteration with a file missing stays a draft";
  // Kept as a string because the same task goes through a second run, after which its iteration is
  // compared with this name.
  const std::string draft = t->iteration()->name().value();

  // The retry fills the same iteration with what it lacks, then publishes it.
  service->failOn("upload:b", nullptr);
  // A fresh record makes the retry's progress and completion count from zero. The service is kept,
  // so its call list covers both runs.
  run = std::make_shared<RunRecord>();
  start(t);
  ASSERT_TRUE(finish());
  EXPECT_FALSE(run->error);
  EXPECT_EQ(run->progress.size(), 3u) << "every artboard of the run is reported";
  // One version call over both runs: the retry went on with the draft already on the task and did
  // not make another.
  EXPECT_EQ(service->callsStartingWith("version:").size(), 1u);
  EXPECT_EQ(service->callsStartingWith("publish:"), (std::vector<std::string>{"publish:" + draft + ":Second round"}));
  EXPECT_EQ(t->iteration()->name().value(), draft);
  // The map is keyed by source identifier, so a failed emplace reveals a file that the retry
  // uploaded a second time.
  std::map<std::string, std::int64_t> ranks;
  for (const auto& f : service->childrenOf(draft)) {
    EXPECT_TRUE(ranks.emplace(f->sourceId().value_or(""), f->rank().intValue()).second) << "twice: " << *f->sourceId();
  }
  // The late file still gets rank 2, its place among all three artboards. Ranking only what the
  // retry sends would have given it 1, the rank "a" already has.
  EXPECT_EQ(ranks, (std::map<std::string, std::int64_t>{{"1", 1}, {"2", 2}, {"3", 3}}));
}

TEST_F(UploadManagerTest, AFileAnsweredWithNeitherRecordNorErrorIsAFailure) {
  service->answerNothingOn("b");
  auto t = task(project, collection, true, {artboard("1", "a"), artboard("2", "b")});
  start(t);
  ASSERT_TRUE(finish());
  ASSERT_TRUE(run->error);
  EXPECT_EQ(run->error->code(), KARErrorFilesFailed);
  // With no error from the service to pass on, the run supplies one of its own, so the failure
  // still has an underlying error.
  EXPECT_EQ(run->error->underlyingError()->code(), KARErrorNoResult);
  EXPECT_EQ(std::count_if(run->progress.begin(), run->progress.end(), [](auto& e) { return e != nullptr; }), 1);
  EXPECT_EQ(t->uploadedFiles().size(), 1u);
}

TEST_F(UploadManagerTest, AtMostTenFilesAreOnTheirWayAndAFailureStartsNoMore) {
  KARUploadManager::Artboards boards;
  for (int i = 0; i < 25; ++i) {
    // The zero padding keeps name order equal to number order; without it "f10" would sort before
    // "f2".
    const std::string name = "f" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    boards.push_back(artboard(name, name));
  }
  service->setHoldUploads(true);
  // Held answers come back in the order the uploads started, which the
  // queue does not fix: every file fails, so the first answer is a failure.
  for (const auto& board : boards) service->failOn("upload:" + board->name(), makeError(403));
  start(task(project, collection, true, boards));
  ASSERT_TRUE(runUntil([&] { return service->heldCount() == kMaxFilesInFlight; }));
  // Reaching the limit is not enough. The loop runs on for a while so that an eleventh upload, if
  // one were started, would show in the calls.
  settle();
  EXPECT_EQ(service->callsStartingWith("upload:").size(), kMaxFilesInFlight);
  service->releaseOne();  // a failure: nothing further starts
  ASSERT_TRUE(runUntil([&] { return run->progress.size() == 1; }));
  // The failed answer has freed a place in flight. This wait gives the queue the chance to fill
  // it, which it must not do after a failure.
  settle();
  EXPECT_EQ(service->callsStartingWith("upload:").size(), kMaxFilesInFlight);
  while (service->heldCount() > 0) service->releaseOne();
  ASSERT_TRUE(finish());
  ASSERT_TRUE(run->error);
  EXPECT_EQ(run->error->userInfoValue(KARFailedCountKey).intValue(), 25);  // ten failed, fifteen never sent
  ASSERT_EQ(run->progress.size(), 25u);
  // The files that were never started are reported too, with an error of their own, so progress
  // reaches 25 and the run can end.
  EXPECT_EQ(std::count_if(run->progress.begin(), run->progress.end(),
                          [](auto& e) { return e && e->code() == KARErrorFileNotSent; }),
            15);
}

TEST_F(UploadManagerTest, StepErrorsEndTheRunUnchanged) {
  // -1009 in any domain is how the window controller recognises offline.
  const auto offline = makeError(platform::url_error::kNotConnectedToInternet, platform::url_error::kDomain);
  // Project and collection are both null below, so a single run passes through all five of these
  // steps and each can be made to fail in turn.
  for (const char* step : {"createProject", "createCollection", "latest", "createIteration", "publish"}) {
    service = std::make_shared<FakeServiceManager>();
    manager = KARUploadManager::initWithServiceManager(service);
    run = std::make_shared<RunRecord>();
    service->failOn(step, offline);
    start(task(nullptr, nullptr, true, {artboard("1", "a")}));
    ASSERT_TRUE(finish()) << step;
    // The error comes back as it was given, not wrapped like a file failure; wrapping would hide
    // the code by which offline is recognised.
    EXPECT_EQ(run->error, offline) << step;
    settle();
    // Checked after settling, so that a step which went on after the failure and completed again
    // would be noticed.
    EXPECT_EQ(run->completions, 1) << step;
    // A failed lookup is not the same as finding no iteration. Treating it so would create a first
    // iteration in a collection that may already have some.
    if (std::string(step) == "latest") {
      EXPECT_TRUE(service->callsStartingWith("createIteration").empty());
    }
  }
}

TEST_F(UploadManagerTest, EmptyArtboardListStillPublishesANewIteration) {
  // With no file to wait for, the end of the batch cannot depend on a file's answer; the run has
  // to move on to publishing by itself.
  start(task(project, collection, true, {}));
  ASSERT_TRUE(finish());
  EXPECT_FALSE(run->error);
  EXPECT_EQ(service->callsStartingWith("createIteration").size(), 1u);
  EXPECT_EQ(service->callsStartingWith("publish:").size(), 1u);
}

// ---- Updates

TEST_F(UploadManagerTest, UpdateAddsNewArtboardsFirstAloneThenReplacesMatches) {
  // The highest rank among the children is 6, although there are only four of them. The first new
  // file is sent with -1 and gets 7 from the service, and the next is counted on from that answer
  // as 8. Counting the children instead would give 5, which lies below an existing rank.
  const std::string iteration = "projects/P/files/I1";
  service->addFile(makeFile(iteration, "projects/P/files/C", true));
  service->addFile(makeFile("projects/P/files/F1", iteration, false, "m1", 1));
  service->addFile(makeFile("projects/P/files/F2", iteration, false, "m2", 6));
  service->addFile(makeFile("projects/P/files/F3", iteration, false, "m3", 3));
  service->addFile(makeFile("projects/P/files/F3b", iteration, false, "m3", 4));  // same source: not replaced
  // The matching artboards are mixed with the new ones in the list, and "n2" is named "a" while
  // "n1" is named "b". This shows that new files are ranked by upload order and not by identifier
  // or position in the list.
  auto t = task(project, collection, false,
                {artboard("m1", "e"), artboard("n1", "b"), artboard("m2", "d"), artboard("n2", "a"),
                 artboard("m3", "c")});
  start(t);
  ASSERT_TRUE(finish());
  EXPECT_FALSE(run->error);
  EXPECT_EQ(run->progress.size(), 5u);
  const auto calls = service->calls();
  // In upload (name) order: "a" alone with -1, the service ranks it 7, then "b" as 8.
  const auto uploads = service->callsStartingWith("upload:");
  EXPECT_EQ(uploads, (std::vector<std::string>{"upload:a:-1", "upload:b:8"}));
  auto replaces = service->callsStartingWith("replace:");
  std::sort(replaces.begin(), replaces.end());
  EXPECT_EQ(replaces, (std::vector<std::string>{"replace:projects/P/files/F1", "replace:projects/P/files/F2",
                                                "replace:projects/P/files/F3"}));
  // Every replacement comes after the last new file.
  const auto lastUpload = std::find(calls.begin(), calls.end(), "upload:b:8");
  const auto firstReplace = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.rfind("replace:", 0) == 0; });
  // Both iterators point into the same list, so comparing them compares call order. An upload that
  // was not found would be at the end and fail the check.
  EXPECT_LT(lastUpload, firstReplace);
  // An update writes into an iteration that already exists, so nothing is published.
  EXPECT_TRUE(service->callsStartingWith("publish").empty());
  // Uploaded files include replacements, created files do not: 2 new and 3 replaced give 5 and 2.
  // A cancel relies on this difference to leave replaced files in place.
  EXPECT_EQ(t->uploadedFiles().size(), 5u);
  EXPECT_EQ(t->createdFiles().size(), 2u);
}

TEST_F(UploadManagerTest, AFailedFirstNewArtboardEndsTheUpdate) {
  const std::string iteration = "projects/P/files/I1";
  service->addFile(makeFile(iteration, "projects/P/files/C", true));
  service->addFile(makeFile("projects/P/files/F1", iteration, false, "m1", 1));
  service->failOn("upload:a", makeError(403));
  start(task(project, collection, false, {artboard("1", "a"), artboard("2", "b"), artboard("m1", "c")}));
  ASSERT_TRUE(finish());
  ASSERT_TRUE(run->error);
  // The first new file is sent alone, so its error ends the run directly, without the summing up
  // that a batch failure gets. Later new files need the rank from its answer and could not be
  // numbered without it.
  EXPECT_EQ(run->error->code(), 403);
  // The second new file and the replacement were never sent, and count as
  // not stored, so every artboard of the run is counted.
  ASSERT_EQ(run->progress.size(), 3u);
  EXPECT_EQ(run->progress[1]->code(), KARErrorFileNotSent);
  EXPECT_EQ(run->progress[2]->code(), KARErrorFileNotSent);
  settle();
  EXPECT_EQ(service->callsStartingWith("upload:"), (std::vector<std::string>{"upload:a:-1"}));
  EXPECT_TRUE(service->callsStartingWith("replace:").empty());
}

TEST_F(UploadManagerTest, UpdateWithOneOrNoArtboardsEndsWithoutError) {
  service->addFile(makeFile("projects/P/files/I1", "projects/P/files/C", true));
  // The single artboard is the lone first file, so nothing is left for the batch after it. The run
  // must complete all the same.
  start(task(project, collection, false, {artboard("1", "a")}));
  ASSERT_TRUE(finish());
  EXPECT_FALSE(run->error);
  run = std::make_shared<RunRecord>();
  start(task(project, collection, false, {}));
  ASSERT_TRUE(finish());
  EXPECT_FALSE(run->error);
  // The two runs share one service, and each lists the iteration's children once, the run without
  // artboards included.
  EXPECT_EQ(service->callsStartingWith("list:projects/P/files/I1").size(), 2u);
}

// ---- Upgrade of a collection without iterations

TEST_F(UploadManagerTest, AnUpgradeRunsOnceEvenWhenPlainFilesAreStillListedFirst) {
  // The file lies directly in the collection, not in an iteration, which is what calls for an
  // upgrade. Because its move fails and plain files are listed first, a second lookup would meet
  // it again and could start the upgrade over.
  service->addFile(makeFile("projects/P/files/old1", "projects/P/files/C", false, "x", 1));
  service->failOn("move", makeError(500));  // the plain file stays in the collection
  service->setPlainFilesListedFirst(true);
  auto t = task(project, collection, true, {artboard("1", "a")});
  start(t);
  ASSERT_TRUE(finish());
  // A plain file that could not be moved does not fail the run.
  EXPECT_FALSE(run->error);
  EXPECT_EQ(service->callsStartingWith("createIteration:").size(), 1u);
  // The upgraded iteration counts as the latest: the upload is a version of it.
  EXPECT_EQ(service->callsStartingWith("version:").size(), 1u);
  // One publish is for the upgraded first iteration, the other for the version that receives the
  // upload.
  EXPECT_EQ(service->callsStartingWith("publish:").size(), 2u);
}

TEST_F(UploadManagerTest, AnUpdateOfACollectionWithoutIterationsMakesAndFillsTheFirstOne) {
  // The task asks for an update, but there is no iteration to update. The run makes one and fills
  // it as a batch with ranks from 1, not with a lone first file sent with -1, and publishes it
  // because it is new.
  auto t = task(project, collection, false, {artboard("2", "b"), artboard("1", "a")});
  start(t);
  ASSERT_TRUE(finish());
  EXPECT_FALSE(run->error);
  ASSERT_TRUE(t->iteration());
  EXPECT_EQ(service->callsStartingWith("createIteration:"),
            (std::vector<std::string>{"createIteration:projects/P/files/C"}));
  auto uploads = service->callsStartingWith("upload:");
  std::sort(uploads.begin(), uploads.end());
  EXPECT_EQ(uploads, (std::vector<std::string>{"upload:a:1", "upload:b:2"}));
  EXPECT_EQ(service->childrenOf(t->iteration()->name().value()).size(), 2u);
  EXPECT_EQ(service->callsStartingWith("publish:").size(), 1u);
}

TEST_F(UploadManagerTest, PlainFilesAreMovedIntoAPublishedFirstIterationThenVersioned) {
  service->addFile(makeFile("projects/P/files/old1", "projects/P/files/C", false, "x", 1));
  service->addFile(makeFile("projects/P/files/old2", "projects/P/files/C", false, "y", 2));
  // Only the two old files are moved; the new artboard goes into a version made after the first
  // iteration was published.
  auto t = task(project, collection, true, {artboard("1", "a")});
  start(t);
  ASSERT_TRUE(finish());
  EXPECT_FALSE(run->error);
  const auto first = service->callsStartingWith("createIteration:");
  ASSERT_EQ(first.size(), 1u);
  auto moves = service->callsStartingWith("move:");
  std::sort(moves.begin(), moves.end());
  ASSERT_EQ(moves.size(), 2u);
  const auto publishes = service->callsStartingWith("publish:");
  ASSERT_EQ(publishes.size(), 2u);  // the upgraded first iteration, then the new version
  EXPECT_EQ(service->callsStartingWith("version:").size(), 1u);
  for (const auto& p : publishes) EXPECT_TRUE(p.ends_with(":Second round")) << p;
  // By the end the task's iteration is the new version, no longer the upgraded one, and it is
  // published last.
  EXPECT_EQ(publishes.back(), "publish:" + t->iteration()->name().value() + ":Second round");
}

// ---- Cancel

TEST_F(UploadManagerTest, CancelDuringABatchDeletesArrivalsAndNeverCompletes) {
  service->setHoldUploads(true);
  auto t = task(project, nullptr, true, {artboard("1", "a"), artboard("2", "b"), artboard("3", "c")});
  start(t);
  ASSERT_TRUE(runUntil([&] { return service->heldCount() == 3; }));
  // One file arrives before the cancel and two after it, so both ways of deleting a file are
  // covered in one run.
  service->releaseOne();
  ASSERT_TRUE(runUntil([&] { return run->progress.size() == 1; }));
  manager->cancelUploadTask(t);
  service->releaseOne();
  service->releaseOne();
  // Progress is still reported after a cancel, which lets the test wait for the late arrivals even
  // though no completion will come.
  ASSERT_TRUE(runUntil([&] { return run->progress.size() == 3; }));
  settle();
  EXPECT_EQ(run->completions, 0);
  EXPECT_TRUE(service->callsStartingWith("publish").empty());
  // Each file goes by itself: the one that came before the cancel at once,
  // the two later ones on arrival; the new collection once nothing more is
  // on its way into it, so no file is left stored without its record.
  auto deletes = service->callsStartingWith("delete:");
  // Three files and the new collection. The project was passed in, not made by the run, so it
  // stays.
  EXPECT_EQ(deletes.size(), 4u);
  EXPECT_EQ(deletes.back(), "delete:" + t->collection()->name().value());
  EXPECT_FALSE(manager->hasUnsettledCancels());
  EXPECT_TRUE(service->callsStartingWith("deleteProject").empty());
}

// A cancel stops the files still on their way to storage, so the new
// collection goes at once however slow the storage; a file whose record is
// on its way (an API call) is waited for and deleted first.
TEST_F(UploadManagerTest, CancelStopsStorageTransfersAndWaitsOnlyForAPICallsBeforeTheContainerGoes) {
  struct Case {
    const char* what;
    bool atStorage;  // else: the records are on their way
  };
  // Both cases hold three files, but at different points: at storage, where a transfer can be
  // stopped, or at the API call, whose record may still come into being on the service.
  for (const Case c : {Case{"files on their way to storage", true}, Case{"records on their way", false}}) {
    service = std::make_shared<FakeServiceManager>();
    manager = KARUploadManager::initWithServiceManager(service);
    run = std::make_shared<RunRecord>();
    if (c.atStorage) {
      service->setHoldStorageTransfers(true);
    } else {
      service->setHoldUploads(true);
    }
    auto t = task(project, nullptr, true, {artboard("1", "a"), artboard("2", "b"), artboard("3", "c")});
    start(t);
    ASSERT_TRUE(runUntil([&] { return service->heldCount() == 3; })) << c.what;
    manager->cancelUploadTask(t);
    const std::string collectionDelete = "delete:" + t->collection()->name().value();
    if (c.atStorage) {
      // Nothing released: the stopped files answer as not stored, none is
      // deleted, and the collection goes.
      ASSERT_TRUE(runUntil([&] { return !manager->hasUnsettledCancels(); })) << c.what;
      // The held count drops to zero without a release, so it was the cancel that ended the
      // transfers.
      EXPECT_EQ(service->heldCount(), 0u) << c.what;
      EXPECT_EQ(service->callsStartingWith("delete:"), std::vector<std::string>{collectionDelete}) << c.what;
      ASSERT_EQ(run->progress.size(), 3u) << c.what;
      for (const auto& error : run->progress) {
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->code(), platform::url_error::kCancelled) << c.what;
      }
    } else {
      settle();
      // Until the held answers arrive the cancel stays unsettled, and the collection is not
      // deleted ahead of records that could still be stored in it.
      EXPECT_TRUE(manager->hasUnsettledCancels()) << c.what;
      EXPECT_TRUE(service->callsStartingWith("delete").empty()) << c.what;
      while (service->heldCount() > 0) service->releaseOne();
      ASSERT_TRUE(runUntil([&] { return !manager->hasUnsettledCancels(); })) << c.what;
      const auto deletes = service->callsStartingWith("delete:");
      ASSERT_EQ(deletes.size(), 4u) << c.what;
      EXPECT_EQ(deletes.back(), collectionDelete) << c.what;
    }
    settle();
    EXPECT_EQ(run->completions, 0) << c.what;
    EXPECT_TRUE(service->callsStartingWith("publish").empty()) << c.what;
  }
}

TEST_F(UploadManagerTest, CancelDuringTheFirstFileOfAnAppendStopsEverything) {
  service->addFile(makeFile("projects/P/files/I1", "projects/P/files/C", true));
  service->setHoldUploads(true);
  auto t = task(project, collection, false, {artboard("1", "a"), artboard("2", "b")});
  start(t);
  // Both artboards are new, yet only one upload is held, because the second waits for the rank
  // given to the first.
  ASSERT_TRUE(runUntil([&] { return service->heldCount() == 1; }));
  manager->cancelUploadTask(t);
  EXPECT_TRUE(service->callsStartingWith("delete").empty());  // an update made no container
  service->releaseOne();
  ASSERT_TRUE(runUntil([&] { return run->progress.size() == 1; }));
  settle();
  EXPECT_EQ(service->callsStartingWith("upload:").size(), 1u);
  EXPECT_EQ(service->callsStartingWith("delete:").size(), 1u);  // the file that arrived
  EXPECT_EQ(run->completions, 0);
}

TEST_F(UploadManagerTest, CancelOfAnUpdateKeepsReplacedFiles) {
  const std::string iteration = "projects/P/files/I1";
  service->addFile(makeFile(iteration, "projects/P/files/C", true));
  service->addFile(makeFile("projects/P/files/F1", iteration, false, "m1", 1));
  auto t = task(project, collection, false, {artboard("m1", "a"), artboard("n1", "b")});
  start(t);
  // The cancel comes after the run has completed. The task still knows what it created, so the
  // deletion works from that list.
  ASSERT_TRUE(finish());
  ASSERT_EQ(t->uploadedFiles().size(), 2u);
  manager->cancelUploadTask(t);
  settle();
  const auto deletes = service->callsStartingWith("delete");
  // "b" was created by this run and goes. F1 existed before and only received new content;
  // deleting it would remove a file the run did not make.
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_NE(deletes.front(), "delete:projects/P/files/F1");
}

TEST_F(UploadManagerTest, CancelWhileTheProjectIsMadeDeletesItAndStartsNothing) {
  auto t = task(nullptr, nullptr, true, {artboard("1", "a")});
  start(t);
  // The run loop has not turned since the start, so the answer to createProject is still queued.
  // There is no name to delete yet, which is why the call list stays at one and the cancel remains
  // unsettled.
  manager->cancelUploadTask(t);  // the project is still being created
  EXPECT_EQ(service->calls().size(), 1u);
  EXPECT_TRUE(manager->hasUnsettledCancels());
  ASSERT_TRUE(runUntil([&] { return !manager->hasUnsettledCancels(); }));
  // The project that arrived after the cancel went again, and nothing was
  // made in it.
  EXPECT_EQ(service->callsStartingWith("deleteProject:"), (std::vector<std::string>{"deleteProject:projects/p1"}));
  settle();
  EXPECT_TRUE(service->callsStartingWith("createCollection").empty());
  EXPECT_TRUE(service->callsStartingWith("upload:").empty());
  EXPECT_EQ(run->completions, 0);
}

TEST_F(UploadManagerTest, AStepAnsweringAfterTheCancelDeletesWhatItMade) {
  struct Case {
    const char* step;
    bool newCollection;
    bool versioned;  // the collection holds an iteration
    const char* deleted;  // prefix of the one delete expected
  };
  // The fake's new names begin with a letter for their kind, "c", "i" or "v", so the prefix tells
  // which container was deleted. An existing collection without iterations leads to
  // createIteration, one with an iteration to version.
  for (const Case c : {Case{"createCollection", true, false, "delete:projects/P/files/c"},
                       Case{"createIteration", false, false, "delete:projects/P/files/i"},
                       Case{"version", false, true, "delete:projects/P/files/v"}}) {
    service = std::make_shared<FakeServiceManager>();
    manager = KARUploadManager::initWithServiceManager(service);
    run = std::make_shared<RunRecord>();
    if (c.versioned) service->addFile(makeFile("projects/P/files/I1", "projects/P/files/C", true));
    auto t = task(project, c.newCollection ? nullptr : collection, true, {artboard("1", "a")});
    start(t);
    // Stops as soon as the call is recorded, before the task has received the answer, so the
    // cancel falls between request and result.
    ASSERT_TRUE(runUntil([&] { return !service->callsStartingWith(c.step).empty(); })) << c.step;
    manager->cancelUploadTask(t);
    ASSERT_TRUE(runUntil([&] { return !manager->hasUnsettledCancels(); })) << c.step;
    const auto deletes = service->callsStartingWith("delete");
    ASSERT_EQ(deletes.size(), 1u) << c.step;
    EXPECT_EQ(deletes.front().rfind(c.deleted, 0), 0u) << deletes.front();
    settle();
    EXPECT_TRUE(service->callsStartingWith("upload:").empty()) << c.step;
    EXPECT_EQ(run->completions, 0) << c.step;
  }
}

TEST_F(UploadManagerTest, CancelDuringAnUpgradeNeverDeletesTheFolderHoldingEarlierFiles) {
  service->addFile(makeFile("projects/P/files/old1", "projects/P/files/C", false, "x", 1));
  auto t = task(project, collection, true, {artboard("1", "a")});
  // Uploads are held so that no new artboard can be stored and add a delete of its own.
  service->setHoldUploads(true);
  start(t);
  // Stop while the moves are answered: the first iteration now holds old1.
  ASSERT_TRUE(runUntil([&] { return !service->callsStartingWith("move:").empty(); }));
  ASSERT_TRUE(t->iteration());
  // This mark on the task is what sets the first iteration apart from an empty one made by the
  // run. Deleting it on cancel would take old1 along, a file that was there before.
  ASSERT_TRUE(t->iterationHoldsEarlierFiles());
  manager->cancelUploadTask(t);
  settle();
  EXPECT_TRUE(service->callsStartingWith("delete").empty());
  EXPECT_EQ(run->completions, 0);
}

TEST_F(UploadManagerTest, CancelDeletesOnlyTheOutermostContainerMade) {
  struct Case {
    bool newProject, newCollection;
    const char* expectedPrefix;
  };
  // A new project contains the collection and iteration made in it, so one delete of the project
  // covers all three. With the project given, the new collection is the outermost; with both
  // given, only the iteration is left to delete.
  for (const Case c : {Case{true, true, "deleteProject:"}, Case{false, true, "delete:projects/P/files/c"},
                       Case{false, false, "delete:projects/P/files/i"}}) {
    service = std::make_shared<FakeServiceManager>();
    manager = KARUploadManager::initWithServiceManager(service);
    run = std::make_shared<RunRecord>();
    auto t = task(c.newProject ? nullptr : project, c.newCollection ? nullptr : collection, true, {});
    start(t);
    ASSERT_TRUE(finish());
    manager->cancelUploadTask(t);
    // Read without turning the run loop: the run is over and nothing is on its way, so the cancel
    // has issued its delete by the time it returns.
    const auto calls = service->callsStartingWith("delete");
    ASSERT_EQ(calls.size(), 1u) << c.expectedPrefix;
    EXPECT_EQ(calls.front().rfind(c.expectedPrefix, 0), 0u) << calls.front();
  }
}

}  // namespace
