#pragma once
// One upload of any size to a server that speaks the resumable upload
// protocol ("X-Quan-Upload-..." request and response headers).
//
// The upload fetcher's own request is the start request, which announces the
// upload and learns the upload URL; each chunk, offset query and cancel
// request is a separate plain PKFSessionFetcher that the upload fetcher makes,
// runs and drops, one at a time. To its caller it is one fetch: one
// completion with the final response, one stream of send progress over the
// whole upload, pause, resume and stop.
//
// The bytes come from exactly one source: bytes in memory, a file URL, an
// open file handle, or a provider callback (set before begin).
//
// Threads and locks:
// - The fetcher's own lock guards the sources, the MIME type, the chunk size,
//   the upload URL, the requests in flight, the caller's callbacks, the pause
//   and cancel flags. No client code, and no other fetcher's operation that
//   may call client code, runs under it.
// - Begin, pause, resume and stop on any thread. Start, chunk, query and
//   cancel answers, progress and the final completion run on the callback
//   queue (every request of the upload takes the upload fetcher's).
// - Chunk bytes from a file handle are read on a global queue; the bytes of
//   memory, handle and provider chunks are handed back to the main queue,
//   where the chunk request is made and begun: the main queue must be
//   serviced for such an upload to proceed. A file URL's chunk requests are
//   made on the callback queue and stream their range of the file.
//
// Ownership: a running upload keeps itself alive through the completion of
// its request in flight; stopFetching() ends that.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/file_handle.h"
#include "session_fetcher/PKFSessionFetcher.h"

inline constexpr std::int64_t kPKFSessionUploadFetcherUnknownFileSize = -1;
inline constexpr std::int64_t kPKFSessionUploadFetcherStandardChunkSize = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kPKFSessionUploadFetcherMaximumDemandBufferSize = 100 * 1024 * 1024;
inline constexpr const char* kPKFSessionUploadFetcherChunkParentKey = "_uploadFetcherChunkParent";

inline constexpr const char* kPKFSessionHeaderXQuanUploadProtocol = "X-Quan-Upload-Protocol";
inline constexpr const char* kPKFSessionXQuanUploadProtocolResumable = "resumable";
inline constexpr const char* kPKFSessionHeaderXQuanUploadCommand = "X-Quan-Upload-Command";
inline constexpr const char* kPKFSessionHeaderXQuanUploadContentType = "X-Quan-Upload-Content-Type";
inline constexpr const char* kPKFSessionHeaderXQuanUploadContentLength = "X-Quan-Upload-Content-Length";
inline constexpr const char* kPKFSessionHeaderXQuanUploadOffset = "X-Quan-Upload-Offset";
inline constexpr const char* kPKFSessionHeaderXQuanUploadStatus = "X-Quan-Upload-Status";
inline constexpr const char* kPKFSessionHeaderXQuanUploadURL = "X-Quan-Upload-URL";
inline constexpr const char* kPKFSessionHeaderXQuanUploadChunkGranularity = "X-Quan-Upload-Chunk-Granularity";
inline constexpr const char* kPKFSessionHeaderXQuanUploadSizeReceived = "X-Quan-Upload-Size-Received";

// Upload metadata keys in the session identifier of a background chunk request.
inline constexpr const char* kPKFSessionIdentifierIsUploadChunkFetcherMetadataKey = "_upChunk";
inline constexpr const char* kPKFSessionIdentifierUploadFileURLMetadataKey = "_upFileURL";
inline constexpr const char* kPKFSessionIdentifierUploadFileLengthMetadataKey = "_upFileLen";
inline constexpr const char* kPKFSessionIdentifierUploadLocationURLMetadataKey = "_upLocURL";
inline constexpr const char* kPKFSessionIdentifierUploadMIMETypeMetadataKey = "_uploadMIME";
inline constexpr const char* kPKFSessionIdentifierUploadChunkSizeMetadataKey = "_upChSize";
inline constexpr const char* kPKFSessionIdentifierUploadCurrentOffsetMetadataKey = "_upOffset";
inline constexpr const char* kPKFSessionIdentifierUploadAllowsCellularAccess = "_upAllowsCellularAccess";

