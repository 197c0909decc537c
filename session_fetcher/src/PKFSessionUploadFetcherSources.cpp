// Where an upload's bytes come from: memory, a file URL, a file handle or a
// provider; the total length, and the bytes of one chunk.

#include <algorithm>
#include <exception>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/files.h"
#include "platform/foundation/mapped_file.h"
#include "platform/log.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"

namespace {

std::string rangeInvalidText(std::int64_t offset, std::int64_t length, std::int64_t dataLength) {
  return "Range invalid for upload data.  offset: " + std::to_string(offset) + "\tlength: " + std::to_string(length) +
         "\tdataLength: " + std::to_string(dataLength);
}

}  // namespace

platform::ErrorRef PKFSessionUploadFetcher::uploadChunkUnavailableErrorWithDescription(const std::string& description) {
  return platform::Error::make(kPKFSessionFetcherErrorDomain, PKFSessionFetcherErrorUploadChunkUnavailable,
                               {{"description", description}});
}

platform::ErrorRef PKFSessionUploadFetcher::chunkShortReadError(std::int64_t offset, std::int64_t length,
                                                                std::int64_t got) {
  const std::string text = "Upload chunk could not be read: offset " + std::to_string(offset) + ", length " +
                           std::to_string(length) + ", " + std::to_string(std::max<std::int64_t>(got, 0)) +
                           " bytes available";
  platform::log::warning(text);
  return uploadChunkUnavailableErrorWithDescription(text);
}

platform::ErrorRef PKFSessionUploadFetcher::uploadFileUnreadableError() {
  if (!sourceIsFileURL()) return nullptr;
  const auto file = uploadFileURL();
  auto opened = platform::FileHandle::openForReading(file->filePath());
  if (!opened.ok()) return opened.error();
  // A folder opens too; reading tells.
  auto probe = (*opened)->readAtOffset(0, 1);
  return probe.ok() ? nullptr : probe.error();
}

// ---- Setters ----

void PKFSessionUploadFetcher::setUploadData(platform::BytesRef data) {
  bool changed;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setUploadData");
    changed = uploadData_ != data;
    uploadData_ = std::move(data);
  }
  if (changed) setupRequestHeaders();
}

platform::BytesRef PKFSessionUploadFetcher::uploadData() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::uploadData");
  return uploadData_;
}

void PKFSessionUploadFetcher::setUploadFileHandle(std::shared_ptr<platform::FileHandle> handle) {
  bool changed;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setUploadFileHandle");
    changed = uploadFileHandle_ != handle;
    uploadFileHandle_ = std::move(handle);
  }
  if (changed) setupRequestHeaders();
}

std::shared_ptr<platform::FileHandle> PKFSessionUploadFetcher::uploadFileHandle() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::uploadFileHandle");
  return uploadFileHandle_;
}

void PKFSessionUploadFetcher::setUploadFileURL(std::optional<platform::URL> url) {
  bool changed;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setUploadFileURL");
    changed = uploadFileURL_ != url;
    uploadFileURL_ = std::move(url);
  }
  if (changed) setupRequestHeaders();
}

std::optional<platform::URL> PKFSessionUploadFetcher::uploadFileURL() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::uploadFileURL");
  return uploadFileURL_;
}

void PKFSessionUploadFetcher::setUploadDataLength(std::int64_t fullLength, PKFSessionUploadFetcherDataProvider provider) {
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setUploadDataLength");
    uploadDataProvider_ = std::move(provider);
    uploadFileLength_ = fullLength;
  }
  setupRequestHeaders();
}

PKFSessionUploadFetcherDataProvider PKFSessionUploadFetcher::uploadDataProvider() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::uploadDataProvider");
  return uploadDataProvider_;
}

void PKFSessionUploadFetcher::setUploadFileLength(std::int64_t length) {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::setUploadFileLength");
  if (uploadFileLength_ == kPKFSessionUploadFetcherUnknownFileSize && length != kPKFSessionUploadFetcherUnknownFileSize) {
    uploadFileLength_ = length;
  }
}

bool PKFSessionUploadFetcher::sourceIsFileURL() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::sourceIsFileURL");
  return !uploadDataProvider_ && !uploadData_ && uploadFileURL_;
}

// ---- Length ----

std::int64_t PKFSessionUploadFetcher::fullUploadLength() {
  platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::fullUploadLength");
  if (uploadData_) return static_cast<std::int64_t>(uploadData_->size());
  if (uploadFileLength_ == kPKFSessionUploadFetcherUnknownFileSize) {
    if (uploadFileHandle_) {
      auto end = uploadFileHandle_->seekToEnd();
      if (end.ok()) uploadFileLength_ = static_cast<std::int64_t>(*end);
    } else if (uploadDataProvider_) {
      platform::log::warning("No uploadDataProvider length set");
    } else {
      const std::string path = uploadFileURL_ ? uploadFileURL_->filePath() : std::string("(null)");
      auto size = uploadFileURL_ ? platform::files::fileSize(path)
                                 : platform::Result<std::uint64_t>(platform::Error::make(
                                       kPKFSessionFetcherErrorDomain, PKFSessionFetcherErrorUploadChunkUnavailable));
      if (!size.ok()) {
        // Counts as 0 but is not kept: the upload checks the file again
        // before it begins, and a file that appears by then counts in full.
        platform::log::warning("Cannot get file size: " + size.error()->description() + "\n  " + path);
        return 0;
      }
      uploadFileLength_ = static_cast<std::int64_t>(*size);
    }
  }
  return uploadFileLength_;
}

// ---- Bytes of one range ----

