// The requests of an upload after the start: chunk sizing, chunk requests,
// offset queries, recovery, retries and progress.

#include <algorithm>
#include <typeinfo>

#include "platform/foundation/files.h"
#include "platform/foundation/input_stream.h"
#include "platform/log.h"
#include "PKFSessionUploadHeaders.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"
#include "session_fetcher/PKFSessionUploadFetcher.h"

namespace {

// A reference that does not keep the upload fetcher alive: chunk requests
// are owned by their upload fetcher, never the other way round.
class PKFUploadFetcherParentReference final : public platform::Object {
 public:
  explicit PKFUploadFetcherParentReference(std::weak_ptr<platform::Object> target) : target(std::move(target)) {}
  std::weak_ptr<platform::Object> target;
};

std::string statusText(const std::optional<platform::HTTPHeaderFields>& headers) {
  auto value = headers ? headers->value(kPKFSessionHeaderXQuanUploadStatus) : std::nullopt;
  return value.value_or("(null)");
}

constexpr std::int64_t kFinalChunkSlack = 2500;
// Offset recoveries in a row that bring no chunk through before the upload
// gives up: a server refusing the same chunk cannot keep it busy for ever.
constexpr int kMaximumRecoveriesWithoutProgress = 5;

}  // namespace

std::shared_ptr<PKFSessionUploadFetcher> PKFSessionFetcherParentUploadFetcher(PKFSessionFetcher& fetcher) {
  auto value = fetcher.propertyForKey(kPKFSessionUploadFetcherChunkParentKey);
  auto reference = value.objectAs<PKFUploadFetcherParentReference>();
  if (!reference) return nullptr;
  auto parent = reference->target.lock();
  if (!parent) return nullptr;
  auto upload = std::dynamic_pointer_cast<PKFSessionUploadFetcher>(parent);
  if (!upload) {
    const platform::Object& object = *parent;
    platform::log::warning(std::string("Unexpected parent upload fetcher class: ") + typeid(object).name());
  }
  return upload;
}

// ---- Requests of the upload ----

std::shared_ptr<PKFSessionFetcher> PKFSessionUploadFetcher::uploadFetcherWithProperties(
    const std::optional<platform::Dictionary>& properties, bool isQueryFetch, std::int64_t offset) {
  PKFSessionCheckNotSynchronized(this, "uploadFetcherWithProperties:isQueryFetch:");
  auto chunkRequest = platform::URLRequest::create(uploadLocationURL());
  chunkRequest->setHTTPMethod("PUT");
  auto own = request();
  chunkRequest->setAllowsCellularAccess(own ? own->allowsCellularAccess() : allowsCellularAccess_);
  if (own) {
    if (auto userAgent = own->valueForHTTPHeaderField("User-Agent"); userAgent && !userAgent->empty()) {
      chunkRequest->setValue(*userAgent, "User-Agent");
    }
  }
  chunkRequest->setValue(kPKFSessionXQuanUploadProtocolResumable, kPKFSessionHeaderXQuanUploadProtocol);
  // An upload resumed at a known URL has no request of its own: its requests
  // take the standard timeout.
  chunkRequest->setTimeoutInterval(own ? own->timeoutInterval() : platform::URLRequest::kDefaultTimeoutInterval);

  // A plain fetcher outside the service: no authorizer, no per-host slot, no shared session.
  auto fetcher = PKFSessionFetcher::fetcherWithRequest(chunkRequest);
  fetcher->setCallbackQueue(callbackQueue());
  // Before the identifier below is made, which carries it.
  fetcher->setSessionUserInfo(sessionUserInfo());
  fetcher->setConfigurationBlock(configurationBlock());
  fetcher->setAllowedInsecureSchemes(allowedInsecureSchemes());
  fetcher->setAllowLocalhostRequest(allowLocalhostRequest());
  fetcher->setAllowInvalidServerCertificates(allowInvalidServerCertificates());
  fetcher->setUseUploadTask(!isQueryFetch);
  if (!isQueryFetch && sourceIsFileURL() && useBackgroundSession()) {
    auto metadata = uploadSessionIdentifierMetadata();
    metadata[kPKFSessionIdentifierUploadCurrentOffsetMetadataKey] = offset;
    (void)fetcher->createSessionIdentifierWithMetadata(metadata);
  }
  platform::Dictionary chunkProperties = properties.value_or(platform::Dictionary{});
  chunkProperties[kPKFSessionUploadFetcherChunkParentKey] =
      platform::Value(std::make_shared<PKFUploadFetcherParentReference>(weak_from_this()));
  fetcher->setProperties(std::move(chunkProperties));
  if (isRetryEnabled()) {
    fetcher->setRetryEnabled(true);
    fetcher->setMaxRetryInterval(maxRetryInterval());
    installRetryBlock(*fetcher, !isQueryFetch);
  }
  return fetcher;
}

