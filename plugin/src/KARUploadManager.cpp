// The upload workflow: what a run makes, where it uploads, in which order of
// steps, and what a cancel removes.
#include "plugin/KARUploadManager.h"

#include <string_view>
#include <utility>

KARUploadManager::KARUploadManager(std::shared_ptr<KARServiceManager> serviceManager)
    : serviceManager_(std::move(serviceManager)),
      resourceUploadQueue_(platform::OperationQueue::create("KARUploadManager.resourceUpload")) {}

std::shared_ptr<KARUploadManager> KARUploadManager::initWithServiceManager(
    std::shared_ptr<KARServiceManager> serviceManager) {
  return std::make_shared<KARUploadManager>(std::move(serviceManager));
}

// ---- 1. Start

void KARUploadManager::processUploadTask(const TaskRef& task, std::uint64_t orderBy, ErrorCallback progress,
                                         ErrorCallback completion) {
  // A step already under way when the user cancels still finishes; its
  // error must not reach a caller that has moved on.
  ErrorCallback finish = [task, completion = std::move(completion)](platform::ErrorRef error) {
    if (!task->canceled() && completion) completion(std::move(error));
  };
  auto self = shared_from_this();
  if (!task->project()) {
    createProjectForTask(task, [self, task, orderBy, progress, finish](ProjectRef, platform::ErrorRef error) {
      self->createCollectionAndUploadArtboards(error, task, orderBy, progress, finish);
    });
  } else if (!task->collection()) {
    createCollectionAndUploadArtboards(nullptr, task, orderBy, std::move(progress), std::move(finish));
  } else {
    handleIterations(task, orderBy, std::move(progress), std::move(finish));
  }
}

void KARUploadManager::createProjectForTask(const TaskRef& task, KARServiceManager::ProjectCompletion completion) {
  serviceManager_->createProjectWithName(task->projectDisplayName(),
                                         [task, completion = std::move(completion)](ProjectRef project,
                                                                                    platform::ErrorRef error) {
                                           if (!error) task->setProject(project);
                                           if (completion) completion(std::move(project), std::move(error));
                                         });
}

// ---- 2. Collection

void KARUploadManager::createCollectionAndUploadArtboards(const platform::ErrorRef& error, const TaskRef& task,
                                                          std::uint64_t orderBy, ErrorCallback progress,
                                                          ErrorCallback completion) {
  if (error) {
    completion(error);
    return;
  }
  auto self = shared_from_this();
  createCollectionForTask(task, [self, task, orderBy, progress, completion](FileRef, platform::ErrorRef error) {
    if (error) {
      completion(std::move(error));
      return;
    }
    self->handleIterations(task, orderBy, progress, completion);
  });
}

void KARUploadManager::createCollectionForTask(const TaskRef& task, FileCallback completion) {
  serviceManager_->createCollectionWithName(
      task->collectionDisplayName(), task->project(),
      [task, completion = std::move(completion)](FileRef collection, platform::ErrorRef error) {
        if (!error) task->setCollection(collection);
        if (completion) completion(std::move(collection), std::move(error));
      });
}

// ---- 3. Decision

void KARUploadManager::handleIterations(const TaskRef& task, std::uint64_t orderBy, ErrorCallback progress,
                                        ErrorCallback completion) {
  auto self = shared_from_this();
  serviceManager_->latestIterationInCollection(
      task->collection(), task->project(),
      [self, task, orderBy, progress, completion](FileRef latest, bool hasChildren, platform::ErrorRef error) {
        if (error) {
          completion(std::move(error));
        } else if (latest || !hasChildren) {
          if (task->requiresNewIteration()) {
            self->handleIterationCreation(task, latest, orderBy, progress, completion);
          } else {
            self->handleIterationUpdate(task, latest, orderBy, progress, completion);
          }
        } else {
          self->upgradeNonIteratedCollection(task, orderBy, progress, completion);
        }
      });
}

// ---- 4. Creation

