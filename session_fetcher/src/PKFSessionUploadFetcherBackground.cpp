// Upload fetchers and background sessions: the background flag and the
// process-wide list, the metadata a background chunk request carries, and
// rebuilding uploads around chunk requests re-created after a relaunch.

#include <algorithm>
#include <mutex>

#include "PKFSessionUploadHeaders.h"
#include "platform/log.h"
#include "session_fetcher/PKFSessionFetcherBackgroundSessions.h"
#include "session_fetcher/PKFSessionIdentifier.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"

namespace {

// Upload fetchers whose background flag is on, held weakly; its own lock.
struct BackgroundUploadList {
  std::mutex mutex;
  std::vector<std::weak_ptr<PKFSessionUploadFetcher>> fetchers;
};

// The list is built on first use and never freed, so fetchers that change their flag during
// process exit still find a valid mutex and vector.
BackgroundUploadList& backgroundUploadList() {
  static auto* list = new BackgroundUploadList;
  return *list;
}

// Removes the first entry that refers to `fetcher`; the caller holds the list's lock.
void removePointerFromList(const PKFSessionUploadFetcher* fetcher, std::vector<std::weak_ptr<PKFSessionUploadFetcher>>& list) {
  // An expired entry locks to null and so never matches a live `fetcher`; such entries stay until
  // uploadFetchersUsingBackgroundSessions prunes them. Erasing invalidates the iterator, hence the
  // return straight after it.
  for (auto entry = list.begin(); entry != list.end(); ++entry) {
    auto live = entry->lock();
    if (live.get() == fetcher) {
      list.erase(entry);
      return;
    }
  }
}

// A missing marker and a stored false both answer no.
bool isUploadChunkMetadata(const platform::Dictionary& metadata) {
  auto entry = metadata.find(kPKFSessionIdentifierIsUploadChunkFetcherMetadataKey);
  return entry != metadata.end() && entry->second.boolValue();
}

// Folds a missing key, an absent value and a null value into one nullptr answer. The pointer
// refers into `metadata`, so it is valid only while that dictionary lives and the entry stays in
// place.
const platform::Value* findEntry(const platform::Dictionary& metadata, const char* key) {
  auto entry = metadata.find(key);
  return entry == metadata.end() || entry->second.isAbsent() || entry->second.isNull() ? nullptr : &entry->second;
}

}  // namespace

bool PKFSessionUploadFetcher::useBackgroundSession() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::useBackgroundSession");
  return useBackgroundSessionOnChunkFetchers_;
}

void PKFSessionUploadFetcher::setUseBackgroundSession(bool use) {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setUseBackgroundSession");
  if (use == useBackgroundSessionOnChunkFetchers_) return;
  useBackgroundSessionOnChunkFetchers_ = use;
  // Order: this fetcher, then the list. The list's readers never take a
  // fetcher's lock while holding the list's.
  auto& list = backgroundUploadList();
  std::lock_guard<std::mutex> hold(list.mutex);
  if (use) {
    list.fetchers.push_back(self());
  } else {
    removePointerFromList(this, list.fetchers);
  }
}

// Returns strong references, so the fetchers stay alive for the caller after the list's lock is
// released.
std::vector<std::shared_ptr<PKFSessionUploadFetcher>> PKFSessionUploadFetcher::uploadFetchersUsingBackgroundSessions() {
  auto& list = backgroundUploadList();
  std::vector<std::shared_ptr<PKFSessionUploadFetcher>> live;
  std::lock_guard<std::mutex> hold(list.mutex);
  std::erase_if(list.fetchers, [](const auto& entry) { return entry.expired(); });
  for (const auto& entry : list.fetchers) {
    // The list's mutex does not stop a fetcher from being released elsewhere, so an entry that
    // survived the pruning can still expire before this lock.
    if (auto fetcher = entry.lock()) live.push_back(std::move(fetcher));
  }
  return live;
}

