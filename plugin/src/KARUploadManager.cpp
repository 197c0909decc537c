// The upload workflow: what a run makes, where it uploads, in which order of
// steps, and what a cancel removes.
#include "plugin/KARUploadManager.h"

#include <utility>

// Runs an upload as a chain of asynchronous service calls: make the project and the collection if
// the task lacks them, find or make an iteration, send the artboards and publish where the
// iteration is new. The task carries the state between steps and across retries, so a step stores
// its result there before it calls the next one, and a later run skips what is already stored. A
// step that makes something checks for a cancel before it stores the result, and deletes what came
// too late. A cancel sets the flag first, then deletes what the task holds, but puts off deleting
// a container while files are still in flight.
KARUploadManager::KARUploadManager(std::shared_ptr<KARServiceManager> serviceManager)
    : serviceManager_(std::move(serviceManager)),
      resourceUploadQueue_(platform::OperationQueue::create("KARUploadManager.resourceUpload")) {}

std::shared_ptr<KARUploadManager> KARUploadManager::initWithServiceManager(
    std::shared_ptr<KARServiceManager> serviceManager) {
  // The steps call shared_from_this() to keep the manager alive until the service answers, which
  // needs an object owned by a shared_ptr, as made here.
  return std::make_shared<KARUploadManager>(std::move(serviceManager));
}

namespace {

// An unpublished iteration that a run of this task made, and that holds
// only files of the task: a retry finishes it instead of making another.
bool holdsUnfinishedIteration(const KARUploadTask& task) {
  // If one of these conditions fails, the next run asks the service for the latest iteration
  // instead. An upgrade that moved files but failed to publish is such a case: its iteration holds
  // earlier files, so it is not taken up as a plain unfinished one.
  return task.iteration() && task.iterationCreatedByTask() && !task.iterationPublished() &&
         !task.iterationHoldsEarlierFiles();
}

}  // namespace

// ---- 1. Start

void KARUploadManager::processUploadTask(const TaskRef& task, std::uint64_t orderBy, ErrorCallback progress,
                                         ErrorCallback completion) {
  // Every step stops once the task is cancelled; this catches an error that
  // was already on its way.
  ErrorCallback end = [task, completion = std::move(completion)](platform::ErrorRef error) {
    if (!task->canceled() && completion) completion(std::move(error));
  };
  auto run = std::make_shared<const Run>(Run{task, orderBy, std::move(progress), std::move(end)});
  task->setUpgradedInRun(false);
  if (!task->project()) {
    createProjectForTask(run, [self = shared_from_this(), run](platform::ErrorRef error) {
      if (error) {
        run->end(std::move(error));
        return;
      }
      self->createCollectionAndUploadArtboards(run);
    });
  } else if (!task->collection()) {
    createCollectionAndUploadArtboards(run);
  } else if (holdsUnfinishedIteration(*task)) {
    completeUnpublishedIteration(run);
  } else {
    handleIterations(run);
  }
}

void KARUploadManager::createProjectForTask(const RunRef& run, ErrorCallback next) {
  const TaskRef& task = run->task;
  serviceManager_->createProjectWithName(
      task->projectDisplayName(), task->projectCreate(),
      keptUnlessCancelled<BNXCobrinLumora_Project>(
          task,
          [task](const ProjectRef& project) {
            task->setProject(project);
            // A project the task has just made holds no collection yet.
            if (!task->collectionCreate()->namesBefore) task->collectionCreate()->namesBefore.emplace();
          },
          std::move(next)));
}

// ---- 2. Collection

void KARUploadManager::createCollectionAndUploadArtboards(const RunRef& run) {
  createCollectionForTask(run, [self = shared_from_this(), run](platform::ErrorRef error) {
    if (error) {
      run->end(std::move(error));
      return;
    }
    self->handleIterations(run);
  });
}

void KARUploadManager::createCollectionForTask(const RunRef& run, ErrorCallback next) {
  const TaskRef& task = run->task;
  serviceManager_->createCollectionWithName(
      task->collectionDisplayName(), task->project(), task->collectionCreate(),
      keptUnlessCancelled<BNXCobrinLumora_File>(
          task, [task](const FileRef& collection) { task->setCollection(collection); }, std::move(next)));
}