void KARUploadManager::handleIterationCreation(const TaskRef& task, const FileRef& latestIteration,
                                               std::uint64_t orderBy, ErrorCallback progress,
                                               ErrorCallback completion) {
  auto self = shared_from_this();
  ErrorCallback next = [self, task, orderBy, progress, completion](platform::ErrorRef error) {
    self->iterationCreationCompletionHandler(task, error, orderBy, progress, completion);
  };
  if (latestIteration) {
    versionIteration(latestIteration, task, std::move(next));
  } else {
    createFirstIteration(task, std::move(next));
  }
}

namespace {

// Stores a newly made iteration on the task; it holds no earlier files.
KARServiceManager::FileCompletion storeIteration(const std::shared_ptr<KARUploadTask>& task,
                                                 KARUploadManager::ErrorCallback completion) {
  return [task, completion = std::move(completion)](KARServiceManager::FileRef iteration, platform::ErrorRef error) {
    if (!error) {
      task->setIteration(std::move(iteration));
      task->setIterationHoldsEarlierFiles(false);
    }
    completion(std::move(error));
  };
}

}  // namespace

void KARUploadManager::versionIteration(const FileRef& latestIteration, const TaskRef& task,
                                        ErrorCallback completion) {
  serviceManager_->versionFile(latestIteration, storeIteration(task, std::move(completion)));
}

void KARUploadManager::createFirstIteration(const TaskRef& task, ErrorCallback completion) {
  serviceManager_->createIteration(task->collection(), task->project(), storeIteration(task, std::move(completion)));
}

void KARUploadManager::iterationCreationCompletionHandler(const TaskRef& task, const platform::ErrorRef& error,
                                                          std::uint64_t orderBy, ErrorCallback progress,
                                                          ErrorCallback completion) {
  if (error) {
    completion(error);
    return;
  }
  uploadAllArtboardsToIterationAndPublish(task, orderBy, std::move(progress), std::move(completion));
}

void KARUploadManager::uploadAllArtboardsToIterationAndPublish(const TaskRef& task, std::uint64_t orderBy,
                                                               ErrorCallback progress, ErrorCallback completion) {
  auto self = shared_from_this();
  uploadAllArtboardsForTask(task, orderBy, std::move(progress), [self, task, completion](platform::ErrorRef error) {
    if (error) {
      completion(std::move(error));
      return;
    }
    // Published once every file has finished, whether or not each succeeded.
    self->serviceManager_->publishIteration(task->iteration(), task->iterationDescription(),
                                            [completion](FileRef, platform::ErrorRef error) { completion(std::move(error)); });
  });
}

void KARUploadManager::uploadAllArtboardsForTask(const TaskRef& task, std::uint64_t orderBy, ErrorCallback progress,
                                                 ErrorCallback completion) {
  uploadArtboardsForTask(task->artboardsToUpload(), task, orderBy, std::move(progress), std::move(completion));
}

// ---- 5. Update

void KARUploadManager::handleIterationUpdate(const TaskRef& task, const FileRef& latestIteration,
                                             std::uint64_t orderBy, ErrorCallback progress,
                                             ErrorCallback completion) {
  task->setIteration(latestIteration);
  handleArtboardsInExistingIterations(task, orderBy, std::move(progress), std::move(completion));
}

void KARUploadManager::handleArtboardsInExistingIterations(const TaskRef& task, std::uint64_t orderBy,
                                                           ErrorCallback progress, ErrorCallback completion) {
  auto self = shared_from_this();
  serviceManager_->listFilesInResource(
      task->iteration(), task->project(),
      [self, task, orderBy, progress, completion](std::optional<Files> files, platform::ErrorRef error) {
        if (error) {
          completion(std::move(error));
          return;
        }
        const Files listed = files.value_or(Files{});
        Artboards added;
        Artboards replaced;
        for (const auto& artboard : task->artboardsToUpload()) {
          (self->artboardRequiresNewFile(artboard, listed) ? added : replaced).push_back(artboard);
        }
        self->uploadArtboardsForTask(
            added, task, orderBy, progress, [self, task, replaced, progress, completion](platform::ErrorRef error) {
              if (error) {
                completion(std::move(error));
              } else if (!replaced.empty()) {
                self->replaceArtboardsAsync(replaced, task, progress, completion);
              } else {
                completion(nullptr);
              }
            });
      });
}

