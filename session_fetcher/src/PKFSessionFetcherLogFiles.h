#pragma once
// The files of the request log: folders made private (0700), files made
// private (0600) and never written through a symbolic link, and names built
// only from characters that cannot leave the log folder. Safe from any thread.

#include <string>
#include <string_view>

#include "platform/result.h"

// Makes the folder and every missing parent with mode 0700; folders that
// exist are left as they are.
[[nodiscard]] platform::Status PKFLogCreatePrivateDirectories(const std::string& path);

// Creates or truncates the file (mode 0600) and writes the bytes.
[[nodiscard]] platform::Status PKFLogWritePrivateFile(const std::string& path, std::string_view bytes);

// Appends the bytes, creating the file (mode 0600) when missing.
[[nodiscard]] platform::Status PKFLogAppendPrivateFile(const std::string& path, std::string_view bytes);

// Removes whatever is at `linkPath` and links it to `target`; failures are ignored.
void PKFLogReplaceSymbolicLink(const std::string& linkPath, const std::string& target);

// The text with every character outside [A-Za-z0-9._-] replaced by "_", and
// "", "." and ".." replaced by "_": safe as one file-name component.
[[nodiscard]] std::string PKFLogSafeFileNameComponent(std::string_view text);
