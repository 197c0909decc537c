#pragma once
// Runs an upload task against the Lumora service through the service façade
// and cancels it. A run makes what the task lacks (project, collection),
// finds the collection's latest iteration and then creates a new iteration
// (the first one, or a new version of the latest) and publishes it, or
// updates the latest one in place (replacing files whose source identifier
// matches an artboard, adding the others), or first groups the files of a
// collection without iterations into a new first iteration. It also orders
// the artboards (by position or by name) and uploads them file by file.
//
// Threads: every entry point, step and callback runs on the main thread
// (the façade answers on the main queue). Only the bodies of the per-file
// operations run on resourceUploadQueue(); they only start a façade call.
// The batch counters are changed under the task's recursive lock, because a
// batch completion goes on with the workflow inside it.
//
// State: none between calls. What a run learns is stored on the task
// (project, collection, iteration, replacement files, uploaded files); each
// callback holds what it needs (the manager included).
//
// Completion: the completion callback of processUploadTask is called exactly
// once for every run that is not cancelled (none on success, else the error
// that ended the run) and never for a cancelled one. None means every
// artboard of the run is stored; a run in which a file failed ends with
// KARErrorFilesFailed and publishes no new iteration. The progress callback
// is called once per artboard of the run with that file's error or none (a
// file not sent because the run stopped gets KARErrorFileNotSent).
//
// Retry: running a task again goes on where it stopped. The project and
// collection it made are kept; an iteration it made but did not publish is
// filled with the artboards it still lacks (matched by source identifier)
// and then published, so the retry ends with one iteration holding every
// artboard once.
//
// Cancel: honoured between steps. A step that answers after the cancel
// deletes what it made and starts nothing further; files not yet started
// are never started, and storage transfers still on their way are stopped
// (content that reached storage without a record cannot be deleted by the
// client anyway), so a slow storage never holds the cancel's deletes back. hasUnsettledCancels() tells whether a cancelled task
// still waits for answers (its deletes included), so a host can keep its
// run loop going until they have gone out and come back.
//
// Flow: at most kMaxFilesInFlight files of a run are on their way at once; a
// file is read from disk only as its storage POST sends it. A file that fails after
// the fetcher's retries stops further files from starting, so a lasting
// outage ends the run within one request's retry bound.

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/dispatch/OperationQueue.h"
#include "platform/error.h"
#include "plugin/KARArtboard.h"
#include "plugin/KARServiceManager.h"
#include "plugin/KARUploadTask.h"

// Files of one run on their way at once (start upload, storage POST, record).
inline constexpr std::size_t kMaxFilesInFlight = 10;

// The upload order chosen in the upload panel.
inline constexpr std::uint64_t KARUploadOrderByPosition = 0;
inline constexpr std::uint64_t KARUploadOrderByName = 1;

class KARUploadManager : public std::enable_shared_from_this<KARUploadManager> {
 public:
  using TaskRef = std::shared_ptr<KARUploadTask>;
  using ArtboardRef = std::shared_ptr<KARArtboard>;
  using Artboards = std::vector<ArtboardRef>;
  using FileRef = KARServiceManager::FileRef;
  using Files = KARServiceManager::Files;
  using ProjectRef = KARServiceManager::ProjectRef;
  using ErrorCallback = std::function<void(platform::ErrorRef error)>;
  using FileCallback = KARServiceManager::FileCompletion;

  explicit KARUploadManager(std::shared_ptr<KARServiceManager> serviceManager);
  [[nodiscard]] static std::shared_ptr<KARUploadManager> initWithServiceManager(
      std::shared_ptr<KARServiceManager> serviceManager);
  KARUploadManager(const KARUploadManager&) = delete;
  KARUploadManager& operator=(const KARUploadManager&) = delete;

  [[nodiscard]] const std::shared_ptr<KARServiceManager>& serviceManager() const { return serviceManager_; }
  [[nodiscard]] const std::shared_ptr<platform::OperationQueue>& resourceUploadQueue() const {
    return resourceUploadQueue_;
  }

