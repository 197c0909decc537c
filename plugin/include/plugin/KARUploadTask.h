#pragma once
// One upload run as the user asked for it: the chosen (or to-be-made) project
// and collection, the iteration choice and description, the artboards of the
// current run, and what the task's runs have made so far. The upload form
// builds it, the window controller fills in the exported artboards, the
// upload manager runs and cancels it, and a retry runs the same object again.
//
// Threads: the fields are read and written on the main thread without a
// lock. The exceptions are the batch uploads, which count finished files
// while holding the task's own lock (recursive: the batch completion goes on
// with the workflow on the same thread), and the two fields they touch there:
// `canceled` and the uploaded-file list are safe to use from any thread.
//
// Ownership: the task holds its records and artboards strongly; the records
// it hands out are the ones it holds (shared, not copied).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CobrinLumora/BNXCobrinLumoraRecords.h"
#include "platform/dispatch/RecursiveLock.h"
#include "plugin/KARArtboard.h"
#include "plugin/KARCreateAttempt.h"
#include "plugin/KARTransferGroup.h"

class KARUploadTask {
 public:
  using ProjectRef = std::shared_ptr<BNXCobrinLumora_Project>;
  using FileRef = std::shared_ptr<BNXCobrinLumora_File>;
  using Artboards = std::vector<std::shared_ptr<KARArtboard>>;
  using Files = std::vector<FileRef>;

  // The designated initializer. Keeps the objects it is given; none for the
  // project (collection) means the run makes a new one from the typed name,
  // which also fixes requiresNewProject (requiresNewCollection) for good.
  // The upload form passes no artboards.
  KARUploadTask(ProjectRef project, FileRef collection, bool requiresNewIteration, std::string projectDisplayName,
                std::string collectionDisplayName, bool uploadOnlySelectedArtboards, Artboards artboardsToUpload,
                std::string iterationDescription);
  [[nodiscard]] static std::shared_ptr<KARUploadTask> initWithProject(
      ProjectRef project, FileRef collection, bool requiresNewIteration, std::string projectDisplayName,
      std::string collectionDisplayName, bool uploadOnlySelectedArtboards, Artboards artboardsToUpload,
      std::string iterationDescription);

  KARUploadTask(const KARUploadTask&) = delete;
  KARUploadTask& operator=(const KARUploadTask&) = delete;

  // The chosen project; the workflow stores the one it made here.
  [[nodiscard]] const ProjectRef& project() const { return project_; }
  void setProject(ProjectRef value) { project_ = std::move(value); }

  // The chosen collection (a folder file); the workflow stores the one it
  // made here.
  [[nodiscard]] const FileRef& collection() const { return collection_; }
  void setCollection(FileRef value) { collection_ = std::move(value); }

  [[nodiscard]] const std::string& projectDisplayName() const { return projectDisplayName_; }
  void setProjectDisplayName(std::string value) { projectDisplayName_ = std::move(value); }

  [[nodiscard]] const std::string& collectionDisplayName() const { return collectionDisplayName_; }
  void setCollectionDisplayName(std::string value) { collectionDisplayName_ = std::move(value); }

  // Export only the selected artboards (else all of the page).
  [[nodiscard]] bool uploadOnlySelectedArtboards() const { return uploadOnlySelectedArtboards_; }
  void setUploadOnlySelectedArtboards(bool value) { uploadOnlySelectedArtboards_ = value; }

  // The artboards of the current run. The setter stores its own list (the
  // artboard records themselves are shared), so later changes to the
  // caller's list do not reach the task.
  [[nodiscard]] const Artboards& artboardsToUpload() const { return artboardsToUpload_; }
  void setArtboardsToUpload(Artboards value) { artboardsToUpload_ = std::move(value); }

  // Description given to a new iteration when it is published.
  [[nodiscard]] const std::string& iterationDescription() const { return iterationDescription_; }
  void setIterationDescription(std::string value) { iterationDescription_ = std::move(value); }

  // Fixed when the task is made (no collection / no project given) and
  // never cleared when the workflow stores what it made: a cancel reads them
  // to know which container the task created.
  [[nodiscard]] bool requiresNewCollection() const { return requiresNewCollection_; }
  void setRequiresNewCollection(bool value) { requiresNewCollection_ = value; }
  [[nodiscard]] bool requiresNewProject() const { return requiresNewProject_; }
  void setRequiresNewProject(bool value) { requiresNewProject_ = value; }

  // The creates of the project and the collection the task makes, kept
  // across its runs, so a retry after a lost answer takes what the lost
  // attempt made instead of making another (main thread).
  [[nodiscard]] const std::shared_ptr<KARCreateAttempt>& projectCreate() const { return projectCreate_; }
  [[nodiscard]] const std::shared_ptr<KARCreateAttempt>& collectionCreate() const { return collectionCreate_; }

  // The user asked for a new iteration (else the latest one is updated).
  [[nodiscard]] bool requiresNewIteration() const { return requiresNewIteration_; }
  void setRequiresNewIteration(bool value) { requiresNewIteration_ = value; }