// Writes the snapshot that uploadFetcherForSessionIdentifierMetadata reads back after a relaunch;
// a key added or changed here needs the same change there. Unknown optional values are left out
// rather than stored empty.
platform::Dictionary PKFSessionUploadFetcher::uploadSessionIdentifierMetadata() {
  auto fileURL = uploadFileURL();
  if (!fileURL) platform::log::warning("Invalid upload fetcher to create session identifier for metadata");
  const std::int64_t length = fullUploadLength();
  auto location = uploadLocationURL();
  auto mimeType = uploadMIMEType();
  auto own = request();
  platform::Dictionary metadata;
  metadata[kPKFSessionIdentifierIsUploadChunkFetcherMetadataKey] = true;
  // Without this entry the metadata cannot be turned back into an upload.
  if (fileURL) metadata[kPKFSessionIdentifierUploadFileURLMetadataKey] = fileURL->absoluteString();
  metadata[kPKFSessionIdentifierUploadFileLengthMetadataKey] = length;
  if (location) metadata[kPKFSessionIdentifierUploadLocationURLMetadataKey] = location->absoluteString();
  if (!mimeType.empty()) metadata[kPKFSessionIdentifierUploadMIMETypeMetadataKey] = mimeType;
  metadata[kPKFSessionIdentifierUploadChunkSizeMetadataKey] = chunkSize();
  // uploadFetcherWithProperties overwrites this entry with the offset of the chunk it is building,
  // which may differ from the upload's current one.
  metadata[kPKFSessionIdentifierUploadCurrentOffsetMetadataKey] = static_cast<std::int64_t>(currentOffset_);
  metadata[kPKFSessionIdentifierUploadAllowsCellularAccess] = own ? own->allowsCellularAccess() : allowsCellularAccess_;
  return metadata;
}

std::shared_ptr<PKFSessionUploadFetcher> PKFSessionUploadFetcher::uploadFetcherForSessionIdentifierMetadata(
    const platform::Dictionary& metadata) {
  if (!isUploadChunkMetadata(metadata)) {
    platform::log::warning("Session identifier metadata is not for an upload fetcher: " +
                           platform::Value(metadata).debugDescription());
  }
  const platform::Value* lengthEntry = findEntry(metadata, kPKFSessionIdentifierUploadFileLengthMetadataKey);
  if (!lengthEntry) {
    platform::log::warning("Session metadata missing an UploadFileSize");
    return nullptr;
  }
  const std::int64_t length = lengthEntry->intValue(-1);
  if (length < 0) platform::log::warning("Session metadata UploadFileSize is unknown");
  const platform::Value* fileEntry = findEntry(metadata, kPKFSessionIdentifierUploadFileURLMetadataKey);
  if (!fileEntry) {
    platform::log::warning("Session metadata missing an UploadFileURL");
    return nullptr;
  }
  // Stored text only ever names a local file to read.
  auto fileURL = platform::URL::parse(fileEntry->string());
  if (!fileURL || !fileURL->isFileURL()) {
    platform::log::warning("Session metadata UploadFileURL is not a file URL");
    return nullptr;
  }
  // A stored upload location obeys the rule of a fresh start answer.
  std::optional<platform::URL> location;
  if (const auto* entry = findEntry(metadata, kPKFSessionIdentifierUploadLocationURLMetadataKey)) {
    location = PKFSessionUploadLocation(entry->string());
    if (!location) {
      platform::log::warning("Session metadata upload location is not an absolute https URL");
      return nullptr;
    }
  }
  const auto* mimeEntry = findEntry(metadata, kPKFSessionIdentifierUploadMIMETypeMetadataKey);
  const std::string mimeType = mimeEntry ? mimeEntry->string() : std::string();
  const auto* chunkEntry = findEntry(metadata, kPKFSessionIdentifierUploadChunkSizeMetadataKey);
  std::int64_t chunkSize = chunkEntry ? chunkEntry->intValue() : 0;
  if (chunkSize <= 0) chunkSize = kPKFSessionUploadFetcherStandardChunkSize;
  const auto* offsetEntry = findEntry(metadata, kPKFSessionIdentifierUploadCurrentOffsetMetadataKey);
  const std::int64_t offset = offsetEntry ? offsetEntry->intValue() : 0;
  const auto* cellularEntry = findEntry(metadata, kPKFSessionIdentifierUploadAllowsCellularAccess);
  const bool cellular = cellularEntry ? cellularEntry->boolValue(true) : true;
  if (offset > length) {
    platform::log::warning("CurrentOffset (" + std::to_string(offset) + ") exceeds UploadFileSize (" +
                           std::to_string(length) + ")");
    return nullptr;
  }
  auto fetcher = uploadFetcherWithLocation(location, mimeType, chunkSize, cellular, nullptr);
  fetcher->setUploadFileLength(length);
  fetcher->setUploadFileURL(fileURL);
  fetcher->setSessionUserInfo(metadata);
  fetcher->setUseBackgroundSession(true);
  fetcher->currentOffset_ = offset;
  auto queue = fetcher->callbackQueue();
  {
    platform::RecursiveLock::Guard guard(fetcher->fetcherLock(), fetcher.get(),
                                         "PKFSessionUploadFetcher::uploadFetcherForSessionIdentifierMetadata");
    fetcher->delegateCallbackQueue_ = std::move(queue);
  }
  // No insecure scheme is admitted; plain http reaches only this machine.
  fetcher->setAllowedInsecureSchemes(std::nullopt);
  fetcher->setAllowLocalhostRequest(location && location->scheme() == "http");
  return fetcher;
}