// The server's "X-Quan-Upload-Status".
enum PKFSessionUploadFetcherStatus : std::uint64_t {
  kStatusUnknown = 0,
  kStatusActive = 1,
  kStatusFinal = 2,
  kStatusCancelled = 3,
};

class PKFSessionUploadFetcher;

// Answer of a provider: the bytes of the range (none on failure), the total
// length when the provider knows it (else -1 or 0), an error or none.
using PKFSessionUploadFetcherDataProviderResponse =
    std::function<void(platform::BytesRef data, std::int64_t fullUploadLength, platform::ErrorRef error)>;
// Hands out [offset, offset + length); must call the response exactly once, from any thread.
using PKFSessionUploadFetcherDataProvider =
    std::function<void(std::int64_t offset, std::int64_t length, PKFSessionUploadFetcherDataProviderResponse response)>;
// Runs once after a stop: with the cancel request's answer, or with nothing
// when no cancel request was sent.
using PKFSessionUploadFetcherCancellationHandler = std::function<void(
    const std::shared_ptr<PKFSessionFetcher>& fetcher, platform::BytesRef data, platform::ErrorRef error)>;

// The upload fetcher whose chunk, query or cancel request `fetcher` is (read
// from its "_uploadFetcherChunkParent" property, a non-owning reference);
// none for other fetchers.
[[nodiscard]] std::shared_ptr<PKFSessionUploadFetcher> PKFSessionFetcherParentUploadFetcher(PKFSessionFetcher& fetcher);

class PKFSessionUploadFetcher : public PKFSessionFetcher {
 public:
  PKFSessionUploadFetcher(const std::shared_ptr<const platform::URLRequest>& request,
                          std::shared_ptr<platform::URLSessionConfiguration> configuration);
  ~PKFSessionUploadFetcher() override;

  // ---- Creation (the fetcher is not begun; its background flag is on) ----
  // A new upload. A PKFSessionFetcherService makes and schedules it with its
  // settings; any other service or none: a standalone fetcher.
  [[nodiscard]] static std::shared_ptr<PKFSessionUploadFetcher> uploadFetcherWithRequest(
      const std::shared_ptr<const platform::URLRequest>& request, std::string uploadMIMEType, std::int64_t chunkSize,
      const std::shared_ptr<PKFSessionFetcherServiceProtocol>& fetcherService);
  // An upload resumed at a known upload URL: no start request; begin queries
  // the server for its offset.
  [[nodiscard]] static std::shared_ptr<PKFSessionUploadFetcher> uploadFetcherWithLocation(
      const platform::URL& uploadLocationURL, std::string uploadMIMEType, std::int64_t chunkSize,
      const std::shared_ptr<PKFSessionFetcherServiceProtocol>& fetcherService);
  [[nodiscard]] static std::shared_ptr<PKFSessionUploadFetcher> uploadFetcherWithLocation(
      const std::optional<platform::URL>& uploadLocationURL, std::string uploadMIMEType, std::int64_t chunkSize,
      bool allowsCellularAccess, const std::shared_ptr<PKFSessionFetcherServiceProtocol>& fetcherService);
  [[nodiscard]] static std::shared_ptr<PKFSessionUploadFetcher> uploadFetcherWithRequest(
      const std::shared_ptr<const platform::URLRequest>& request,
      const std::shared_ptr<PKFSessionFetcherServiceProtocol>& fetcherService);
  [[nodiscard]] static PKFSessionUploadFetcherStatus uploadStatusFromResponseHeaders(
      const std::optional<platform::HTTPHeaderFields>& responseHeaders);
  [[nodiscard]] std::string className() const override { return "PKFSessionUploadFetcher"; }

