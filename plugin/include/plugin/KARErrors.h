#pragma once
// The plug-in's own error values: domain and codes.

#include <cstdint>

#include "platform/error.h"

inline constexpr const char* KARErrorDomain = "com.quandor.cobrin-stage.service";
// The file to upload has no file URL (empty details).
inline constexpr std::int64_t KARErrorNoFileURL = -2;
// The parent folder's name holds no "/files", so there is no project to
// start the upload in.
inline constexpr std::int64_t KARErrorNoProjectName = -3;
// The start-upload answer named no https storage URL.
inline constexpr std::int64_t KARErrorBadStorageURL = -4;
// The storage POST was given no fetcher service to send it through.
inline constexpr std::int64_t KARErrorNoFetcherService = -5;
// No service object could be built (signed out): nothing was sent.
inline constexpr std::int64_t KARErrorNotSignedIn = -6;
// A call of the upload chain (start upload, the file record) answered
// without a result and without an error.
inline constexpr std::int64_t KARErrorNoResult = -7;
// Files of the run were not stored. Details: "failedCount" (a number); the
// first file's error is the underlying error.
inline constexpr std::int64_t KARErrorFilesFailed = -8;
// The file was not sent: the run stopped after another file had failed.
inline constexpr std::int64_t KARErrorFileNotSent = -9;

inline constexpr const char* KARFailedCountKey = "failedCount";

// The error of a call that answered neither a result nor an error.
[[nodiscard]] inline platform::ErrorRef KARNoResultError() {
  return platform::Error::withDescription(KARErrorDomain, KARErrorNoResult, "The service answered without a result.");
}