  // ---- Entry points (main thread)
  // Runs the task; `completion` is required.
  void processUploadTask(const TaskRef& task, std::uint64_t orderBy, ErrorCallback progressUpdatedHandler,
                         ErrorCallback completionHandler);
  // Marks the task cancelled, stops its storage transfers still on their
  // way, and deletes the one outermost container the task created and the
  // file records its runs added: the container once the API calls of its
  // files in flight have answered (a record made then is deleted first).
  // Records that existed before (also replaced ones) are never deleted.
  void cancelUploadTask(const TaskRef& task);
  // A cancelled task still has service calls in flight (main thread).
  [[nodiscard]] bool hasUnsettledCancels();

  // Sets the artboard's replacement file to the first listed file whose
  // source identifier equals its identifier (byte for byte), or clears it;
  // true when none did.
  bool artboardRequiresNewFile(const ArtboardRef& artboard, const Files& files);
  // Moves the files concurrently; failures are ignored; the callback gets
  // none once every move has answered (at once for no files).
  void updateParentsOfFilesAsync(const Files& files, const FileRef& newParent, ErrorCallback completion);

  // ---- Artboard order (pure; any thread)
  [[nodiscard]] static Artboards sortArtboards(const Artboards& artboards, std::uint64_t orderBy);
  // Ascending by name, by character code.
  [[nodiscard]] static Artboards sortArtboardsByName(const Artboards& artboards);
  // Rows from top to bottom, each from left to right.
  [[nodiscard]] static Artboards sortArtboardsByVisualOrder(const Artboards& artboards);
  // The first artboard with the smallest y (non-empty list).
  [[nodiscard]] static ArtboardRef topmostArtboardFromArtboards(const Artboards& artboards);
  // Moves the anchor's row (top edges within 0.6 of its height below its
  // top) from `remaining` to the end of `grouped`.
  static void groupArtboardsByProximity(Artboards& remaining, Artboards& grouped);

  // Reports a finished file, then records it on the task, or, after a
  // cancel, deletes it when the run created it (`replaced` false). A file
  // that came back without an error must bring its record.
  void fileUploadHandler(const FileRef& file, const TaskRef& task, const platform::ErrorRef& error,
                         const ErrorCallback& progress, bool replaced);

 private:
  // One run of a task, as every step gets it: the task, the upload order,
  // the per-file progress, and `end`, which ends the run (once; never after
  // a cancel).
  struct Run {
    TaskRef task;
    std::uint64_t orderBy = KARUploadOrderByPosition;
    ErrorCallback progress;
    ErrorCallback end;
  };
  using RunRef = std::shared_ptr<const Run>;

  // ---- Workflow steps (main thread). A step ends the run (run->end) or
  // hands on to the next step; one given `next` gets its own outcome.
  void createProjectForTask(const RunRef& run, ErrorCallback next);
  void createCollectionAndUploadArtboards(const RunRef& run);
  void createCollectionForTask(const RunRef& run, ErrorCallback next);
  void handleIterations(const RunRef& run);
  void handleIterationCreation(const RunRef& run, const FileRef& latestIteration);
  void versionIteration(const RunRef& run, const FileRef& latestIteration, ErrorCallback next);
  void createFirstIteration(const RunRef& run, ErrorCallback next);
  void uploadAllArtboardsToIterationAndPublish(const RunRef& run);
  void handleIterationUpdate(const RunRef& run, const FileRef& latestIteration);
  void handleArtboardsInExistingIterations(const RunRef& run);
  void upgradeNonIteratedCollection(const RunRef& run);
  void publishUpgradedIterationAndUploadArtboards(const RunRef& run);
  // A retry of a run that left its own iteration unpublished: uploads the
  // artboards the iteration lacks, each at its rank in upload order, then
  // publishes it.
  void completeUnpublishedIteration(const RunRef& run);
  // Publishes the task's iteration; `next` gets the publish's error (never
  // after a cancel). It ends the run only when `next` does.
  void publishTaskIteration(const RunRef& run, ErrorCallback next);
  // Lists the folder's files and goes on with them; an error ends the run,
  // a cancel stops it.
  void listFolder(const RunRef& run, const FileRef& folder, std::function<void(const Files&)> next);

