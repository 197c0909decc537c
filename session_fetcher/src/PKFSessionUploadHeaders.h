#pragma once
// The header values of the upload protocol's answers, read apart from the
// upload fetcher that receives them. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/url.h"

// A decimal header value; 0 when absent or not a number.
[[nodiscard]] std::int64_t PKFSessionUploadDecimalHeader(const std::optional<std::string>& value);

// The upload URL an answer names (its upload-URL header text): absolute, or
// relative to the URL of the request answered; none when absent, empty or
// unusable.
[[nodiscard]] std::optional<platform::URL> PKFSessionUploadLocation(const std::optional<std::string>& text,
                                                                    const std::optional<platform::URL>& requestURL);
