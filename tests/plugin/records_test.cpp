// The artboard and upload task records: what the workflow relies on when it
// stores results on them, copies into them and cancels what a task made.

#include <gtest/gtest.h>

#include "platform/json/JSONReader.h"
#include "plugin/KARArtboard.h"
#include "plugin/KARUploadTask.h"

namespace {

std::shared_ptr<BNXCobrinLumora_File> file(const char* name) {
  auto record = BNXCobrinLumora_File::object();
  record->setName(name);
  return record;
}

// The flags, names and description are fixed so that tests vary only the project and collection,
// the two arguments from which the task derives what it must create.
std::shared_ptr<KARUploadTask> taskWith(KARUploadTask::ProjectRef project, KARUploadTask::FileRef collection) {
  return KARUploadTask::initWithProject(std::move(project), std::move(collection), true, "New project",
                                        "New collection", false, {}, "First pass");
}

// An unnamed record shows up as "?" instead of being dropped, so the length still matches the
// list.
std::vector<std::string> names(const KARUploadTask::Files& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f->name().value_or("?"));
  return out;
}

}  // namespace

TEST(KARArtboardTest, ReplacementFileIsADeepCopyAndNoneClearsIt) {
  auto existing = BNXCobrinLumora_File::objectWithJSON(
      platform::json::parse(R"({"name":"projects/p/files/7","sourceId":"A1","extra":{"k":[1]}})").value());
  auto artboard = KARArtboard::create();
  artboard->setReplacementFile(existing);

  // Both edits come after the hand-over. The nested one turns [1] into [1,2] in the original; a
  // copy that shared its inner JSON would then report two elements instead of one.
  existing->setName("projects/p/files/8");
  existing->JSON()["extra"]["k"].append(2);
  ASSERT_TRUE(artboard->replacementFile());
  EXPECT_NE(artboard->replacementFile().get(), existing.get());
  EXPECT_EQ(artboard->replacementFile()->name(), "projects/p/files/7");
  EXPECT_EQ(artboard->replacementFile()->JSON()["extra"]["k"].size(), 1u);
  EXPECT_EQ(artboard->replacementFile()->sourceId(), "A1");

  // Null has no JSON to copy, so the setter must treat it as a request to clear the file.
  artboard->setReplacementFile(nullptr);
  EXPECT_FALSE(artboard->replacementFile());
}

TEST(KARUploadTaskTest, InitializerDerivesWhatTheTaskMustCreateAndKeepsItAfterStoring) {
  auto project = BNXCobrinLumora_Project::object();
  auto collection = file("projects/p/files/c");
  struct Case {
    KARUploadTask::ProjectRef project;
    KARUploadTask::FileRef collection;
    bool newProject;
    bool newCollection;
  };
  // Each missing argument is something the task must create: with neither, both flags are true;
  // with only the project, just the collection flag is.
  for (const auto& c : {Case{nullptr, nullptr, true, true}, Case{project, nullptr, false, true},
                        Case{project, collection, false, false}}) {
    auto task = taskWith(c.project, c.collection);
    EXPECT_EQ(task->requiresNewProject(), c.newProject);
    EXPECT_EQ(task->requiresNewCollection(), c.newCollection);
    EXPECT_TRUE(task->requiresNewIteration());
    EXPECT_EQ(task->project(), c.project);  // kept, not copied
    EXPECT_EQ(task->collection(), c.collection);
    EXPECT_FALSE(task->iteration());
    EXPECT_FALSE(task->canceled());
    EXPECT_TRUE(task->uploadedFiles().empty());

    // The workflow stores what it made; a cancel must still see that the
    // task created it.
    task->setProject(BNXCobrinLumora_Project::object());
    task->setCollection(file("projects/p/files/made"));
    EXPECT_EQ(task->requiresNewProject(), c.newProject);
    EXPECT_EQ(task->requiresNewCollection(), c.newCollection);
  }
  auto task = taskWith(project, collection);
  EXPECT_EQ(task->projectDisplayName(), "New project");
  EXPECT_EQ(task->collectionDisplayName(), "New collection");
  EXPECT_EQ(task->iterationDescription(), "First pass");
  EXPECT_FALSE(task->uploadOnlySelectedArtboards());
}

TEST(KARUploadTaskTest, ArtboardListIsTheTasksOwn) {
  auto task = taskWith(nullptr, nullptr);
  KARUploadTask::Artboards exported{KARArtboard::create(), KARArtboard::create()};
  task->setArtboardsToUpload(exported);
  // Appending and swapping the first element cover two kinds of sharing: the task must still hold
  // two artboards, and its first must not be the replacement.
  exported.push_back(KARArtboard::create());
  exported.front() = KARArtboard::create();
  ASSERT_EQ(task->artboardsToUpload().size(), 2u);
  EXPECT_NE(task->artboardsToUpload().front(), exported.front());
}

TEST(KARUploadTaskTest, UploadedFilesKeepArrivalOrderAndTellCreatedFromReplaced) {
  auto task = taskWith(nullptr, nullptr);
  task->addUploadedFile(file("new-1"));
  task->addReplacedFile(file("old-1"));
  // Null is ignored by both calls, so callers can pass on a failed result without checking; five
  // calls leave three records.
  task->addUploadedFile(nullptr);  // a failed file brings no record
  task->addReplacedFile(nullptr);
  task->addUploadedFile(file("new-2"));
  EXPECT_EQ(names(task->uploadedFiles()), (std::vector<std::string>{"new-1", "old-1", "new-2"}));
  EXPECT_EQ(names(task->createdFiles()), (std::vector<std::string>{"new-1", "new-2"}));

  // A retry adds to what the earlier runs recorded.
  task->setIteration(file("iteration-2"));
  task->addUploadedFile(file("new-3"));
  EXPECT_EQ(task->uploadedFiles().size(), 4u);

  // Setting the list as a whole replaces it and marks its entries as created. The earlier note
  // that "old-1" was a replacement goes with the old list.
  task->setUploadedFiles({file("a"), file("b")});
  EXPECT_EQ(names(task->createdFiles()), (std::vector<std::string>{"a", "b"}));
}
