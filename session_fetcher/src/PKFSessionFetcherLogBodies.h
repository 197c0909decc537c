#pragma once
// How the request log shows bodies, by their media type: JSON pretty-printed,
// form and plain text as they are, multipart bodies part by part (binary
// parts as their headers and size); each with its secrets cut. A body of any
// other type (XML, HTML, ...) may hold a secret in a form the redaction
// cannot tell, and is shown by its size only. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/value.h"

// The body as text, or none for no bytes, bytes that are not UTF-8 (outside
// a multipart body) and bodies of a type the log does not show. Without a
// content type the body tells: "{" or "[" first is JSON, a "--" line
// multipart, a tag markup. With `json`, a parsed JSON body (secrets already
// cut) is handed out there.
[[nodiscard]] std::optional<std::string> PKFLogFormattedString(const platform::BytesRef& bytes,
                                                               const std::optional<std::string>& contentType,
                                                               platform::Value* json);

// A request body as text: the formatted text when there is one, else
// "<<N bytes>>"; none for no bytes.
[[nodiscard]] std::optional<std::string> PKFLogStreamDataString(const platform::BytesRef& bytes,
                                                                const std::optional<std::string>& contentType);

// Whether the bytes are well-formed UTF-8.
[[nodiscard]] bool PKFLogIsUTF8(const std::uint8_t* bytes, std::size_t length);