void PKFSessionUploadFetcher::installRetryBlock(PKFSessionFetcher& fetcher, bool isChunk) {
  std::weak_ptr<PKFSessionUploadFetcher> weakUpload = self();
  fetcher.setRetryBlock([weakUpload, isChunk](bool suggestedWillRetry, platform::ErrorRef error,
                                              PKFSessionFetcherRetryResponse response) {
    auto upload = weakUpload.lock();
    // The request itself never retries: a chunk that would have been retried
    // recovers through an offset query instead.
    auto decide = [weakUpload, isChunk, response](bool shouldRetry) {
      if (auto owner = weakUpload.lock(); owner && shouldRetry) {
        if (isChunk) owner->shouldInitiateOffsetQuery_ = true;
        owner->currentOffset_ = 0;
      }
      response(false);
    };
    auto clientBlock = upload ? upload->retryBlock() : nullptr;
    if (clientBlock) {
      clientBlock(suggestedWillRetry, std::move(error), decide);
    } else {
      decide(suggestedWillRetry);
    }
  });
}

void PKFSessionUploadFetcher::retrieveUploadChunkGranularityFromResponseHeaders(
    const std::optional<platform::HTTPHeaderFields>& headers) {
  PKFSessionCheckNotSynchronized(this, "retrieveUploadChunkGranularityFromResponseHeaders:");
  uploadGranularity_ = PKFSessionUploadDecimalHeader(headers ? headers->value(kPKFSessionHeaderXQuanUploadChunkGranularity) : std::nullopt);
}

PKFSessionUploadFetcher::ChunkLength PKFSessionUploadFetcher::updateChunkFetcher(PKFSessionFetcher& chunkFetcher,
                                                                                std::int64_t offset) {
  std::int64_t size = chunkSize();
  const std::int64_t full = fullUploadLength();
  const bool known = full >= 0;
  const bool wholeFile = offset == 0 && known && size >= full;
  if (!(sourceIsFileURL() && wholeFile)) size = std::min(size, kPKFSessionUploadFetcherMaximumDemandBufferSize);
  const std::int64_t granularity = uploadGranularity_;
  if (granularity > 0) size = size < granularity ? granularity : size - size % granularity;
  if (known && offset >= full && full != 0) {
    platform::log::warning("offset " + std::to_string(offset) + " exceeds data length " + std::to_string(full));
  }
  // The chunk starts on the granularity, and its bytes are read from that
  // same offset, so the declared range is always the range sent.
  if (granularity > 0) offset -= offset % granularity;
  const bool isFinal = known && (size >= full - offset || full - offset - kFinalChunkSlack < size);
  std::int64_t length;
  std::string command;
  if (isFinal) {
    length = std::max<std::int64_t>(full - offset, 0);
    command = length > 0 ? "upload, finalize" : "finalize";
  } else {
    length = size;
    command = "upload";
  }
  chunkFetcher.setRequestValue(command, kPKFSessionHeaderXQuanUploadCommand);
  chunkFetcher.setRequestValue(std::to_string(length), "Content-Length");
  chunkFetcher.setRequestValue(std::to_string(offset), kPKFSessionHeaderXQuanUploadOffset);
  bool storedTotal;
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::updateChunkFetcher");
    storedTotal = uploadFileLength_ != kPKFSessionUploadFetcherUnknownFileSize;
  }
  chunkFetcher.setRequestValue(storedTotal ? std::optional(std::to_string(full)) : std::nullopt,
                               kPKFSessionHeaderXQuanUploadContentLength);
  chunkFetcher.setComment(comment().value_or("upload") + " (" + std::to_string(offset) + "-" +
                          std::to_string(std::max<std::int64_t>(0, offset + length - 1)) + ")");
  return {offset, length};
}

// ---- Sending a chunk ----