  // ---- Sources (set one, before begin) ----
  // Setting a different source remakes the start request's headers.
  void setUploadData(platform::BytesRef data);
  [[nodiscard]] platform::BytesRef uploadData();
  void setUploadFileHandle(std::shared_ptr<platform::FileHandle> handle);
  [[nodiscard]] std::shared_ptr<platform::FileHandle> uploadFileHandle();
  void setUploadFileURL(std::optional<platform::URL> url);
  [[nodiscard]] std::optional<platform::URL> uploadFileURL();
  // Total length (-1: unknown until the provider reports it) and the provider.
  void setUploadDataLength(std::int64_t fullLength, PKFSessionUploadFetcherDataProvider provider);
  [[nodiscard]] PKFSessionUploadFetcherDataProvider uploadDataProvider();
  // Stores the length only while it is unknown, and only a known value.
  void setUploadFileLength(std::int64_t length);
  void setUploadMIMEType(std::string type);
  [[nodiscard]] std::string uploadMIMEType();
  void setChunkSize(std::int64_t size);
  [[nodiscard]] std::int64_t chunkSize();
  // The total length, -1 while unknown. A file's length is found once and kept.
  [[nodiscard]] std::int64_t fullUploadLength();
  // The bytes of one range, answered exactly once through the response: at
  // once for memory, from a global queue for a file or a file handle, where
  // the provider answers for a provider.
  void generateChunkSubdataWithOffset(std::int64_t offset, std::int64_t length,
                                      PKFSessionUploadFetcherDataProviderResponse response);
  [[nodiscard]] static platform::ErrorRef uploadChunkUnavailableErrorWithDescription(const std::string& description);
  [[nodiscard]] static platform::ErrorRef prematureFailureErrorWithUserInfo(const platform::BytesRef& data);
  // Only chunk requests of an upload from a file URL run in background sessions.
  [[nodiscard]] bool useBackgroundSession() override;
  void setUseBackgroundSession(bool use) override;
  [[nodiscard]] bool canFetchWithBackgroundSession() override { return false; }

  // ---- The upload ----
  void beginFetchWithCompletionHandler(PKFSessionFetcherCompletionHandler handler) override;
  void beginFetchForRetry() override;
  // Stores the caller's completion (also for an upload restored from a background session).
  void setCompletionHandler(PKFSessionFetcherCompletionHandler handler) override;
  void pauseFetching();
  // After a pause, asks the server for its offset and continues there.
  void resumeFetching();
  [[nodiscard]] bool isPaused();
  void stopFetching() override;
  void stopFetchReleasingCallbacks(bool shouldReleaseCallbacks) override;
  // True once the upload has finished or was stopped (and nothing of it is
  // in flight any more); a paused upload is not complete.
  bool waitForCompletionWithTimeout(double timeoutSeconds) override;
  [[nodiscard]] bool isFetching() override;
  [[nodiscard]] std::optional<platform::HTTPHeaderFields> responseHeaders() override;
  void setStatusCode(std::int64_t status);
  // The request in flight, or this fetcher when none.
  [[nodiscard]] std::shared_ptr<PKFSessionFetcher> activeFetcher();

  void setCancellationHandler(PKFSessionUploadFetcherCancellationHandler handler);
  [[nodiscard]] PKFSessionUploadFetcherCancellationHandler cancellationHandler();
  [[nodiscard]] std::optional<platform::URL> uploadLocationURL();
  void setUploadLocationURL(std::optional<platform::URL> url);
  [[nodiscard]] std::shared_ptr<PKFSessionFetcher> chunkFetcher();
  [[nodiscard]] std::shared_ptr<PKFSessionFetcher> fetcherInFlight();
  [[nodiscard]] std::shared_ptr<platform::DispatchQueue> delegateCallbackQueue();
  [[nodiscard]] PKFSessionFetcherCompletionHandler delegateCompletionHandler();
  [[nodiscard]] std::int64_t currentOffset() const { return currentOffset_; }
  [[nodiscard]] std::int64_t uploadGranularity() const { return uploadGranularity_; }
  [[nodiscard]] std::shared_ptr<const platform::URLRequest> lastChunkRequest();
  [[nodiscard]] bool isRestartedUpload();
  [[nodiscard]] bool allowsCellularAccess() const { return allowsCellularAccess_; }