// ---- 3. Decision

void KARUploadManager::handleIterations(const RunRef& run) {
  const TaskRef& task = run->task;
  serviceManager_->latestIterationInCollection(
      task->collection(), task->project(),
      tracked<FileRef, bool, platform::ErrorRef>(
          task, [self = shared_from_this(), run](FileRef latest, bool hasChildren, platform::ErrorRef error) {
            const TaskRef& task = run->task;
            if (task->canceled()) return;
            if (error) {
              run->end(std::move(error));
              return;
            }
            // Once upgraded, the run goes on with the iteration it published,
            // whatever the service lists first, so the upgrade never repeats.
            if (!latest && hasChildren && task->upgradedInRun()) latest = task->iteration();
            if (!latest && hasChildren) {
              self->upgradeNonIteratedCollection(run);
            } else if (task->requiresNewIteration() || !latest) {
              // An update of a collection without iterations makes its first one.
              self->handleIterationCreation(run, latest);
            } else {
              self->handleIterationUpdate(run, latest);
            }
          }));
}

// ---- 4. Creation

void KARUploadManager::handleIterationCreation(const RunRef& run, const FileRef& latestIteration) {
  ErrorCallback next = [self = shared_from_this(), run](platform::ErrorRef error) {
    if (error) {
      run->end(std::move(error));
      return;
    }
    self->uploadAllArtboardsToIterationAndPublish(run);
  };
  if (latestIteration) {
    versionIteration(run, latestIteration, std::move(next));
  } else {
    createFirstIteration(run, std::move(next));
  }
}

namespace {

// Stores a newly made iteration on the task: the task's own, not yet
// published, holding no earlier files.
void storeIteration(KARUploadTask& task, KARServiceManager::FileRef iteration) {
  // The flags describe the iteration, so all are set anew with it. Created by the task and not
  // published is what makes uploadArtboardsForTask number the files from 1, lets a retry finish
  // this iteration and lets a cancel delete it.
  task.setIteration(std::move(iteration));
  task.setIterationHoldsEarlierFiles(false);
  task.setIterationCreatedByTask(true);
  task.setIterationPublished(false);
}

}  // namespace

void KARUploadManager::versionIteration(const RunRef& run, const FileRef& latestIteration, ErrorCallback next) {
  const TaskRef& task = run->task;
  serviceManager_->versionFile(
      latestIteration, keptUnlessCancelled<BNXCobrinLumora_File>(
                           task, [task](const FileRef& iteration) { storeIteration(*task, iteration); }, std::move(next)));
}

void KARUploadManager::createFirstIteration(const RunRef& run, ErrorCallback next) {
  const TaskRef& task = run->task;
  serviceManager_->createIteration(
      task->collection(), task->project(),
      keptUnlessCancelled<BNXCobrinLumora_File>(
          task, [task](const FileRef& iteration) { storeIteration(*task, iteration); }, std::move(next)));
}

void KARUploadManager::publishTaskIteration(const RunRef& run, ErrorCallback next) {
  const TaskRef& task = run->task;
  serviceManager_->publishIteration(
      task->iteration(), task->iterationDescription(),
      tracked<FileRef, platform::ErrorRef>(task, [task, next = std::move(next)](FileRef, platform::ErrorRef error) {
        if (task->canceled()) return;
        if (!error) task->setIterationPublished(true);
        next(std::move(error));
      }));
}

void KARUploadManager::uploadAllArtboardsToIterationAndPublish(const RunRef& run) {
  uploadArtboardsForTask(run->task->artboardsToUpload(), run, [self = shared_from_this(), run](platform::ErrorRef error) {
    // An iteration with files missing is never published; a retry fills it.
    if (error) {
      run->end(std::move(error));
      return;
    }
    self->publishTaskIteration(run, run->end);
  });
}

