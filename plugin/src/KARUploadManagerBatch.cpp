// The upload order of artboards and their concurrent upload, file by file.
#include <algorithm>
#include <utility>

#include "plugin/KARUploadManager.h"

namespace {

constexpr const char* kImageMIMEType = "image/png";
// How far below a row's topmost artboard (in its heights) a top edge still
// belongs to the row.
constexpr double kRowBandFactor = 0.6;

// The artboard's exported file as one upload of the task into its iteration.
KARFileUpload uploadOfArtboard(const KARArtboard& artboard, const KARUploadTask& task) {
  KARFileUpload upload;
  if (!artboard.filePath().empty()) upload.fileURL = platform::URL::fileURL(artboard.filePath());
  upload.displayName = artboard.name();
  upload.metadata = artboard.metadata();
  upload.mimeType = kImageMIMEType;
  upload.parentName = task.iteration() ? task.iteration()->name() : std::nullopt;
  upload.transfers = task.storageTransfers();
  return upload;
}

// What a batch ends with when files of it were not stored.
platform::ErrorRef filesFailedError(std::int64_t failed, const platform::ErrorRef& first) {
  return platform::Error::make(
      KARErrorDomain, KARErrorFilesFailed,
      {{KARFailedCountKey, platform::Value(failed)},
       {platform::Error::kUnderlyingErrorKey, platform::Value(std::const_pointer_cast<platform::Error>(first))}});
}

}  // namespace

void KARUploadManager::reportNotSent(const ErrorCallback& progress, std::size_t count) {
  if (!progress || count == 0) return;
  const auto notSent = platform::Error::make(KARErrorDomain, KARErrorFileNotSent, {});
  for (std::size_t i = 0; i < count; ++i) progress(notSent);
}

// ---- Order

KARUploadManager::Artboards KARUploadManager::sortArtboards(const Artboards& artboards, std::uint64_t orderBy) {
  return orderBy == KARUploadOrderByName ? sortArtboardsByName(artboards) : sortArtboardsByVisualOrder(artboards);
}

KARUploadManager::Artboards KARUploadManager::sortArtboardsByName(const Artboards& artboards) {
  Artboards sorted = artboards;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ArtboardRef& a, const ArtboardRef& b) { return a->name() < b->name(); });
  return sorted;
}

KARUploadManager::Artboards KARUploadManager::sortArtboardsByVisualOrder(const Artboards& artboards) {
  Artboards remaining = artboards;
  std::stable_sort(remaining.begin(), remaining.end(),
                   [](const ArtboardRef& a, const ArtboardRef& b) { return a->origin().x > b->origin().x; });
  Artboards grouped;
  grouped.reserve(remaining.size());
  while (!remaining.empty()) groupArtboardsByProximity(remaining, grouped);
  return grouped;
}

KARUploadManager::ArtboardRef KARUploadManager::topmostArtboardFromArtboards(const Artboards& artboards) {
  ArtboardRef topmost = artboards.front();
  for (const auto& artboard : artboards) {
    if (artboard->origin().y < topmost->origin().y) topmost = artboard;
  }
  return topmost;
}