void PKFSessionUploadFetcher::uploadNextChunkWithOffset(std::int64_t offset,
                                                        const std::optional<platform::Dictionary>& properties) {
  PKFSessionCheckNotSynchronized(this, "uploadNextChunkWithOffset:fetcherProperties:");
  if (!mayContinueUpload()) return;
  auto chunk = uploadFetcherWithProperties(properties, false, offset);
  attachSendProgressBlockToChunkFetcher(chunk);
  const ChunkLength range = updateChunkFetcher(*chunk, offset);
  if (auto file = sourceIsFileURL() ? uploadFileURL() : std::nullopt) {
    // The URL layer reads each chunk straight from its range of the file:
    // no copy in memory and no temporary file. A file that no longer holds
    // the whole range ends the upload rather than sending less than declared.
    const std::string path = file->filePath();
    auto size = platform::files::fileSize(path);
    const std::int64_t held = size.ok() ? static_cast<std::int64_t>(*size) : 0;
    if (held < range.offset + range.length) {
      invokeFinalCallbackWithData(nullptr, chunkShortReadError(range.offset, range.length, held - range.offset), true);
      return;
    }
    chunk->setBodyStreamProvider([path, range](PKFSessionFetcherBodyStreamProviderResponse response) {
      response(platform::InputStream::withFileRange(path, static_cast<std::uint64_t>(range.offset),
                                                    static_cast<std::uint64_t>(range.length)));
    });
    beginChunkFetcher(chunk, range.offset);
    return;
  }
  subdataGenerating_ = true;
  auto upload = self();
  generateChunkSubdataWithOffset(range.offset, range.length, [upload, chunk, range](platform::BytesRef data,
                                                                                   std::int64_t reportedLength,
                                                                                   platform::ErrorRef error) {
    platform::DispatchQueue::main()->async([upload, chunk, range, data, reportedLength, error] {
      upload->chunkDataArrived(chunk, range, data, reportedLength, error);
    });
  });
}

void PKFSessionUploadFetcher::chunkDataArrived(const std::shared_ptr<PKFSessionFetcher>& chunk, ChunkLength range,
                                               platform::BytesRef data, std::int64_t reportedLength,
                                               platform::ErrorRef error) {
  subdataGenerating_ = false;
  // Stopped or paused while the bytes were read: a resume asks the server again.
  if (!mayContinueUpload()) return;
  if (data && uploadDataProvider()) {
    // A provider tells the total by reporting it or, while it is unknown, by
    // answering fewer bytes than asked for (none at all: the upload ends here).
    const auto given = static_cast<std::int64_t>(data->size());
    setUploadFileLength(reportedLength > 0 ? reportedLength
                        : given < range.length ? range.offset + given
                                               : kPKFSessionUploadFetcherUnknownFileSize);
    range = updateChunkFetcher(*chunk, range.offset);
    if (given > range.length) data = std::make_shared<const platform::Bytes>(data->begin(), data->begin() + range.length);
  }
  if (!data) {
    invokeFinalCallbackWithData(nullptr, error ? error : uploadChunkUnavailableErrorWithDescription("chunkData is nil"),
                                true);
    return;
  }
  // The declared length is always the length of the bytes sent.
  if (const auto given = static_cast<std::int64_t>(data->size()); given != range.length) {
    invokeFinalCallbackWithData(nullptr, chunkShortReadError(range.offset, range.length, given), true);
    return;
  }
  // The bytes are immutable: the chunk shares them rather than copying.
  chunk->setBodyData(data);
  beginChunkFetcher(chunk, range.offset);
}

void PKFSessionUploadFetcher::beginChunkFetcher(const std::shared_ptr<PKFSessionFetcher>& chunk, std::int64_t offset) {
  // A stop or pause that came first wins; one that comes later finds the
  // chunk recorded and stops it (a stopped fetcher never begins).
  if (!claimFlightFor(chunk, true)) return;
  currentOffset_ = offset;
  chunkBytesReported_ = 0;
  {
    auto chunkRequest = chunk->request();
    std::lock_guard<std::mutex> hold(lastChunkRequestMutex_);
    lastChunkRequest_ = std::move(chunkRequest);
  }
  auto upload = self();
  std::weak_ptr<PKFSessionFetcher> weakChunk = chunk;
  chunk->beginFetchWithCompletionHandler([upload, weakChunk](platform::BytesRef data, platform::ErrorRef error) {
    if (auto finished = weakChunk.lock()) upload->chunkFetcherFinished(finished, data, error);
  });
}