void KARUploadManager::completeUnpublishedIteration(const RunRef& run) {
  listFolder(run, run->task->iteration(), [self = shared_from_this(), run](const Files& listed) {
    const Artboards sorted = sortArtboards(run->task->artboardsToUpload(), run->orderBy);
    Artboards missing;
    std::vector<std::int64_t> ranks;
    for (std::size_t index = 0; index < sorted.size(); ++index) {
      if (self->artboardRequiresNewFile(sorted[index], listed)) {
        missing.push_back(sorted[index]);
        ranks.push_back(static_cast<std::int64_t>(index) + 1);
      } else if (run->progress) {
        run->progress(nullptr);  // stored by the run that failed
      }
      sorted[index]->setReplacementFile(nullptr);
    }
    self->runBatch(
        missing, run, false,
        [self, task = run->task, ranks](const ArtboardRef& artboard, std::size_t index, FileCallback done) {
          self->uploadArtboard(artboard, task, ranks[index], std::move(done));
        },
        [self, run](platform::ErrorRef error) {
          if (error) {
            run->end(std::move(error));
            return;
          }
          self->publishTaskIteration(run, run->end);
        });
  });
}

void KARUploadManager::listFolder(const RunRef& run, const FileRef& folder, std::function<void(const Files&)> next) {
  serviceManager_->listFilesInResource(
      folder, run->task->project(),
      tracked<std::optional<Files>, platform::ErrorRef>(
          run->task, [run, next = std::move(next)](std::optional<Files> files, platform::ErrorRef error) {
            if (run->task->canceled()) return;
            if (error) {
              run->end(std::move(error));
              return;
            }
            next(files.value_or(Files{}));
          }));
}

// ---- 5. Update

void KARUploadManager::handleIterationUpdate(const RunRef& run, const FileRef& latestIteration) {
  const TaskRef& task = run->task;
  const bool same = latestIteration && task->iteration() && latestIteration->name() == task->iteration()->name();
  if (!same) {
    task->setIteration(latestIteration);
    task->setIterationCreatedByTask(false);
    task->setIterationHoldsEarlierFiles(false);
  }
  handleArtboardsInExistingIterations(run);
}

void KARUploadManager::handleArtboardsInExistingIterations(const RunRef& run) {
  listFolder(run, run->task->iteration(), [self = shared_from_this(), run](const Files& listed) {
    Artboards added;
    Artboards replaced;
    for (const auto& artboard : run->task->artboardsToUpload()) {
      (self->artboardRequiresNewFile(artboard, listed) ? added : replaced).push_back(artboard);
    }
    self->uploadArtboardsForTask(added, run, [self, run, replaced](platform::ErrorRef error) {
      if (error) {
        // The replacements were never sent: each is counted as not stored.
        reportNotSent(run->progress, replaced.size());
        run->end(std::move(error));
      } else if (!replaced.empty()) {
        self->replaceArtboardsAsync(replaced, run, run->end);
      } else {
        run->end(nullptr);
      }
    });
  });
}

// ---- 7. Matching

bool KARUploadManager::artboardRequiresNewFile(const ArtboardRef& artboard, const Files& files) {
  FileRef match;
  // The first file whose sourceId equals the artboard's ID wins; later duplicates are ignored and
  // null entries skipped.
  for (const auto& file : files) {
    if (file && file->sourceId() == artboard->artboardID()) {
      match = file;
      break;
    }
  }
  // Set even when there is no match, which clears a file left from an earlier run.
  // replaceArtboardsAsync reads the target from here, so this check must run before it.
  artboard->setReplacementFile(match);
  return !match;
}

// ---- 6. Upgrade

void KARUploadManager::upgradeNonIteratedCollection(const RunRef& run) {
  run->task->setUpgradedInRun(true);
  listFolder(run, run->task->collection(), [self = shared_from_this(), run](const Files& files) {
    self->createFirstIteration(run, [self, run, files](platform::ErrorRef error) {
      if (error) {
        run->end(std::move(error));
        return;
      }
      // From here on the iteration holds the collection's earlier files.
      run->task->setIterationHoldsEarlierFiles(true);
      self->updateParentsOfFilesAsync(files, run->task->iteration(), [self, run](platform::ErrorRef) {
        if (run->task->canceled()) return;
        self->publishUpgradedIterationAndUploadArtboards(run);
      });
    });
  });
}

