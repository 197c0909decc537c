#pragma once
// How the request log shows bodies: JSON pretty-printed, XML formatted by
// the system's xmllint when there is one, UTF-8 text as it is, multipart
// bodies part by part with binary parts as their headers and size, anything
// else as its size. Every text that comes out has its secrets cut. Safe from
// any thread; the XML formatter runs as a child process and the caller waits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

// The body as text, or none for no bytes or bytes that are not UTF-8. With
// `json`, a parsed JSON body (secrets already cut) is handed out there.
[[nodiscard]] std::optional<std::string> PKFLogFormattedString(const platform::BytesRef& bytes,
                                                               const std::optional<std::string>& contentType,
                                                               platform::Value* json);

// A request body as text: the formatted text when there is one, else a
// multipart body part by part, else "<<N bytes>>"; none for no bytes.
[[nodiscard]] std::optional<std::string> PKFLogStreamDataString(const platform::BytesRef& bytes,
                                                                const std::optional<std::string>& contentType);

// Runs `path` with `arguments` (the first is its name) and an empty
// environment, feeding it `input` while reading its output, and answers the
// output when it exits with 0 and gave some. A child that neither reads nor
// ends within the time limit is killed (none). SIGPIPE is held back on this
// thread while it writes, so a child that quits early cannot end the process.
[[nodiscard]] std::optional<platform::Bytes> PKFLogRunFilter(const std::string& path,
                                                             const std::vector<std::string>& arguments,
                                                             const platform::Bytes& input, double timeLimitSeconds);

// Whether the bytes are well-formed UTF-8.
[[nodiscard]] bool PKFLogIsUTF8(const std::uint8_t* bytes, std::size_t length);