void PKFSessionUploadFetcher::generateChunkSubdataWithOffset(std::int64_t offset, std::int64_t length,
                                                             PKFSessionUploadFetcherDataProviderResponse response) {
  PKFSessionUploadFetcherDataProvider provider;
  platform::BytesRef data;
  std::optional<platform::URL> fileURL;
  std::shared_ptr<platform::FileHandle> handle;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this,
                                         "PKFSessionUploadFetcher::generateChunkSubdataWithOffset");
    provider = uploadDataProvider_;
    data = uploadData_;
    fileURL = uploadFileURL_;
    handle = uploadFileHandle_;
  }
  constexpr std::int64_t unknown = kPKFSessionUploadFetcherUnknownFileSize;
  if (provider) {
    provider(offset, length, std::move(response));
    return;
  }
  if (data) {
    const auto dataLength = static_cast<std::int64_t>(data->size());
    if (offset == 0 && length == dataLength) {
      response(data, unknown, nullptr);
      return;
    }
    if (offset < 0 || length < 0 || offset + length > dataLength) {
      const std::string text = rangeInvalidText(offset, length, dataLength);
      platform::log::warning(text);
      response(nullptr, unknown, uploadChunkUnavailableErrorWithDescription(text));
      return;
    }
    platform::BytesRef range;
    try {
      range = std::make_shared<const platform::Bytes>(data->begin() + offset, data->begin() + offset + length);
    } catch (const std::exception& exception) {
      platform::log::warning(exception.what());
      response(nullptr, unknown, uploadChunkUnavailableErrorWithDescription(exception.what()));
      return;
    }
    response(range, unknown, nullptr);
    return;
  }
  auto upload = self();
  if (fileURL) {
    platform::DispatchQueue::global()->async([upload, url = *fileURL, offset, length, response = std::move(response)] {
      upload->generateChunkSubdataFromFileURL(url, offset, length, response);
    });
    return;
  }
  if (!handle) platform::log::warning("Unexpectedly missing upload data package");
  platform::DispatchQueue::global()->async([handle, offset, length, response = std::move(response)] {
    generateChunkSubdataFromFileHandle(handle, offset, length, response);
  });
}

void PKFSessionUploadFetcher::generateChunkSubdataFromFileURL(const platform::URL& fileURL, std::int64_t offset,
                                                              std::int64_t length,
                                                              const PKFSessionUploadFetcherDataProviderResponse& response) {
  PKFSessionCheckNotSynchronized(this, "generateChunkSubdataFromFileURL:offset:length:response:");
  constexpr std::int64_t unknown = kPKFSessionUploadFetcherUnknownFileSize;
  const std::int64_t total = fullUploadLength();
  const std::string path = fileURL.filePath();
  auto mapped = platform::MappedFile::map(path);
  if (mapped.ok()) {
    const auto& file = *mapped;
    const auto mappedLength = static_cast<std::int64_t>(file->size());
    if (offset < 0 || length < 0 || offset + length > mappedLength) {
      const std::string text =
          rangeInvalidText(offset, length, mappedLength) + "\texpected UploadLength: " + std::to_string(total);
      platform::log::warning(text);
      response(nullptr, unknown, uploadChunkUnavailableErrorWithDescription(text));
      return;
    }
    // Only the requested range is copied out of the mapping.
    auto bytes = file->copyRange(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length));
    if (!bytes) {
      response(nullptr, unknown, uploadChunkUnavailableErrorWithDescription(rangeInvalidText(offset, length, mappedLength)));
      return;
    }
    response(std::make_shared<const platform::Bytes>(std::move(*bytes)), unknown, nullptr);
    return;
  }
  auto size = platform::files::fileSize(path);
  platform::log::warning(
      "Note: uploadFileURL is falling back to creating upload chunks by reading an NSFileHandle since uploadFileURL "
      "failed to map the upload file, file size " +
      (size.ok() ? std::to_string(*size) : std::string("unknown")) + ", " + mapped.error()->description());
  auto opened = platform::FileHandle::openForReading(path);
  if (!opened.ok()) {
    platform::log::warning("uploadFileURL failed to read, " + opened.error()->description());
    response(nullptr, unknown, opened.error());
    return;
  }
  generateChunkSubdataFromFileHandle(*opened, offset, length, response);
}

void PKFSessionUploadFetcher::generateChunkSubdataFromFileHandle(
    const std::shared_ptr<platform::FileHandle>& handle, std::int64_t offset, std::int64_t length,
    const PKFSessionUploadFetcherDataProviderResponse& response) {
  constexpr std::int64_t unknown = kPKFSessionUploadFetcherUnknownFileSize;
  if (!handle || offset < 0 || length < 0) {
    const std::string text = "uploadFileHandle failed to read, " +
                             std::string(handle ? "invalid range " + rangeInvalidText(offset, length, -1) : "no file handle");
    platform::log::warning(text);
    response(nullptr, unknown, uploadChunkUnavailableErrorWithDescription(text));
    return;
  }
  auto bytes = handle->readAtOffset(static_cast<std::uint64_t>(offset), static_cast<std::size_t>(length));
  if (!bytes.ok()) {
    const std::string text = bytes.error()->description();
    platform::log::warning("uploadFileHandle failed to read, " + text);
    response(nullptr, unknown, uploadChunkUnavailableErrorWithDescription(text));
    return;
  }
  // A file that ended before the range (it shrank) is a failed read, never a short chunk.
  if (bytes->size() < static_cast<std::size_t>(length)) {
    response(nullptr, unknown, chunkShortReadError(offset, length, static_cast<std::int64_t>(bytes->size())));
    return;
  }
  response(std::make_shared<const platform::Bytes>(std::move(bytes).value()), unknown, nullptr);
}