  // ---- Batch upload (main thread; callbacks on the main queue)
  // New files into the task's iteration: one batch ranked from 1 for a new
  // iteration; else the first alone (rank -1; its failure ends the append),
  // then one batch ranked after it. Never answers for a cancelled task.
  void uploadArtboardsForTask(const Artboards& artboards, const RunRef& run, ErrorCallback done);
  // One concurrent batch; `done` gets none once every file is stored, else
  // KARErrorFilesFailed.
  void uploadSortedArtboardsAsync(const Artboards& artboards, const RunRef& run, std::int64_t rankStart,
                                  ErrorCallback done);
  // One new file (called on the upload queue, or the main thread).
  void uploadArtboard(const ArtboardRef& artboard, const TaskRef& task, std::int64_t rank, FileCallback completion);
  // New content for each artboard's replacement file, as one batch.
  void replaceArtboardsAsync(const Artboards& artboards, const RunRef& run, ErrorCallback done);

  using FileStarter = std::function<void(const ArtboardRef& artboard, std::size_t index, FileCallback done)>;
  struct Batch;
  // Files a stopped run never sent still count, as not stored.
  static void reportNotSent(const ErrorCallback& progress, std::size_t count);
  // The batch machinery shared by new and replaced files.
  void runBatch(const Artboards& artboards, const RunRef& run, bool replaced, FileStarter start, ErrorCallback done);
  void startBatchFile(const std::shared_ptr<Batch>& batch, std::size_t index);
  void batchFileFinished(const std::shared_ptr<Batch>& batch, const FileRef& file, platform::ErrorRef error);
  // Wraps a callback of a service call made for the task, so the task
  // counts the call as in flight until it has answered.
  template <class... Args>
  static std::function<void(Args...)> tracked(const TaskRef& task,
                                              std::type_identity_t<std::function<void(Args...)>> callback);
  // The callback of a call that makes a record for the task (tracked):
  // after a cancel the record it made is deleted and nothing goes on; else
  // `keep` stores it on the task, and `next` gets the call's error.
  template <class Record>
  std::function<void(std::shared_ptr<Record>, platform::ErrorRef)> keptUnlessCancelled(
      const TaskRef& task, std::function<void(const std::shared_ptr<Record>&)> keep, ErrorCallback next);
  // After a cancel: deletes what a step has just made, counted like every call.
  void discard(const TaskRef& task, const ProjectRef& project);
  void discard(const TaskRef& task, const FileRef& file);
  // Deletes the container a cancel removes: at once, or once the task's
  // files in flight have arrived.
  void discardContainer(const TaskRef& task, std::function<void()> deleteIt);
  void fileArrived(const TaskRef& task);

  const std::shared_ptr<KARServiceManager> serviceManager_;
  const std::shared_ptr<platform::OperationQueue> resourceUploadQueue_;
  // Cancelled tasks whose calls may still be answered (main thread).
  std::vector<std::weak_ptr<KARUploadTask>> canceledTasks_;
  // Container deletes of cancelled tasks held back until their files in
  // flight have arrived (main thread).
  std::vector<std::pair<std::weak_ptr<KARUploadTask>, std::function<void()>>> heldBackDeletes_;
};

template <class... Args>
std::function<void(Args...)> KARUploadManager::tracked(const TaskRef& task,
                                                      std::type_identity_t<std::function<void(Args...)>> callback) {
  task->beginCall();
  return [task, callback = std::move(callback)](Args... args) {
    if (callback) callback(std::forward<Args>(args)...);
    task->endCall();
  };
}

template <class Record>
std::function<void(std::shared_ptr<Record>, platform::ErrorRef)> KARUploadManager::keptUnlessCancelled(
    const TaskRef& task, std::function<void(const std::shared_ptr<Record>&)> keep, ErrorCallback next) {
  return tracked<std::shared_ptr<Record>, platform::ErrorRef>(
      task, [self = shared_from_this(), task, keep = std::move(keep), next = std::move(next)](
                std::shared_ptr<Record> made, platform::ErrorRef error) {
        if (task->canceled()) {
          if (!error && made) self->discard(task, made);
          return;
        }
        if (!error) keep(made);
        if (next) next(std::move(error));
      });
}