  // The file records that the runs of this task uploaded, new and replaced
  // alike, in the order in which they came back. Never cleared: a retry adds
  // to it. Any thread.
  [[nodiscard]] Files uploadedFiles() const;
  // Replaces the list; every entry counts as a file the task created.
  void setUploadedFiles(Files files);
  // Appends a file record that a run created (a cancel deletes it); none is
  // ignored, as is none in the next call.
  void addUploadedFile(FileRef file);
  // Appends the record of an existing file whose content a run replaced (a
  // cancel leaves it on the service).
  void addReplacedFile(FileRef file);
  // The entries of uploadedFiles() that a run created, in the same order.
  [[nodiscard]] Files createdFiles() const;

  // The iteration that the run uploads into; a retry replaces it.
  [[nodiscard]] const FileRef& iteration() const { return iteration_; }
  void setIteration(FileRef value) { iteration_ = std::move(value); }

  // The task's iteration holds file records that existed before the run
  // (an upgrade moved a collection's files into it), so a cancel must not
  // delete that folder. Cleared when the run moves on to another iteration.
  [[nodiscard]] bool iterationHoldsEarlierFiles() const { return iterationHoldsEarlierFiles_; }
  void setIterationHoldsEarlierFiles(bool value) { iterationHoldsEarlierFiles_ = value; }

  // The task's runs made its iteration (a first iteration or a new version),
  // so a cancel may delete it; `iterationPublished` tells whether a run got
  // as far as publishing it. An unpublished iteration of the task is where a
  // retry goes on uploading. Both are set with the iteration and cleared
  // when the run moves on to another one.
  [[nodiscard]] bool iterationCreatedByTask() const { return iterationCreatedByTask_; }
  void setIterationCreatedByTask(bool value) { iterationCreatedByTask_ = value; }
  [[nodiscard]] bool iterationPublished() const { return iterationPublished_; }
  void setIterationPublished(bool value) { iterationPublished_ = value; }

  // The current run has already upgraded the collection (moved its plain
  // files into a first iteration); a run does that at most once. Cleared
  // when a run starts.
  [[nodiscard]] bool upgradedInRun() const { return upgradedInRun_; }
  void setUpgradedInRun(bool value) { upgradedInRun_ = value; }

  // Service calls of the workflow that have not answered yet (queued file
  // uploads included). A cancelled task is settled once this is 0: every
  // delete it sent has been answered. Any thread.
  [[nodiscard]] int callsInFlight() const { return callsInFlight_.load(std::memory_order_acquire); }
  void beginCall() { callsInFlight_.fetch_add(1, std::memory_order_acq_rel); }
  void endCall() { callsInFlight_.fetch_sub(1, std::memory_order_acq_rel); }

  // Files of the task on their way (started, not answered). A cancel holds
  // back the delete of the container they go into until they have arrived,
  // so each one is made and deleted with its content, not left stored
  // without a record. Any thread.
  [[nodiscard]] int filesInFlight() const { return filesInFlight_.load(std::memory_order_acquire); }
  void beginFile() { filesInFlight_.fetch_add(1, std::memory_order_acq_rel); }
  // Answers how many are still on their way.
  int endFile() { return filesInFlight_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  // The storage transfers of the task's files: a cancel stops the ones still
  // on their way. Any thread.
  [[nodiscard]] const std::shared_ptr<KARTransferGroup>& storageTransfers() const { return storageTransfers_; }

  // The user cancelled the task. Never cleared: the form builds a new task
  // after a cancel. Any thread.
  [[nodiscard]] bool canceled() const { return canceled_.load(std::memory_order_acquire); }
  void setCanceled(bool value) { canceled_.store(value, std::memory_order_release); }

  // The task's own lock, which the holding thread may take again. The batch
  // uploads hold it while they count a finished file, record or delete it
  // and decide whether the batch is complete. guard() reports the region to
  // the lock observer under `function` (a constant text).
  [[nodiscard]] platform::RecursiveLock& lock() const { return lock_; }
  [[nodiscard]] platform::RecursiveLock::Guard guard(const char* function) const { return lock_.guard(this, function); }

 private:
  struct UploadedFile {
    FileRef file;
    bool created = true;
  };
  void appendUploadedFile(FileRef file, bool created);

  ProjectRef project_;
  FileRef collection_;
  std::string projectDisplayName_;
  std::string collectionDisplayName_;
  bool uploadOnlySelectedArtboards_ = false;
  Artboards artboardsToUpload_;
  std::string iterationDescription_;
  bool requiresNewCollection_ = false;
  bool requiresNewIteration_ = false;
  bool requiresNewProject_ = false;
  const std::shared_ptr<KARCreateAttempt> projectCreate_ = std::make_shared<KARCreateAttempt>();
  const std::shared_ptr<KARCreateAttempt> collectionCreate_ = std::make_shared<KARCreateAttempt>();
  FileRef iteration_;
  bool iterationHoldsEarlierFiles_ = false;
  bool iterationCreatedByTask_ = false;
  bool iterationPublished_ = false;
  bool upgradedInRun_ = false;
  const std::shared_ptr<KARTransferGroup> storageTransfers_ = KARTransferGroup::create();
  std::atomic<bool> canceled_{false};
  std::atomic<int> callsInFlight_{0};
  std::atomic<int> filesInFlight_{0};

  mutable platform::RecursiveLock lock_;
  mutable std::mutex uploadedMutex_;  // guards uploaded_ only; held for no call-out
  std::vector<UploadedFile> uploaded_;
};
