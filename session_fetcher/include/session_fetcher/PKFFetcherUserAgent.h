#pragma once
// The tokens of the User-Agent header. Every function may be called from any
// thread.
//
// A bundle is a platform::BundleInfo; nullptr stands for the main bundle,
// HostInfo::current().mainBundle().

#include <string>

namespace platform {
class BundleInfo;
}

// The token made fit for a User-Agent: spaces and commas become "_", white
// space, new lines, control characters and the separators ()<>@;:\"/[]?={}
// are deleted. nullptr gives the empty string.
[[nodiscard]] std::string PKFFetcherCleanedUserAgentString(const std::string* text);
[[nodiscard]] std::string PKFFetcherCleanedUserAgentString(const std::string& text);

// "MacOSX/" and the running system's version as major.minor.patch, computed
// once per process.
[[nodiscard]] std::string PKFFetcherSystemVersionString();

// The application token of a bundle: its "PKFUserAgentID" info value, else its
// identifier, else "proc_" and the process name; cleaned; then "/" and the
// cleaned version when there is one. Cached per bundle identifier for the
// process's lifetime under the fetcher class's class-wide lock.
[[nodiscard]] std::string PKFFetcherApplicationIdentifier(const platform::BundleInfo* bundle);

// The application token, one space, the operating-system token.
[[nodiscard]] std::string PKFFetcherStandardUserAgentString(const platform::BundleInfo* bundle);

// The marker the resumable upload fetcher adds to its start request's User-Agent.
inline constexpr const char* kPKFSessionUploadFetcherUserAgentMarker = "(PKFSUF/1)";

// `userAgent` with the upload marker appended once: a missing or empty value
// becomes the standard string of the main bundle first; a value that already
// holds the marker is returned unchanged.
[[nodiscard]] std::string PKFFetcherUserAgentWithUploadMarker(const std::string* userAgent);
