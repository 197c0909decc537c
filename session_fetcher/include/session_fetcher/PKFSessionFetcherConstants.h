#pragma once
// Error domains, codes, user-info keys and notification names of the fetcher
// package. Each notification name's text equals the constant's name.

#include <cstdint>

// Failures of the fetcher itself.
inline constexpr const char* kPKFSessionFetcherErrorDomain = "com.quandor.PKFSessionFetcher";
// HTTP responses whose status is not a success; the code is the status.
inline constexpr const char* kPKFSessionFetcherStatusDomain = "com.quandor.HTTPStatus";

enum PKFSessionFetcherError : std::int64_t {
  PKFSessionFetcherErrorDownloadFailed = -1,
  PKFSessionFetcherErrorUploadChunkUnavailable = -2,
  PKFSessionFetcherErrorBackgroundExpiration = -3,
  PKFSessionFetcherErrorBackgroundFetchFailed = -4,
  PKFSessionFetcherErrorInsecureRequest = -5,
  PKFSessionFetcherErrorTaskCreationFailed = -6,
};

// User-info keys of fetcher errors.
inline constexpr const char* kPKFSessionFetcherStatusDataKey = "data";
inline constexpr const char* kPKFSessionFetcherStatusDataContentTypeKey = "data_content_type";
inline constexpr const char* kPKFSessionFetcherElapsedIntervalWithRetriesKey =
    "kPKFSessionFetcherElapsedIntervalWithRetriesKey";
inline constexpr const char* kPKFSessionFetcherNumberOfRetriesDoneKey = "kPKFSessionFetcherNumberOfRetriesDoneKey";

// Notifications, posted on the main thread with the fetcher as object.
inline constexpr const char* kPKFSessionFetcherStartedNotification = "kPKFSessionFetcherStartedNotification";
inline constexpr const char* kPKFSessionFetcherStoppedNotification = "kPKFSessionFetcherStoppedNotification";
inline constexpr const char* kPKFSessionFetcherRetryDelayStartedNotification =
    "kPKFSessionFetcherRetryDelayStartedNotification";
inline constexpr const char* kPKFSessionFetcherRetryDelayStoppedNotification =
    "kPKFSessionFetcherRetryDelayStoppedNotification";
inline constexpr const char* kPKFSessionFetcherCompletionInvokedNotification =
    "kPKFSessionFetcherCompletionInvokedNotification";
// User info of the completion notification: each only when present.
inline constexpr const char* kPKFSessionFetcherCompletionDataKey = "data";
inline constexpr const char* kPKFSessionFetcherCompletionErrorKey = "error";
// Posted by the shared-session dispatcher and the upload fetcher.
inline constexpr const char* kPKFSessionFetcherServiceSessionBecameInvalidNotification =
    "kPKFSessionFetcherServiceSessionBecameInvalidNotification";
inline constexpr const char* kPKFSessionFetcherServiceSessionKey = "kPKFSessionFetcherServiceSessionKey";
inline constexpr const char* kPKFSessionFetcherUploadLocationObtainedNotification =
    "kPKFSessionFetcherUploadLocationObtainedNotification";

// Background sessions: identifier prefix and the user-defaults key of the list in progress.
inline constexpr const char* kPKFSessionIdentifierPrefix = "com.quandor.PKFSessionFetcher";
inline constexpr const char* kPKFSessionFetcherPersistedDestinationKey = "com.quandor.PKFSessionFetcher.downloads";