void PKFSessionUploadFetcher::attachSendProgressBlockToChunkFetcher(const std::shared_ptr<PKFSessionFetcher>& chunk) {
  std::weak_ptr<PKFSessionUploadFetcher> weakUpload = self();
  std::weak_ptr<PKFSessionFetcher> weakChunk = chunk;
  chunk->setSendProgressBlock([weakUpload, weakChunk](std::int64_t bytesSent, std::int64_t totalBytesSent,
                                                      std::int64_t) {
    if (auto upload = weakUpload.lock()) upload->reportChunkBytesSent(bytesSent, totalBytesSent, weakChunk.lock());
  });
}

void PKFSessionUploadFetcher::reportChunkBytesSent(std::int64_t bytesSent, std::int64_t chunkBytesSent,
                                                   const std::shared_ptr<PKFSessionFetcher>& chunk) {
  chunkBytesReported_ = std::max<std::int64_t>(chunkBytesReported_, chunkBytesSent);
  // Bytes the start request sent come first (none for an upload resumed at a known URL).
  const std::int64_t before = std::max<std::int64_t>(0, bodyLength());
  const std::int64_t sent = before + currentOffset_ + chunkBytesSent;
  invokeDelegateWithDidSendBytes(bytesSent, sent, expectedToSend(before, sent), chunk);
}

void PKFSessionUploadFetcher::reportChunkFullySent(std::int64_t chunkLength,
                                                   const std::shared_ptr<PKFSessionFetcher>& chunk) {
  // A chunk request lets go of its progress callback when it completes, on
  // the session's thread, so its last report, still queued, may find none:
  // the answer, on the callback queue, reports what that one would have.
  const std::int64_t unreported = chunkLength - chunkBytesReported_;
  if (unreported > 0) reportChunkBytesSent(unreported, chunkLength, chunk);
}

void PKFSessionUploadFetcher::invokeDelegateWithDidSendBytes(std::int64_t bytesSent, std::int64_t totalBytesSent,
                                                             std::int64_t totalBytesExpectedToSend,
                                                             const std::shared_ptr<PKFSessionFetcher>& keepAlive) {
  PKFSessionCheckNotSynchronized(this, "invokeDelegateWithDidSendBytes:totalBytesSent:totalBytesExpectedToSend:");
  auto block = sendProgressBlock();
  auto queue = delegateCallbackQueue();
  if (!block || !queue) return;
  invokeOnCallbackQueue(queue, false, [block, keepAlive, bytesSent, totalBytesSent, totalBytesExpectedToSend] {
    block(bytesSent, totalBytesSent, totalBytesExpectedToSend);
  });
}

// ---- Chunk and query answers ----

void PKFSessionUploadFetcher::chunkFetcherFinished(const std::shared_ptr<PKFSessionFetcher>& chunk,
                                                   platform::BytesRef data, platform::ErrorRef error) {
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::chunkFetcherFinished");
    if (fetcherInFlight_ == chunk) fetcherInFlight_.reset();
  }
  auto headers = chunk->responseHeaders();
  const auto status = uploadStatusFromResponseHeaders(headers);
  if (status == kStatusUnknown && !error && !wasCreatedFromBackgroundSession()) {
    platform::log::warning("chunk fetcher completion has kStatusUnknown upload status for headers (" +
                           statusText(headers) + ") fetcher " + chunk->description());
  }
  const bool stopped = status == kStatusFinal || status == kStatusCancelled;
  auto chunkRequest = chunk->request();
  const bool isQuery = chunkRequest && chunkRequest->valueForHTTPHeaderField(kPKFSessionHeaderXQuanUploadCommand) ==
                                           std::optional<std::string>("query");
  const std::int64_t sent = PKFSessionUploadDecimalHeader(chunkRequest ? chunkRequest->valueForHTTPHeaderField("Content-Length")
                                                       : std::nullopt);
  const bool known = sent > 0;
  const bool needsQuery = !known && !stopped;

  if (!error && (!needsQuery || isQuery)) {
    const std::int64_t offset = currentOffset_;
    const std::int64_t newOffset = offset + sent;
    const std::int64_t full = fullUploadLength();
    if (known && status != kStatusCancelled) reportChunkFullySent(sent, chunk);
    if (known && ((full == newOffset) != (status == kStatusFinal))) {
      platform::log::warning("uploadStatus:" + statusText(headers) + "  newOffset:" + std::to_string(newOffset) + " (" +
                             std::to_string(offset) + " + " + std::to_string(sent) +
                             ")  fullUploadLength:" + std::to_string(full) + " chunkFetcher:" + chunk->description());
    }
    std::int64_t storedTotal;
    {
      platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::chunkFetcherFinished");
      storedTotal = uploadFileLength_;
    }
    if (stopped || (offset > storedTotal && storedTotal > 0)) {
      platform::ErrorRef finalError;
      if (status == kStatusCancelled) {
        finalError = prematureFailureErrorWithUserInfo(data);
        data = nullptr;
      } else {
        setDownloadedData(data);
        setStatusCode(chunk->statusCode());
      }
      destroyChunkFetcher();
      invokeFinalCallbackWithData(data, finalError, true);
      return;
    }
    if (known) recoveriesWithoutProgress_ = 0;
    currentOffset_ = newOffset;
    auto chunkProperties = chunk->properties();
    destroyChunkFetcher();
    uploadNextChunkWithOffset(newOffset, chunkProperties);
    return;
  }

  const bool clientError = error && error->domain() == kPKFSessionFetcherStatusDomain && error->code() >= 400 &&
                           error->code() <= 499 && error->code() != 404 && status == kStatusActive && known;
  const bool recover = shouldInitiateOffsetQuery_ || (needsQuery && !isQuery) || clientError;
  if (recover && ++recoveriesWithoutProgress_ <= kMaximumRecoveriesWithoutProgress) {
    shouldInitiateOffsetQuery_ = false;
    auto chunkProperties = chunk->properties();
    destroyChunkFetcher();
    sendQueryForUploadOffsetWithFetcherProperties(chunkProperties);
    return;
  }
  destroyChunkFetcher();
  // The upload URL is kept, so the caller can resume the upload at it later.
  invokeFinalCallbackWithData(data, error ? error : prematureFailureErrorWithUserInfo(data), false);
}

