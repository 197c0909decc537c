/*
 * Holds the inputs of one upload and collects the files that come out of it. The constructor fixes
 * the inputs and derives from them whether a project or collection must be made first. Results
 * then arrive one at a time or as a whole list, each tagged as created or replaced, and are read
 * back as copies. One mutex guards that result list, so adding and reading may overlap on
 * different threads.
 */
#include "plugin/KARUploadTask.h"

// The two derived flags test the members, not the parameters: the parameters have been moved from
// by then, and a moved-from reference would no longer tell whether one was given. Members are
// initialised in declaration order, so project_ and collection_ must stay declared before the
// flags.
KARUploadTask::KARUploadTask(ProjectRef project, FileRef collection, bool requiresNewIteration,
                             std::string projectDisplayName, std::string collectionDisplayName,
                             bool uploadOnlySelectedArtboards, Artboards artboardsToUpload,
                             std::string iterationDescription)
    : project_(std::move(project)),
      collection_(std::move(collection)),
      projectDisplayName_(std::move(projectDisplayName)),
      collectionDisplayName_(std::move(collectionDisplayName)),
      uploadOnlySelectedArtboards_(uploadOnlySelectedArtboards),
      artboardsToUpload_(std::move(artboardsToUpload)),
      iterationDescription_(std::move(iterationDescription)),
      requiresNewCollection_(!collection_),
      requiresNewIteration_(requiresNewIteration),
      requiresNewProject_(!project_) {}

std::shared_ptr<KARUploadTask> KARUploadTask::initWithProject(ProjectRef project, FileRef collection,
                                                              bool requiresNewIteration,
                                                              std::string projectDisplayName,
                                                              std::string collectionDisplayName,
                                                              bool uploadOnlySelectedArtboards,
                                                              Artboards artboardsToUpload,
                                                              std::string iterationDescription) {
  return std::make_shared<KARUploadTask>(std::move(project), std::move(collection), requiresNewIteration,
                                         std::move(projectDisplayName), std::move(collectionDisplayName),
                                         uploadOnlySelectedArtboards, std::move(artboardsToUpload),
                                         std::move(iterationDescription));
}

// Returns a snapshot in the order of adding, created and replaced files alike; files added later
// do not appear in it.
KARUploadTask::Files KARUploadTask::uploadedFiles() const {
  std::lock_guard hold(uploadedMutex_);
  Files files;
  files.reserve(uploaded_.size());
  for (const auto& entry : uploaded_) files.push_back(entry.file);
  return files;
}

// Replaces the whole list and tags every entry as created, so earlier replaced marks are lost. The
// entries are built before locking, which keeps the locked part to one assignment.
void KARUploadTask::setUploadedFiles(Files files) {
  std::vector<UploadedFile> entries;
  entries.reserve(files.size());
  for (auto& file : files) entries.push_back({std::move(file), true});
  std::lock_guard hold(uploadedMutex_);
  uploaded_ = std::move(entries);
}

void KARUploadTask::addUploadedFile(FileRef file) { appendUploadedFile(std::move(file), true); }

void KARUploadTask::addReplacedFile(FileRef file) { appendUploadedFile(std::move(file), false); }

void KARUploadTask::appendUploadedFile(FileRef file, bool created) {
  if (!file) return;  // a failed file brings no record
  std::lock_guard hold(uploadedMutex_);
  uploaded_.push_back({std::move(file), created});
}

// After addUploadedFile(A) and addReplacedFile(B), this gives only A, while uploadedFiles gives A
// and B.
KARUploadTask::Files KARUploadTask::createdFiles() const {
  std::lock_guard hold(uploadedMutex_);
  Files files;
  for (const auto& entry : uploaded_) {
    if (entry.created) files.push_back(entry.file);
  }
  return files;
}