// ---- 7. Matching

namespace {

// Length of the UTF-8 sequence that starts with this byte (1 for stray bytes).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// A "like" comparison: the whole text must match; "*" stands for any run of
// characters, "?" for one character; case-sensitive.
bool likeMatches(std::string_view text, std::string_view pattern) {
  std::size_t t = 0, p = 0;
  std::size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      t += sequenceLength(static_cast<unsigned char>(text[t]));
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      starT += sequenceLength(static_cast<unsigned char>(text[starT]));
      t = starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size() && t == text.size();
}

}  // namespace

bool KARUploadManager::artboardRequiresNewFile(const ArtboardRef& artboard, const Files& files) {
  FileRef match;
  for (const auto& file : files) {
    const auto sourceId = file ? file->sourceId() : std::nullopt;
    if (sourceId && likeMatches(*sourceId, artboard->artboardID())) {
      match = file;
      break;
    }
  }
  artboard->setReplacementFile(match);
  return !match;
}

// ---- 6. Upgrade

void KARUploadManager::upgradeNonIteratedCollection(const TaskRef& task, std::uint64_t orderBy,
                                                    ErrorCallback progress, ErrorCallback completion) {
  auto self = shared_from_this();
  serviceManager_->listFilesInResource(
      task->collection(), task->project(),
      [self, task, orderBy, progress, completion](std::optional<Files> files, platform::ErrorRef error) {
        if (error) {
          completion(std::move(error));
          return;
        }
        self->createFirstIteration(task, [self, task, orderBy, progress, completion,
                                          files = files.value_or(Files{})](platform::ErrorRef error) {
          if (error) {
            completion(std::move(error));
            return;
          }
          // From here on the iteration holds the collection's earlier files.
          task->setIterationHoldsEarlierFiles(true);
          self->updateParentsOfFilesAsync(files, task->iteration(),
                                          [self, task, orderBy, progress, completion](platform::ErrorRef) {
                                            self->publishUpgradedIterationAndUploadArtboards(task, orderBy, progress,
                                                                                             completion);
                                          });
        });
      });
}

void KARUploadManager::updateParentsOfFilesAsync(const Files& files, const FileRef& newParent,
                                                 ErrorCallback completion) {
  if (files.empty()) {
    completion(nullptr);
    return;
  }
  // Changed on the main thread only (every answer arrives there).
  auto remaining = std::make_shared<std::int32_t>(static_cast<std::int32_t>(files.size()));
  for (const auto& file : files) {
    resourceUploadQueue_->addOperation([serviceManager = serviceManager_, file, newParent, remaining, completion] {
      serviceManager->updateParentOfFile(file, newParent, [remaining, completion](platform::ErrorRef) {
        if (--*remaining <= 0) completion(nullptr);
      });
    });
  }
}

void KARUploadManager::publishUpgradedIterationAndUploadArtboards(const TaskRef& task, std::uint64_t orderBy,
                                                                  ErrorCallback progress, ErrorCallback completion) {
  auto self = shared_from_this();
  serviceManager_->publishIteration(
      task->iteration(), task->iterationDescription(),
      [self, task, orderBy, progress, completion](FileRef, platform::ErrorRef error) {
        if (error) {
          completion(std::move(error));
          return;
        }
        self->handleIterations(task, orderBy, progress, completion);
      });
}

// ---- 9. Cancel

void KARUploadManager::cancelUploadTask(const TaskRef& task) {
  task->setCanceled(true);
  if (task->requiresNewProject()) {
    if (task->project()) serviceManager_->deleteProject(task->project(), nullptr);
  } else if (task->requiresNewCollection()) {
    if (task->collection()) serviceManager_->deleteFile(task->collection(), nullptr);
  } else if (task->requiresNewIteration()) {
    // An iteration that an upgrade filled with the collection's earlier
    // files stays: deleting it could take those files with it.
    if (task->iteration() && !task->iterationHoldsEarlierFiles()) {
      serviceManager_->deleteFile(task->iteration(), nullptr);
    }
  }
  for (const auto& file : task->createdFiles()) serviceManager_->deleteFile(file, nullptr);
}