void PKFSessionUploadFetcher::sendQueryForUploadOffsetWithFetcherProperties(
    const std::optional<platform::Dictionary>& properties) {
  if (!mayContinueUpload()) return;
  auto query = uploadFetcherWithProperties(properties, true, currentOffset_);
  query->setBodyData(std::make_shared<const platform::Bytes>());
  query->setComment(comment().value_or("upload") + " (query offset)");
  query->setRequestValue("query", kPKFSessionHeaderXQuanUploadCommand);
  if (!claimFlightFor(query, false)) return;
  auto upload = self();
  std::weak_ptr<PKFSessionFetcher> weakQuery = query;
  query->beginFetchWithCompletionHandler([upload, weakQuery](platform::BytesRef data, platform::ErrorRef error) {
    if (auto finished = weakQuery.lock()) upload->queryFetcherFinished(finished, data, error);
  });
}

void PKFSessionUploadFetcher::queryFetcherFinished(const std::shared_ptr<PKFSessionFetcher>& query,
                                                   platform::BytesRef data, platform::ErrorRef error) {
  {
    platform::RecursiveLock::Guard guard(fetcherLock(), this, "PKFSessionUploadFetcher::queryFetcherFinished");
    if (fetcherInFlight_ == query) fetcherInFlight_.reset();
  }
  auto headers = query->responseHeaders();
  const auto status = uploadStatusFromResponseHeaders(headers);
  if (status == kStatusUnknown && !error) {
    platform::log::warning("query fetcher completion has unexpected upload status for headers (" +
                           statusText(headers) + ")");
  }
  auto received = headers ? headers->value(kPKFSessionHeaderXQuanUploadSizeReceived) : std::nullopt;
  if (!error && (status == kStatusCancelled || (status == kStatusActive && !received))) {
    error = prematureFailureErrorWithUserInfo(data);
  }
  if (error || status == kStatusFinal) {
    chunkFetcherFinished(query, data, error);
    return;
  }
  const std::int64_t offset = PKFSessionUploadDecimalHeader(received);
  const std::int64_t full = fullUploadLength();
  if (full < 0 || offset < full) {
    retrieveUploadChunkGranularityFromResponseHeaders(headers);
    uploadNextChunkWithOffset(offset, properties());
    return;
  }
  // The server holds every byte but did not say "final": one "finalize" at
  // that offset asks it to; a second such answer ends the upload.
  if (!finalizeAfterQuerySent_.exchange(true)) {
    uploadNextChunkWithOffset(full, properties());
    return;
  }
  invokeFinalCallbackWithData(nullptr, prematureFailureErrorWithUserInfo(data), false);
}
