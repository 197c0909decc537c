// The façade's file upload chain: start upload, storage POST, file record.
#include <algorithm>
#include <cctype>
#include <utility>

#include "CobrinLumora/BNXCobrinLumoraQuery.h"
#include "KARMainQueue.h"
#include "platform/foundation/files.h"
#include "platform/foundation/base64.h"
#include "plugin/KARServiceManager.h"
#include "plugin/KARStoragePOST.h"
#include "rest_client/BNXServiceExecutionParameters.h"

namespace {

// Makes the error for an upload that was handed no file URL. It is built apart from the chain
// because that case ends before any query exists.
platform::ErrorRef noFileURLError() { return platform::Error::make(KARErrorDomain, KARErrorNoFileURL, {}); }

// Tells whether a file still holds the bytes it held (none: unreadable).
std::optional<std::size_t> contentFingerprint(const platform::URL& fileURL) {
  auto bytes = platform::files::readFile(fileURL.filePath());
  if (!bytes) return std::nullopt;
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The size is mixed in beside the hash of the bytes. std::hash promises equal results only
  // within one run of the program, so a fingerprint may be compared with others of the same run
  // but must not be written to disk.
  return std::hash<std::string_view>{}(view) ^ (bytes->size() * 0x9E3779B97F4A7C15ull);
}

// Names an upload by its parent and source identifier. The line break keeps the pairs "ab" + "c"
// and "a" + "bc" apart. A missing parent and a parent with an empty name give the same key.
std::string storedContentKey(const std::optional<std::string>& parentName, const std::string& sourceID) {
  return parentName.value_or("") + "\n" + sourceID;
}

}  // namespace

// Cuts the name before the first "/files": "projects/p1/files/f2" gives "projects/p1". A name
// without that part, such as "projects/p1", gives none, and uploadFile answers none with
// KARErrorNoProjectName.
std::optional<std::string> KARServiceManager::projectNameFromCollectionName(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const auto at = name->find("/files");
  if (at == std::string::npos) return std::nullopt;
  return name->substr(0, at);
}

// Keeps a missing text missing instead of turning it into an empty one, so a record can tell
// absent metadata from metadata that is an empty text.
std::optional<std::string> KARServiceManager::base64EncodeString(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return platform::base64Encode(std::string_view(*text));
}

// Looks the extension up in a small table after lowering its case, so "Photo.PNG" gives
// "image/png". An extension outside the table gives none, and the caller has to choose a type
// itself.
std::optional<std::string> KARServiceManager::MIMETypeFromFileURL(const platform::URL& fileURL) {
  std::string extension = fileURL.pathExtension();
  // The character goes in as unsigned because std::tolower is undefined for negative values, which
  // a plain char can hold for bytes above 127.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::pair<const char*, const char*> kTypes[] = {
      {"png", "image/png"},  {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"pdf", "application/pdf"}, {"svg", "image/svg+xml"}, {"json", "application/json"}, {"txt", "text/plain"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (extension == ext) return std::string(type);
  }
  return std::nullopt;
}

std::optional<std::string> KARFileUpload::projectName() const {
  auto project = KARServiceManager::projectNameFromCollectionName(parentName);
  if (!project && replacedFile) project = KARServiceManager::projectNameFromCollectionName(replacedFile->name());
  return project;
}

void KARServiceManager::uploadFile(KARFileUpload upload, FileCompletion completion) {
  auto done = onMainQueueNotingFailure(completion);
  if (!upload.fileURL) {
    if (done) done(nullptr, noFileURLError());
    return;
  }
  if (upload.transfers && upload.transfers->stopped()) {
    if (done) done(nullptr, KARTransferStoppedError());
    return;
  }
  const auto projectName = upload.projectName();
  if (!projectName) {
    // Without a project there is nowhere to start the upload.
    if (done) {
      done(nullptr, platform::Error::withDescription(KARErrorDomain, KARErrorNoProjectName,
                                                     "The parent folder names no project."));
    }
    return;
  }
  if (!upload.replacedFile) {
    if (auto stored = takeStoredContent(storedContentKey(upload.parentName, upload.sourceID), *upload.fileURL)) {
      createRecordForStoredContent(upload, *stored, std::move(completion));
      return;
    }
  }
  auto request = BNXCobrinLumora_StartUploadFileRequest::object();
  request->setMimeType(upload.mimeType);
  auto query = BNXCobrinLumoraQuery_ProjectsFilesStartUpload::queryWithObject(request, projectName);
  // A repeated start only hands out another key; the unused one stores nothing.
  auto parameters = BNXServiceExecutionParameters::create();
  parameters->setReplayCheck([](const TicketRef&, const BNXServiceReplayAnswer& answer) { answer(nullptr, nullptr); });
  query->setExecutionParameters(parameters);
  executeOnStorageQueue(query, [self = shared_from_this(), upload = std::move(upload), completion, done](
                                   const TicketRef&, const std::shared_ptr<BNXObject>& object,
                                   const platform::ErrorRef& error) {
    if (error) {
      if (done) done(nullptr, error);
      return;
    }
    auto ref = std::dynamic_pointer_cast<BNXCobrinLumora_FileDataRef>(object);
    if (!ref) {
      if (done) done(nullptr, KARNoResultError());
      return;
    }
    const auto resourceName = ref->resourceName();
    const auto storageURL = resourceName ? platform::URL::parse(*resourceName) : std::nullopt;
    if (!storageURL || storageURL->scheme() != "https") {
      if (done) {
        done(nullptr, platform::Error::withDescription(KARErrorDomain, KARErrorBadStorageURL,
                                                       "The service answered no usable storage URL."));
      }
      return;
    }
    if (upload.replacedFile) {
      self->replaceAssetForResource(upload, *storageURL, completion);
    } else {
      self->createNewAssetAndResource(upload, *storageURL, completion);
    }
  });
}