  // ---- Background sessions ----
  // What a background chunk request records about this upload.
  [[nodiscard]] platform::Dictionary uploadSessionIdentifierMetadata();
  // The listed upload fetchers with a chunk request, then one rebuilt around
  // each re-created background fetcher whose metadata is an upload chunk's.
  [[nodiscard]] static std::vector<std::shared_ptr<PKFSessionUploadFetcher>> uploadFetchersForBackgroundSessions();
  [[nodiscard]] static std::shared_ptr<PKFSessionUploadFetcher> uploadFetcherForSessionIdentifier(
      const std::optional<std::string>& sessionIdentifier);
  // A new upload fetcher from upload metadata, or none when it is incomplete.
  [[nodiscard]] static std::shared_ptr<PKFSessionUploadFetcher> uploadFetcherForSessionIdentifierMetadata(
      const platform::Dictionary& metadata);
  // The live upload fetchers whose background flag is on.
  [[nodiscard]] static std::vector<std::shared_ptr<PKFSessionUploadFetcher>> uploadFetchersUsingBackgroundSessions();

 protected:
  [[nodiscard]] bool shouldReleaseCallbacksUponCompletion() override { return false; }
  [[nodiscard]] std::int64_t statusCodeUnsynchronized() PK_REQUIRES(fetcherLock()) override;
  void didSendBodyData(const std::shared_ptr<platform::URLSession>& session,
                       const std::shared_ptr<platform::URLSessionTask>& task, std::int64_t bytesSent,
                       std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) override;

 private:
  struct ChunkLength {
    std::int64_t offset;  // the offset the chunk starts at (on the granularity)
    std::int64_t length;
  };
  [[nodiscard]] std::shared_ptr<PKFSessionUploadFetcher> self();
  void setLocationURL(std::optional<platform::URL> location, std::string uploadMIMEType, std::int64_t chunkSize,
                      bool allowsCellularAccess);
  void setupRequestHeaders();
  void startFetchFinished(platform::BytesRef data, platform::ErrorRef error);
  void beginChunkFetches(platform::BytesRef data);
  [[nodiscard]] std::shared_ptr<PKFSessionFetcher> uploadFetcherWithProperties(
      const std::optional<platform::Dictionary>& properties, bool isQueryFetch, std::int64_t offset);
  void retrieveUploadChunkGranularityFromResponseHeaders(const std::optional<platform::HTTPHeaderFields>& headers);
  [[nodiscard]] ChunkLength updateChunkFetcher(PKFSessionFetcher& chunkFetcher, std::int64_t offset);
  void uploadNextChunkWithOffset(std::int64_t offset, const std::optional<platform::Dictionary>& properties);
  void chunkDataArrived(const std::shared_ptr<PKFSessionFetcher>& chunk, ChunkLength range, platform::BytesRef data,
                        std::int64_t reportedLength, platform::ErrorRef error);
  void beginChunkFetcher(const std::shared_ptr<PKFSessionFetcher>& chunk, std::int64_t offset);
  void attachSendProgressBlockToChunkFetcher(const std::shared_ptr<PKFSessionFetcher>& chunk);
  void reportChunkBytesSent(std::int64_t bytesSent, std::int64_t chunkBytesSent,
                            const std::shared_ptr<PKFSessionFetcher>& chunk);
  void reportChunkFullySent(std::int64_t chunkLength, const std::shared_ptr<PKFSessionFetcher>& chunk);
  void chunkFetcherFinished(const std::shared_ptr<PKFSessionFetcher>& chunk, platform::BytesRef data,
                            platform::ErrorRef error);
  void sendQueryForUploadOffsetWithFetcherProperties(const std::optional<platform::Dictionary>& properties);
  void queryFetcherFinished(const std::shared_ptr<PKFSessionFetcher>& query, platform::BytesRef data,
                            platform::ErrorRef error);
  void sendCancelUploadWithFetcherProperties(const std::optional<platform::Dictionary>& properties);
  void installRetryBlock(PKFSessionFetcher& fetcher, bool isChunk);
  void invokeDelegateWithDidSendBytes(std::int64_t bytesSent, std::int64_t totalBytesSent,
                                      std::int64_t totalBytesExpectedToSend,
                                      const std::shared_ptr<PKFSessionFetcher>& keepAlive);
  void invokeFinalCallbackWithData(platform::BytesRef data, platform::ErrorRef error, bool shouldInvalidateLocation);
  void releaseUploadAndBaseCallbacks(bool shouldReleaseCancellation);
  void destroyChunkFetcher();
  bool triggerCancellationHandlerForFetch(const std::shared_ptr<PKFSessionFetcher>& fetcher, platform::BytesRef data,
                                          platform::ErrorRef error);
  [[nodiscard]] bool sourceIsFileURL();
  void generateChunkSubdataFromFileURL(const platform::URL& fileURL, std::int64_t offset, std::int64_t length,
                                       const PKFSessionUploadFetcherDataProviderResponse& response);
  static void generateChunkSubdataFromFileHandle(const std::shared_ptr<platform::FileHandle>& handle,
                                                 std::int64_t offset, std::int64_t length,
                                                 const PKFSessionUploadFetcherDataProviderResponse& response);
  [[nodiscard]] bool mayContinueUpload();
  // Records `request` as the one in flight (and as the chunk request when
  // `isChunk`) unless the upload was stopped or paused; under one lock hold.
  [[nodiscard]] bool claimFlightFor(const std::shared_ptr<PKFSessionFetcher>& request, bool isChunk);
  // The error of an upload file that is missing or cannot be read; none for
  // a readable file or another source.
  [[nodiscard]] platform::ErrorRef uploadFileUnreadableError();
  // The chunk-unavailable error of a range that the source holds only `got` bytes of.
  [[nodiscard]] static platform::ErrorRef chunkShortReadError(std::int64_t offset, std::int64_t length, std::int64_t got);
  [[nodiscard]] std::int64_t expectedToSend(std::int64_t before, std::int64_t sent);

