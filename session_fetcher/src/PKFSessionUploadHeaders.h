#pragma once
// The header values of the upload protocol's answers, read apart from the
// upload fetcher that receives them. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/url.h"

// A decimal header value; 0 when absent or not a number.
[[nodiscard]] std::int64_t PKFSessionUploadDecimalHeader(const std::optional<std::string>& value);

// The upload URL an answer (or stored upload metadata) names, when the
// bytes may go there: an absolute https URL, or plain http to a loopback
// host (test servers); none when absent, empty, relative, of another scheme,
// or plain http elsewhere.
[[nodiscard]] std::optional<platform::URL> PKFSessionUploadLocation(const std::optional<std::string>& text);