void KARServiceManager::createNewAssetAndResource(const KARFileUpload& upload, const platform::URL& storageURL,
                                                  FileCompletion completion) {
  auto done = onMainQueueNotingFailure(completion);
  KARPOSTFileToURL(
      *upload.fileURL, upload.mimeType, storageURL, fetcherService_, upload.transfers, storageQueue_,
      [self = shared_from_this(), upload, storageURL, completion, done](std::optional<std::string>,
                                                                         platform::ErrorRef error) {
        if (error) {
          if (done) done(nullptr, std::move(error));
          return;
        }
        self->createRecordForStoredContent(upload, storageURL, completion);
      },
      settings_.maxRetryInterval);
}

void KARServiceManager::replaceAssetForResource(const KARFileUpload& upload, const platform::URL& storageURL,
                                                FileCompletion completion) {
  auto done = onMainQueueNotingFailure(completion);
  KARPOSTFileToURL(
      *upload.fileURL, upload.mimeType, storageURL, fetcherService_, upload.transfers, storageQueue_,
      [self = shared_from_this(), upload, storageURL, completion, done](std::optional<std::string>,
                                                                         platform::ErrorRef error) {
        if (error) {
          if (done) done(nullptr, std::move(error));
          return;
        }
        // Every field of the old record stays; only the content, the name and
        // the metadata change.
        auto patched = upload.replacedFile->copy();
        patched->setContentUrl(storageURL.absoluteString());
        patched->setDisplayName(upload.displayName);
        patched->setMetadata(base64EncodeString(upload.metadata));
        self->executeServiceAPIQuery(
            BNXCobrinLumoraQuery_ProjectsFilesPatch::queryWithObject(patched, patched->name()),
            [completion](const TicketRef&, const std::shared_ptr<BNXObject>& object, const platform::ErrorRef& error) {
              // Already a main-queue turn of its own (the executor's).
              if (completion) completion(error ? nullptr : std::dynamic_pointer_cast<BNXCobrinLumora_File>(object), error);
            });
      },
      settings_.maxRetryInterval);
}

void KARServiceManager::createFileWithDisplayName(const KARFileUpload& upload, const platform::URL& contentURL,
                                                  FileCompletion completion) {
  auto file = BNXCobrinLumora_File::object();
  file->setIsFolder(platform::Value(false));
  file->setContentUrl(contentURL.absoluteString());
  file->setDisplayName(upload.displayName);
  file->setMetadata(base64EncodeString(upload.metadata));
  file->setParentName(upload.parentName);
  file->setRank(upload.rank);
  file->setSourceId(upload.sourceID);
  auto query = BNXCobrinLumoraQuery_ProjectsFilesCreate::queryWithObject(file, upload.projectName());
  // A record with the same source identifier and the same stored content
  // (each upload has a content URL of its own) is the one a lost answer
  // would have brought.
  query->setExecutionParameters(replayByListing(filesInFolder(upload.parentName, upload.projectName(),
                                                              [file](const FileRef& candidate) {
                                                                return candidate->sourceId() == file->sourceId() &&
                                                                       candidate->contentUrl() == file->contentUrl();
                                                              }),
                                                {}));
  executeServiceAPIQuery(query, [completion = std::move(completion)](const TicketRef&,
                                                                     const std::shared_ptr<BNXObject>& object,
                                                                     const platform::ErrorRef& error) {
    if (!completion) return;
    auto created = error ? nullptr : std::dynamic_pointer_cast<BNXCobrinLumora_File>(object);
    completion(created, error || created ? error : KARNoResultError());
  });
}

void KARServiceManager::createRecordForStoredContent(const KARFileUpload& upload, const platform::URL& contentURL,
                                                     FileCompletion completion) {
  std::weak_ptr<KARServiceManager> weakSelf = weak_from_this();
  createFileWithDisplayName(
      upload, contentURL,
      [weakSelf, fileURL = *upload.fileURL, contentURL, key = storedContentKey(upload.parentName, upload.sourceID),
       completion = std::move(completion)](FileRef file, platform::ErrorRef error) {
        auto self = weakSelf.lock();
        if (!error || !self) {
          if (completion) completion(std::move(file), std::move(error));
          return;
        }
        // The file is read for its fingerprint off the main thread, and
        // remembered before the failure is told.
        self->storageQueue_->async([self, fileURL, contentURL, key, error, done = KAROnMainQueue(completion)] {
          if (const auto fingerprint = contentFingerprint(fileURL)) {
            std::lock_guard hold(self->storedMutex_);
            self->storedWithoutRecord_.insert_or_assign(key, StoredContent{contentURL, *fingerprint});
          }
          if (done) done(nullptr, error);
        });
      });
}

// Hands out a remembered storage URL at most once per entry. The entry is removed before the
// fingerprints are compared, so a changed file also discards it and is uploaded anew. An
// unreadable file has no fingerprint, which never equals the stored one, and gives none as well.
std::optional<platform::URL> KARServiceManager::takeStoredContent(const std::string& key, const platform::URL& fileURL) {
  std::optional<StoredContent> stored;
  {
    // Finding and erasing happen under one lock, so two uploads with the same key cannot both take
    // the entry. The block ends before the file is read.
    std::lock_guard hold(storedMutex_);
    const auto it = storedWithoutRecord_.find(key);
    if (it == storedWithoutRecord_.end()) return std::nullopt;
    stored = it->second;
    storedWithoutRecord_.erase(it);
  }
  // Only the very bytes that were stored may be named by the new record.
  if (contentFingerprint(fileURL) != stored->fingerprint) return std::nullopt;
  return stored->storageURL;
}
