#pragma once
// The plug-in's own error values: domain and codes.

#include <cstdint>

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
