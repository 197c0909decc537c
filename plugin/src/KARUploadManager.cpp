// The upload workflow: what a run makes, where it uploads, in which order of
// steps, and what a cancel removes.
#include "plugin/KARUploadManager.h"

#include <utility>

KARUploadManager::KARUploadManager(std::shared_ptr<KARServiceManager> serviceManager)
    : serviceManager_(std::move(serviceManager)),
      resourceUploadQueue_(platform::OperationQueue::create("KARUploadManager.resourceUpload")) {}

std::shared_ptr<KARUploadManager> KARUploadManager::initWithServiceManager(
    std::shared_ptr<KARServiceManager> serviceManager) {
  return std::make_shared<KARUploadManager>(std::move(serviceManager));
}

namespace {

// An unpublished iteration that a run of this task made, and that holds
// only files of the task: a retry finishes it instead of making another.
bool holdsUnfinishedIteration(const KARUploadTask& task) {
  return task.iteration() && task.iterationCreatedByTask() && !task.iterationPublished() &&
         !task.iterationHoldsEarlierFiles();
}

}  // namespace

// ---- 1. Start

void KARUploadManager::processUploadTask(const TaskRef& task, std::uint64_t orderBy, ErrorCallback progress,
                                         ErrorCallback completion) {
  // Every step stops once the task is cancelled; this catches an error that
  // was already on its way.
  ErrorCallback finish = [task, completion = std::move(completion)](platform::ErrorRef error) {
    if (!task->canceled() && completion) completion(std::move(error));
  };
  task->setUpgradedInRun(false);
  auto self = shared_from_this();
  if (!task->project()) {
    createProjectForTask(task, [self, task, orderBy, progress, finish](ProjectRef, platform::ErrorRef error) {
      self->createCollectionAndUploadArtboards(error, task, orderBy, progress, finish);
    });
  } else if (!task->collection()) {
    createCollectionAndUploadArtboards(nullptr, task, orderBy, std::move(progress), std::move(finish));
  } else if (holdsUnfinishedIteration(*task)) {
    completeUnpublishedIteration(task, orderBy, std::move(progress), std::move(finish));
  } else {
    handleIterations(task, orderBy, std::move(progress), std::move(finish));
  }
}

void KARUploadManager::createProjectForTask(const TaskRef& task, KARServiceManager::ProjectCompletion completion) {
  auto self = shared_from_this();
  serviceManager_->createProjectWithName(
      task->projectDisplayName(), task->projectCreate(),
      tracked<ProjectRef, platform::ErrorRef>(
          task, [self, task, completion = std::move(completion)](ProjectRef project, platform::ErrorRef error) {
            if (task->canceled()) {
              if (!error) self->discardProject(task, project);
              return;
            }
            if (!error) {
              task->setProject(project);
              // A project the task has just made holds no collection yet.
              if (!task->collectionCreate()->namesBefore) task->collectionCreate()->namesBefore.emplace();
            }
            if (completion) completion(std::move(project), std::move(error));
          }));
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
  auto self = shared_from_this();
  serviceManager_->createCollectionWithName(
      task->collectionDisplayName(), task->project(), task->collectionCreate(),
      tracked<FileRef, platform::ErrorRef>(
          task, [self, task, completion = std::move(completion)](FileRef collection, platform::ErrorRef error) {
            if (task->canceled()) {
              if (!error) self->discardFile(task, collection);
              return;
            }
            if (!error) task->setCollection(collection);
            if (completion) completion(std::move(collection), std::move(error));
          }));
}

// ---- 3. Decision

void KARUploadManager::handleIterations(const TaskRef& task, std::uint64_t orderBy, ErrorCallback progress,
                                        ErrorCallback completion) {
  auto self = shared_from_this();
  serviceManager_->latestIterationInCollection(
      task->collection(), task->project(),
      tracked<FileRef, bool, platform::ErrorRef>(
          task, [self, task, orderBy, progress, completion](FileRef latest, bool hasChildren, platform::ErrorRef error) {
            if (task->canceled()) return;
            if (error) {
              completion(std::move(error));
              return;
            }
            // Once upgraded, the run goes on with the iteration it published,
            // whatever the service lists first, so the upgrade never repeats.
            if (!latest && hasChildren && task->upgradedInRun()) latest = task->iteration();
            if (!latest && hasChildren) {
              self->upgradeNonIteratedCollection(task, orderBy, progress, completion);
            } else if (task->requiresNewIteration() || !latest) {
              // An update of a collection without iterations makes its first one.
              self->handleIterationCreation(task, latest, orderBy, progress, completion);
            } else {
              self->handleIterationUpdate(task, latest, orderBy, progress, completion);
            }
          }));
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

// Stores a newly made iteration on the task: the task's own, not yet
// published, holding no earlier files.
void storeIteration(KARUploadTask& task, KARServiceManager::FileRef iteration) {
  task.setIteration(std::move(iteration));
  task.setIterationHoldsEarlierFiles(false);
  task.setIterationCreatedByTask(true);
  task.setIterationPublished(false);
}

}  // namespace

