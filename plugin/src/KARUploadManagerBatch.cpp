// The upload order of artboards and their concurrent upload, file by file.
#include <algorithm>
#include <utility>

#include "plugin/KARUploadManager.h"

namespace {

constexpr const char* kImageMIMEType = "image/png";
// How far below a row's topmost artboard (in its heights) a top edge still
// belongs to the row.
constexpr double kRowBandFactor = 0.6;

std::optional<platform::URL> fileURLForArtboard(const KARArtboard& artboard) {
  if (artboard.filePath().empty()) return std::nullopt;
  return platform::URL::fileURL(artboard.filePath());
}

}  // namespace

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

void KARUploadManager::uploadArtboardsForTask(const Artboards& artboards, const TaskRef& task, std::uint64_t orderBy,
                                              ErrorCallback progress, ErrorCallback completion) {
  if (artboards.empty()) {
    if (!task->canceled()) completion(nullptr);
    return;
  }
  const Artboards sorted = sortArtboards(artboards, orderBy);
  if (task->requiresNewIteration()) {
    uploadSortedArtboardsAsync(sorted, task, 1, std::move(progress), std::move(completion));
    return;
  }
  // Adding to an existing iteration: the first file goes alone, so the
  // service numbers it after the files already there and a failure (say,
  // the iteration is gone) stops the run before anything else is sent.
  auto self = shared_from_this();
  uploadArtboard(sorted.front(), task, -1,
                 [self, sorted, task, progress, completion](FileRef file, platform::ErrorRef error) {
                   self->fileUploadHandler(file, task, error, progress, false);
                   if (task->canceled()) return;
                   if (error) {
                     completion(std::move(error));
                   } else if (sorted.size() == 1) {
                     completion(nullptr);
                   } else {
                     const auto rank = static_cast<std::int32_t>(file ? file->rank().intValue(0) : 0);
                     self->uploadSortedArtboardsAsync(Artboards(sorted.begin() + 1, sorted.end()), task,
                                                      static_cast<std::int64_t>(rank) + 1, progress, completion);
                   }
                 });
}

void KARUploadManager::uploadSortedArtboardsAsync(const Artboards& artboards, const TaskRef& task,
                                                  std::int64_t rankStart, ErrorCallback progress,
                                                  ErrorCallback completion) {
  const auto start = static_cast<std::int64_t>(static_cast<std::int32_t>(rankStart));
  auto self = shared_from_this();
  runBatch(
      artboards, task, false,
      [self, task, start](const ArtboardRef& artboard, std::size_t index, FileCallback done) {
        self->uploadArtboard(artboard, task, start + static_cast<std::int64_t>(index), std::move(done));
      },
      std::move(progress), std::move(completion));
}

void KARUploadManager::uploadArtboard(const ArtboardRef& artboard, const TaskRef& task, std::int64_t rank,
                                      FileCallback completion) {
  serviceManager_->uploadFile(fileURLForArtboard(*artboard), artboard->name(), artboard->metadata(),
                              artboard->artboardID(), kImageMIMEType, platform::Value(rank), task->iteration(),
                              std::move(completion));
}

void KARUploadManager::replaceArtboardsAsync(const Artboards& artboards, const TaskRef& task, ErrorCallback progress,
                                             ErrorCallback completion) {
  runBatch(
      artboards, task, true,
      [serviceManager = serviceManager_, task](const ArtboardRef& artboard, std::size_t, FileCallback done) {
        serviceManager->replaceFileContents(artboard->replacementFile(), artboard->name(), artboard->metadata(),
                                            fileURLForArtboard(*artboard), kImageMIMEType, task->iteration(),
                                            std::move(done));
      },
      std::move(progress), std::move(completion));
}

void KARUploadManager::runBatch(const Artboards& artboards, const TaskRef& task, bool replaced, FileStarter start,
                                ErrorCallback progress, ErrorCallback completion) {
  if (artboards.empty()) {
    if (!task->canceled()) completion(nullptr);
    return;
  }
  // Files of this batch not yet finished; changed only under the task's lock.
  auto remaining = std::make_shared<std::int32_t>(static_cast<std::int32_t>(artboards.size()));
  auto self = shared_from_this();
  for (std::size_t index = 0; index < artboards.size(); ++index) {
    resourceUploadQueue_->addOperation([self, start, artboard = artboards[index], index, task, replaced, remaining,
                                        progress, completion] {
      start(artboard, index, [self, task, replaced, remaining, progress, completion](FileRef file,
                                                                                     platform::ErrorRef error) {
        self->fileUploadHandler(file, task, error, progress, replaced);
        bool finished = false;
        {
          auto guard = task->guard("KARUploadManager::runBatch");
          --*remaining;
          finished = !task->canceled() && *remaining <= 0;
        }
        // The workflow goes on from here, outside the lock.
        if (finished) completion(nullptr);
      });
    });
  }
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
  if (canceled && !replaced) serviceManager_->deleteFile(file, nullptr);
}