void KARUploadManager::updateParentsOfFilesAsync(const Files& files, const FileRef& newParent,
                                                 ErrorCallback completion) {
  // Needed because the counter below is checked only when an answer arrives: with no files there
  // would be none, and completion would never run.
  if (files.empty()) {
    completion(nullptr);
    return;
  }
  // Changed on the main thread only (every answer arrives there).
  auto remaining = std::make_shared<std::int32_t>(static_cast<std::int32_t>(files.size()));
  for (const auto& file : files) {
    resourceUploadQueue_->addOperation([serviceManager = serviceManager_, file, newParent, remaining, completion] {
      serviceManager->updateParentOfFile(file, newParent, [remaining, completion](platform::ErrorRef) {
        // Answers may come in any order; the last one goes on. For three files the counter goes 2,
        // 1, 0, and completion runs once, at 0.
        if (--*remaining <= 0) completion(nullptr);
      });
    });
  }
}

void KARUploadManager::publishUpgradedIterationAndUploadArtboards(const RunRef& run) {
  publishTaskIteration(run, [self = shared_from_this(), run](platform::ErrorRef error) {
    if (error) {
      run->end(std::move(error));
      return;
    }
    self->handleIterations(run);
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
      discardContainer(task, [self, task, project] { self->discard(task, project); });
    }
  } else if (task->requiresNewCollection()) {
    if (const auto collection = task->collection()) {
      discardContainer(task, [self, task, collection] { self->discard(task, collection); });
    }
  } else if (task->iteration() && task->iterationCreatedByTask() && !task->iterationHoldsEarlierFiles()) {
    // An iteration that an upgrade filled with the collection's earlier
    // files stays: deleting it could take those files with it.
    const auto iteration = task->iteration();
    discardContainer(task, [self, task, iteration] { self->discard(task, iteration); });
  }
  for (const auto& file : task->createdFiles()) discard(task, file);
  canceledTasks_.push_back(task);
}

void KARUploadManager::discardContainer(const TaskRef& task, std::function<void()> deleteIt) {
  // While files are on their way, the delete is held back until fileArrived sees the last of them.
  if (task->filesInFlight() <= 0) {
    deleteIt();
    return;
  }
  // Counted as a call in flight, so a host waits for it too.
  task->beginCall();
  heldBackDeletes_.emplace_back(task, [task, deleteIt = std::move(deleteIt)] {
    // The delete is issued before endCall, so the task's count of calls cannot drop to zero while
    // the delete is still waiting to be sent.
    deleteIt();
    task->endCall();
  });
}

void KARUploadManager::fileArrived(const TaskRef& task) {
  // endFile comes first so that it runs for each file, cancelled or not. If three files are in
  // flight at the cancel, it gives 2, then 1, and only at 0 are the held back deletes released.
  if (task->endFile() > 0 || !task->canceled()) return;
  std::vector<std::function<void()>> due;
  std::erase_if(heldBackDeletes_, [&](auto& entry) {
    const auto held = entry.first.lock();
    // The list is shared by all tasks of this manager, so entries of other live tasks stay.
    if (held && held != task) return false;
    if (held) due.push_back(std::move(entry.second));
    return true;
  });
  // Run after the list has been cleaned, so a delete that leads to a change of heldBackDeletes_
  // does not disturb the loop over it.
  for (auto& deleteIt : due) deleteIt();
}

bool KARUploadManager::hasUnsettledCancels() {
  // The list is pruned on each query: a task that is gone or has no calls in flight counts as
  // settled, and what is left is still being cleaned up.
  std::erase_if(canceledTasks_, [](const std::weak_ptr<KARUploadTask>& weak) {
    const auto task = weak.lock();
    return !task || task->callsInFlight() <= 0;
  });
  return !canceledTasks_.empty();
}

void KARUploadManager::discard(const TaskRef& task, const ProjectRef& project) {
  serviceManager_->deleteProject(project, tracked<platform::ErrorRef>(task, nullptr));
}

void KARUploadManager::discard(const TaskRef& task, const FileRef& file) {
  serviceManager_->deleteFile(file, tracked<platform::ErrorRef>(task, nullptr));
}