void KARUploadManager::versionIteration(const FileRef& latestIteration, const TaskRef& task,
                                        ErrorCallback completion) {
  auto self = shared_from_this();
  serviceManager_->versionFile(
      latestIteration, tracked<FileRef, platform::ErrorRef>(
                           task, [self, task, completion = std::move(completion)](FileRef iteration,
                                                                                  platform::ErrorRef error) {
                             if (task->canceled()) {
                               if (!error) self->discardFile(task, iteration);
                               return;
                             }
                             if (!error) storeIteration(*task, std::move(iteration));
                             completion(std::move(error));
                           }));
}

void KARUploadManager::createFirstIteration(const TaskRef& task, ErrorCallback completion) {
  auto self = shared_from_this();
  serviceManager_->createIteration(
      task->collection(), task->project(),
      tracked<FileRef, platform::ErrorRef>(
          task, [self, task, completion = std::move(completion)](FileRef iteration, platform::ErrorRef error) {
            if (task->canceled()) {
              if (!error) self->discardFile(task, iteration);
              return;
            }
            if (!error) storeIteration(*task, std::move(iteration));
            completion(std::move(error));
          }));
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

void KARUploadManager::publishAndEnd(const TaskRef& task, ErrorCallback completion) {
  serviceManager_->publishIteration(
      task->iteration(), task->iterationDescription(),
      tracked<FileRef, platform::ErrorRef>(task, [task, completion = std::move(completion)](FileRef, platform::ErrorRef error) {
        if (task->canceled()) return;
        if (!error) task->setIterationPublished(true);
        completion(std::move(error));
      }));
}

void KARUploadManager::uploadAllArtboardsToIterationAndPublish(const TaskRef& task, std::uint64_t orderBy,
                                                               ErrorCallback progress, ErrorCallback completion) {
  auto self = shared_from_this();
  uploadAllArtboardsForTask(task, orderBy, std::move(progress), [self, task, completion](platform::ErrorRef error) {
    // An iteration with files missing is never published; a retry fills it.
    if (error) {
      completion(std::move(error));
      return;
    }
    self->publishAndEnd(task, completion);
  });
}

void KARUploadManager::uploadAllArtboardsForTask(const TaskRef& task, std::uint64_t orderBy, ErrorCallback progress,
                                                 ErrorCallback completion) {
  uploadArtboardsForTask(task->artboardsToUpload(), task, orderBy, std::move(progress), std::move(completion));
}

void KARUploadManager::completeUnpublishedIteration(const TaskRef& task, std::uint64_t orderBy, ErrorCallback progress,
                                                    ErrorCallback completion) {
  auto self = shared_from_this();
  listFolder(task, task->iteration(), completion, [self, task, orderBy, progress, completion](const Files& listed) {
    const Artboards sorted = sortArtboards(task->artboardsToUpload(), orderBy);
    Artboards missing;
    std::vector<std::int64_t> ranks;
    for (std::size_t index = 0; index < sorted.size(); ++index) {
      if (self->artboardRequiresNewFile(sorted[index], listed)) {
        missing.push_back(sorted[index]);
        ranks.push_back(static_cast<std::int64_t>(index) + 1);
      } else if (progress) {
        progress(nullptr);  // stored by the run that failed
      }
      sorted[index]->setReplacementFile(nullptr);
    }
    self->runBatch(
        missing, task, false,
        [self, task, ranks](const ArtboardRef& artboard, std::size_t index, FileCallback done) {
          self->uploadArtboard(artboard, task, ranks[index], std::move(done));
        },
        progress, [self, task, completion](platform::ErrorRef error) {
          if (error) {
            completion(std::move(error));
            return;
          }
          self->publishAndEnd(task, completion);
        });
  });
}

void KARUploadManager::listFolder(const TaskRef& task, const FileRef& folder, const ErrorCallback& completion,
                                  std::function<void(const Files&)> next) {
  serviceManager_->listFilesInResource(
      folder, task->project(),
      tracked<std::optional<Files>, platform::ErrorRef>(
          task, [task, completion, next = std::move(next)](std::optional<Files> files, platform::ErrorRef error) {
            if (task->canceled()) return;
            if (error) {
              completion(std::move(error));
              return;
            }
            next(files.value_or(Files{}));
          }));
}

// ---- 5. Update

void KARUploadManager::handleIterationUpdate(const TaskRef& task, const FileRef& latestIteration,
                                             std::uint64_t orderBy, ErrorCallback progress,
                                             ErrorCallback completion) {
  const bool same = latestIteration && task->iteration() && latestIteration->name() == task->iteration()->name();
  if (!same) {
    task->setIteration(latestIteration);
    task->setIterationCreatedByTask(false);
    task->setIterationHoldsEarlierFiles(false);
  }
  handleArtboardsInExistingIterations(task, orderBy, std::move(progress), std::move(completion));
}

void KARUploadManager::handleArtboardsInExistingIterations(const TaskRef& task, std::uint64_t orderBy,
                                                           ErrorCallback progress, ErrorCallback completion) {
  auto self = shared_from_this();
  listFolder(task, task->iteration(), completion, [self, task, orderBy, progress, completion](const Files& listed) {
    Artboards added;
    Artboards replaced;
    for (const auto& artboard : task->artboardsToUpload()) {
      (self->artboardRequiresNewFile(artboard, listed) ? added : replaced).push_back(artboard);
    }
    self->uploadArtboardsForTask(
        added, task, orderBy, progress, [self, task, replaced, progress, completion](platform::ErrorRef error) {
          if (error) {
            // The replacements were never sent: each is counted as not stored.
            reportNotSent(progress, replaced.size());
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

bool KARUploadManager::artboardRequiresNewFile(const ArtboardRef& artboard, const Files& files) {
  FileRef match;
  for (const auto& file : files) {
    if (file && file->sourceId() == artboard->artboardID()) {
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
  task->setUpgradedInRun(true);
  auto self = shared_from_this();
  listFolder(task, task->collection(), completion, [self, task, orderBy, progress, completion](const Files& files) {
    self->createFirstIteration(task, [self, task, orderBy, progress, completion, files](platform::ErrorRef error) {
      if (error) {
        completion(std::move(error));
        return;
      }
      // From here on the iteration holds the collection's earlier files.
      task->setIterationHoldsEarlierFiles(true);
      auto publish = [self, task, orderBy, progress, completion](platform::ErrorRef) {
        if (task->canceled()) return;
        self->publishUpgradedIterationAndUploadArtboards(task, orderBy, progress, completion);
      };
      self->updateParentsOfFilesAsync(files, task->iteration(), std::move(publish));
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
  publishAndEnd(task, [self, task, orderBy, progress, completion](platform::ErrorRef error) {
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
  // However slow the storage, the deletes below wait only for the API calls
  // on their way: the stopped files answer in a later turn, as not stored.
  task->storageTransfers()->stopAll();
  auto self = shared_from_this();
  if (task->requiresNewProject()) {
    if (const auto project = task->project()) {
      discardContainer(task, [self, task, project] { self->discardProject(task, project); });
    }
  } else if (task->requiresNewCollection()) {
    if (const auto collection = task->collection()) {
      discardContainer(task, [self, task, collection] { self->discardFile(task, collection); });
    }
  } else if (task->iteration() && task->iterationCreatedByTask() && !task->iterationHoldsEarlierFiles()) {
    // An iteration that an upgrade filled with the collection's earlier
    // files stays: deleting it could take those files with it.
    const auto iteration = task->iteration();
    discardContainer(task, [self, task, iteration] { self->discardFile(task, iteration); });
  }
  for (const auto& file : task->createdFiles()) discardFile(task, file);
  canceledTasks_.push_back(task);
}

void KARUploadManager::discardContainer(const TaskRef& task, std::function<void()> deleteIt) {
  if (task->filesInFlight() <= 0) {
    deleteIt();
    return;
  }
  // Counted as a call in flight, so a host waits for it too.
  task->beginCall();
  heldBackDeletes_.emplace_back(task, [task, deleteIt = std::move(deleteIt)] {
    deleteIt();
    task->endCall();
  });
}

void KARUploadManager::fileArrived(const TaskRef& task) {
  if (task->endFile() > 0 || !task->canceled()) return;
  std::vector<std::function<void()>> due;
  std::erase_if(heldBackDeletes_, [&](auto& entry) {
    const auto held = entry.first.lock();
    if (held && held != task) return false;
    if (held) due.push_back(std::move(entry.second));
    return true;
  });
  for (auto& deleteIt : due) deleteIt();
}

bool KARUploadManager::hasUnsettledCancels() {
  std::erase_if(canceledTasks_, [](const std::weak_ptr<KARUploadTask>& weak) {
    const auto task = weak.lock();
    return !task || task->callsInFlight() <= 0;
  });
  return !canceledTasks_.empty();
}

void KARUploadManager::discardProject(const TaskRef& task, const ProjectRef& project) {
  serviceManager_->deleteProject(project, tracked<platform::ErrorRef>(task, nullptr));
}

void KARUploadManager::discardFile(const TaskRef& task, const FileRef& file) {
  serviceManager_->deleteFile(file, tracked<platform::ErrorRef>(task, nullptr));
}