std::vector<std::shared_ptr<PKFSessionUploadFetcher>> PKFSessionUploadFetcher::uploadFetchersForBackgroundSessions() {
  // The listed fetchers are collected under the list's lock and read after
  // it is released, so this never holds the list's lock and a fetcher's.
  std::vector<std::shared_ptr<PKFSessionUploadFetcher>> answer;
  std::vector<std::string> knownIdentifiers;
  for (auto& listed : uploadFetchersUsingBackgroundSessions()) {
    auto chunk = listed->chunkFetcher();
    auto identifier = chunk ? chunk->sessionIdentifier() : std::nullopt;
    if (!identifier) continue;
    knownIdentifiers.push_back(*identifier);
    answer.push_back(std::move(listed));
  }
  for (auto& recreated : PKFSessionFetcherFetchersForBackgroundSessions()) {
    auto identifier = recreated->sessionIdentifier();
    if (!identifier || std::find(knownIdentifiers.begin(), knownIdentifiers.end(), *identifier) != knownIdentifiers.end()) {
      continue;
    }
    auto parts = PKFSessionIdentifierScan(*identifier);
    if (!parts || !parts->metadata || !isUploadChunkMetadata(*parts->metadata)) continue;
    auto upload = uploadFetcherForSessionIdentifierMetadata(*parts->metadata);
    if (!upload) {
      recreated->stopFetching();
      continue;
    }
    {
      platform::RecursiveLock::Guard guard(upload->fetcherLock(), upload.get(),
                                           "PKFSessionUploadFetcher::uploadFetchersForBackgroundSessions");
      upload->chunkFetcher_ = recreated;
      upload->fetcherInFlight_ = recreated;
    }
    upload->attachSendProgressBlockToChunkFetcher(recreated);
    std::weak_ptr<PKFSessionFetcher> weakChunk = recreated;
    recreated->setCompletionHandler([upload, weakChunk](platform::BytesRef data, platform::ErrorRef error) {
      if (auto finished = weakChunk.lock()) upload->chunkFetcherFinished(finished, data, error);
    });
    platform::log::info(upload->className() + " restoring upload fetcher " + upload->description() +
                        " for chunk fetcher " + recreated->description());
    knownIdentifiers.push_back(*identifier);
    answer.push_back(std::move(upload));
  }
  return answer;
}

// Looking up one identifier restores every background upload on the way, with handlers attached to
// their chunks. A null identifier still does that work, then gives nullptr.
std::shared_ptr<PKFSessionUploadFetcher> PKFSessionUploadFetcher::uploadFetcherForSessionIdentifier(
    const std::optional<std::string>& sessionIdentifier) {
  if (!sessionIdentifier) platform::log::warning("Invalid session identifier");
  for (auto& upload : uploadFetchersForBackgroundSessions()) {
    auto chunk = upload->chunkFetcher();
    if (sessionIdentifier && chunk && chunk->sessionIdentifier() == sessionIdentifier) return upload;
  }
  return nullptr;
}