  // ---- Sources (lock) ----
  platform::BytesRef uploadData_;
  std::shared_ptr<platform::FileHandle> uploadFileHandle_;
  std::optional<platform::URL> uploadFileURL_;
  PKFSessionUploadFetcherDataProvider uploadDataProvider_;
  std::int64_t uploadFileLength_ = kPKFSessionUploadFetcherUnknownFileSize;
  bool useBackgroundSessionOnChunkFetchers_ = false;

  // ---- The upload (lock unless noted) ----
  std::string uploadMIMEType_;
  std::int64_t chunkSize_ = 0;
  std::optional<platform::URL> uploadLocationURL_;
  bool allowsCellularAccess_ = true;  // set at creation only
  bool isRestartedUpload_ = false;
  std::int64_t recentChunkStatusCode_ = -1;
  std::optional<platform::HTTPHeaderFields> recentChunkReponseHeaders_;
  PKFSessionFetcherCompletionHandler delegateCompletionHandler_;
  std::shared_ptr<platform::DispatchQueue> delegateCallbackQueue_;
  PKFSessionUploadFetcherCancellationHandler cancellationHandler_;
  bool isCancelInFlight_ = false;
  bool isPaused_ = false;
  bool hasBegun_ = false;
  // Set first thing by stopFetching, and read in the same lock hold that
  // records a new request in flight, so nothing is begun after a stop.
  bool isStopped_ = false;
  // The final callback was dispatched: the upload sends nothing more.
  bool isFinished_ = false;
  std::shared_ptr<PKFSessionFetcher> chunkFetcher_;
  // This fetcher itself during the start request, else the chunk, query or cancel request.
  std::shared_ptr<PKFSessionFetcher> fetcherInFlight_;
  // Plain fields, read and written from the callback queue and the main queue.
  std::atomic<std::int64_t> currentOffset_{0};
  // The most of the current chunk request's bytes that a progress report covered.
  std::atomic<std::int64_t> chunkBytesReported_{0};
  std::atomic<std::int64_t> uploadGranularity_{0};
  std::atomic<bool> shouldInitiateOffsetQuery_{false};
  std::atomic<bool> subdataGenerating_{false};
  // Bounds the recoveries of a server that keeps refusing the same chunk.
  std::atomic<int> recoveriesWithoutProgress_{0};
  // A query that reports the whole upload received without "final" gets one
  // "finalize" at that offset; a second such answer ends the upload.
  std::atomic<bool> finalizeAfterQuerySent_{false};
  std::mutex lastChunkRequestMutex_;
  std::shared_ptr<const platform::URLRequest> lastChunkRequest_;
};
