#pragma once
// Background-session identifiers: kPKFSessionIdentifierPrefix, "_", a UUID,
// and, when there is metadata, "_" and the metadata as compact JSON text.
//
// Metadata keys beginning with "_" belong to the fetcher package ("_destURL",
// "_bodyURL" here; the upload fetcher adds its own); the others are the
// client's session user info. Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/url.h"
#include "platform/value.h"

inline constexpr const char* kPKFSessionIdentifierDestinationFileURLMetadataKey = "_destURL";
inline constexpr const char* kPKFSessionIdentifierBodyFileURLMetadataKey = "_bodyURL";

struct PKFSessionIdentifierParts {
  std::string uuid;
  // None when the JSON text is not a valid JSON object.
  std::optional<platform::Dictionary> metadata;
};

// The identifier for `uuid` with the metadata (none or empty: no metadata
// part). Metadata that cannot be written as JSON is logged and left out.
[[nodiscard]] std::string PKFSessionIdentifierMake(const std::string& uuid,
                                                   const std::optional<platform::Dictionary>& metadata);
// The metadata of a new identifier: the user info, then the given entries,
// then the defaults; a later entry replaces an earlier one with its key.
[[nodiscard]] platform::Dictionary PKFSessionIdentifierMergeMetadata(
    const std::optional<platform::Dictionary>& sessionUserInfo, const std::optional<platform::Dictionary>& given,
    const std::optional<platform::Dictionary>& defaults);
// "_destURL" / "_bodyURL" for the URLs that are set; none when neither is.
[[nodiscard]] std::optional<platform::Dictionary> PKFSessionIdentifierDefaultMetadata(
    const std::optional<platform::URL>& destinationFileURL, const std::optional<platform::URL>& bodyFileURL);
// The UUID and metadata of an identifier with all three parts; none for an
// identifier without metadata (or of another form).
[[nodiscard]] std::optional<PKFSessionIdentifierParts> PKFSessionIdentifierScan(std::string_view identifier);
// The UUID part of an identifier (after the first "_", up to the next or
// the end), with or without metadata; none when it has no such part.
[[nodiscard]] std::optional<std::string> PKFSessionIdentifierUUID(std::string_view identifier);
// The client's entries of the metadata (no "_" keys); none when empty.
[[nodiscard]] std::optional<platform::Dictionary> PKFSessionUserInfoFromMetadata(
    const std::optional<platform::Dictionary>& metadata);

// The file URLs stored in metadata, as a restored fetcher adopts them. Only
// absolute file URLs are accepted: stored text never makes a fetcher send or
// write anywhere else (others are logged and dropped).
struct PKFSessionIdentifierFileURLs {
  std::optional<platform::URL> destinationFileURL;
  std::optional<platform::URL> bodyFileURL;
};
[[nodiscard]] PKFSessionIdentifierFileURLs PKFSessionIdentifierFileURLsFromMetadata(
    const std::optional<platform::Dictionary>& metadata);