void KARUploadManager::groupArtboardsByProximity(Artboards& remaining, Artboards& grouped) {
  const ArtboardRef anchor = topmostArtboardFromArtboards(remaining);
  const double top = anchor->origin().y;
  const double bottom = top + kRowBandFactor * anchor->size().height;
  // The remaining list runs right to left, so walking it from its end gives
  // the row left to right.
  for (std::size_t i = remaining.size(); i-- > 0;) {
    const double y = remaining[i]->origin().y;
    if (y >= top && y <= bottom) {
      grouped.push_back(remaining[i]);
      remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// ---- Upload

void KARUploadManager::uploadArtboardsForTask(const Artboards& artboards, const RunRef& run, ErrorCallback done) {
  const TaskRef& task = run->task;
  if (artboards.empty()) {
    if (!task->canceled()) done(nullptr);
    return;
  }
  const Artboards sorted = sortArtboards(artboards, run->orderBy);
  if (task->iterationCreatedByTask() && !task->iterationPublished()) {
    // The run's own new iteration: the files take ranks 1, 2, 3 ...
    uploadSortedArtboardsAsync(sorted, run, 1, std::move(done));
    return;
  }
  // Adding to an existing iteration: the first file goes alone, so the
  // service numbers it after the files already there and a failure (say,
  // the iteration is gone) stops the run before anything else is sent.
  task->beginFile();
  uploadArtboard(
      sorted.front(), task, -1,
      tracked<FileRef, platform::ErrorRef>(
          task, [self = shared_from_this(), sorted, run, done](FileRef file, platform::ErrorRef error) {
            const TaskRef& task = run->task;
            if (!file && !error) error = KARNoResultError();
            self->fileUploadHandler(file, task, error, run->progress, false);
            self->fileArrived(task);
            if (task->canceled()) return;
            if (error) {
              // The others were never sent: each is counted as not stored.
              reportNotSent(run->progress, sorted.size() - 1);
              done(std::move(error));
            } else if (sorted.size() == 1) {
              done(nullptr);
            } else {
              const auto rank = static_cast<std::int32_t>(file->rank().intValue(0));
              self->uploadSortedArtboardsAsync(Artboards(sorted.begin() + 1, sorted.end()), run,
                                               static_cast<std::int64_t>(rank) + 1, done);
            }
          }));
}

void KARUploadManager::uploadSortedArtboardsAsync(const Artboards& artboards, const RunRef& run,
                                                  std::int64_t rankStart, ErrorCallback done) {
  const auto start = static_cast<std::int64_t>(static_cast<std::int32_t>(rankStart));
  runBatch(
      artboards, run, false,
      [self = shared_from_this(), task = run->task, start](const ArtboardRef& artboard, std::size_t index,
                                                           FileCallback fileDone) {
        self->uploadArtboard(artboard, task, start + static_cast<std::int64_t>(index), std::move(fileDone));
      },
      std::move(done));
}

void KARUploadManager::uploadArtboard(const ArtboardRef& artboard, const TaskRef& task, std::int64_t rank,
                                      FileCallback completion) {
  auto upload = uploadOfArtboard(*artboard, *task);
  upload.sourceID = artboard->artboardID();
  upload.rank = platform::Value(rank);
  serviceManager_->uploadFile(std::move(upload), std::move(completion));
}

void KARUploadManager::replaceArtboardsAsync(const Artboards& artboards, const RunRef& run, ErrorCallback done) {
  runBatch(
      artboards, run, true,
      [serviceManager = serviceManager_, task = run->task](const ArtboardRef& artboard, std::size_t,
                                                          FileCallback fileDone) {
        auto upload = uploadOfArtboard(*artboard, *task);
        upload.replacedFile = artboard->replacementFile();
        serviceManager->uploadFile(std::move(upload), std::move(fileDone));
      },
      std::move(done));
}

// One batch: its files, how far it got and what failed. The counters are
// changed only under the task's lock; the callbacks run outside it.
struct KARUploadManager::Batch {
  Artboards artboards;
  TaskRef task;
  bool replaced = false;
  FileStarter start;
  ErrorCallback progress;
  ErrorCallback completion;
  std::size_t next = 0;      // the first artboard not started yet
  std::size_t inFlight = 0;  // started, not finished
  std::int64_t failed = 0;
  platform::ErrorRef firstError;
};

void KARUploadManager::runBatch(const Artboards& artboards, const RunRef& run, bool replaced, FileStarter start,
                                ErrorCallback done) {
  const TaskRef& task = run->task;
  if (artboards.empty()) {
    if (!task->canceled()) done(nullptr);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->artboards = artboards;
  batch->task = task;
  batch->replaced = replaced;
  batch->start = std::move(start);
  batch->progress = run->progress;
  batch->completion = std::move(done);
  std::vector<std::size_t> first;
  {
    auto guard = task->guard("KARUploadManager::runBatch");
    while (batch->next < artboards.size() && batch->inFlight < kMaxFilesInFlight) {
      first.push_back(batch->next++);
      ++batch->inFlight;
    }
  }
  for (const auto index : first) startBatchFile(batch, index);
}

void KARUploadManager::startBatchFile(const std::shared_ptr<Batch>& batch, std::size_t index) {
  auto self = shared_from_this();
  // Counted from here, so a host waiting for a cancel sees queued files too.
  batch->task->beginFile();
  auto done = tracked<FileRef, platform::ErrorRef>(batch->task, [self, batch](FileRef file, platform::ErrorRef error) {
    self->batchFileFinished(batch, file, std::move(error));
  });
  resourceUploadQueue_->addOperation([batch, index, done] { batch->start(batch->artboards[index], index, done); });
}

void KARUploadManager::batchFileFinished(const std::shared_ptr<Batch>& batch, const FileRef& file,
                                         platform::ErrorRef error) {
  const TaskRef& task = batch->task;
  if (!file && !error) error = KARNoResultError();
  fileUploadHandler(file, task, error, batch->progress, batch->replaced);
  fileArrived(task);
  std::vector<std::size_t> toStart;
  std::size_t notSent = 0;
  bool finished = false;
  platform::ErrorRef outcome;
  {
    auto guard = task->guard("KARUploadManager::batchFileFinished");
    --batch->inFlight;
    if (error) {
      if (!batch->firstError) batch->firstError = error;
      ++batch->failed;
    }
    if (!task->canceled()) {
      if (!batch->firstError) {
        while (batch->next < batch->artboards.size() && batch->inFlight < kMaxFilesInFlight) {
          toStart.push_back(batch->next++);
          ++batch->inFlight;
        }
      } else if (batch->inFlight == 0) {
        // A failed file stops the batch: the rest is left for a retry.
        notSent = batch->artboards.size() - batch->next;
        batch->next = batch->artboards.size();
        batch->failed += static_cast<std::int64_t>(notSent);
      }
      finished = batch->inFlight == 0 && batch->next == batch->artboards.size();
      if (finished && batch->firstError) {
        outcome = filesFailedError(batch->failed, batch->firstError);
      }
    }
  }
  // The workflow goes on from here, outside the lock.
  reportNotSent(batch->progress, notSent);
  for (const auto index : toStart) startBatchFile(batch, index);
  if (finished) batch->completion(std::move(outcome));
}

void KARUploadManager::fileUploadHandler(const FileRef& file, const TaskRef& task, const platform::ErrorRef& error,
                                         const ErrorCallback& progress, bool replaced) {
  if (progress) progress(error);
  if (!file) return;
  bool canceled = false;
  {
    auto guard = task->guard("KARUploadManager::fileUploadHandler");
    canceled = task->canceled();
    if (!canceled) {
      if (replaced) {
        task->addReplacedFile(file);
      } else {
        task->addUploadedFile(file);
      }
    }
  }
  // A file that arrives after a cancel is not kept, unless it existed before.
  if (canceled && !replaced) discard(task, file);
}
