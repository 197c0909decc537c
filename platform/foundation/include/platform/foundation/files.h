#pragma once
// File-system operations. Paths are plain POSIX paths; failures come back as
// errors in the POSIX domain (the errno as code, the path in the details),
// never as exceptions. Every operation is safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/value.h"

namespace platform::files {

// Writes to a new temporary file in the same folder, fsyncs it, renames it
// over the path and fsyncs the folder: readers see the old or the new
// contents, never a mixture, and a failure leaves the old file as it was
// (the temporary file is removed). `permissions` apply to the new file.
[[nodiscard]] Status writeAtomically(const std::string& path, const Bytes& bytes, unsigned permissions = 0644);
[[nodiscard]] Status writeAtomically(const std::string& path, std::string_view bytes, unsigned permissions = 0644);
// Plain (non-atomic) write that creates or truncates the file.
[[nodiscard]] Status writeFile(const std::string& path, std::string_view bytes);
// Appends, creating the file when missing.
[[nodiscard]] Status appendToFile(const std::string& path, std::string_view bytes);
[[nodiscard]] Result<Bytes> readFile(const std::string& path);

// Creates the folder and any missing parents; an existing folder is success,
// an existing non-folder an error.
[[nodiscard]] Status createDirectories(const std::string& path);
// Moves a file or folder. Fails when the destination exists unless
// `replaceExisting` (then a file is replaced; a folder destination still
// fails). Across file systems (EXDEV) it copies and then removes the source;
// a failed copy removes its partial result and leaves the source.
[[nodiscard]] Status moveItem(const std::string& from, const std::string& to, bool replaceExisting = false);
// The copy-then-remove half of moveItem, for callers and tests that need it
// directly: the copy is staged beside the destination and renamed onto it
// (replacing a file there), then the source is removed.
[[nodiscard]] Status moveByCopying(const std::string& from, const std::string& to);
// Copies a file (contents and permission bits) or a folder tree. Fails when
// the destination exists.
[[nodiscard]] Status copyItem(const std::string& from, const std::string& to);
// Removes a file, a symbolic link (not its target) or a whole folder tree.
// A missing item is an error (ENOENT).
[[nodiscard]] Status removeItem(const std::string& path);
[[nodiscard]] Status createSymbolicLink(const std::string& linkPath, const std::string& target);

[[nodiscard]] Result<std::uint64_t> fileSize(const std::string& path);
[[nodiscard]] Result<Date> modificationDate(const std::string& path);
[[nodiscard]] bool exists(const std::string& path);  // follows symbolic links
[[nodiscard]] bool isDirectory(const std::string& path);
// Names of the folder's entries (no "." or ".."), sorted.
[[nodiscard]] Result<std::vector<std::string>> listDirectory(const std::string& path);

// $TMPDIR when set and not empty, else "/tmp"; no trailing "/".
[[nodiscard]] std::string temporaryDirectory();
// Creates an empty, private (0600) file with a unique name starting with the
// prefix in the temporary folder (or `directory`), and answers its path.
[[nodiscard]] Result<std::string> makeTemporaryFile(std::string_view prefix = "tmp",
                                                    const std::optional<std::string>& directory = std::nullopt);
// Creates a private (0700) folder likewise; a prefix holding "/" is a path
// prefix, so the folder is made there instead (e.g. beside a destination).
[[nodiscard]] Result<std::string> makeTemporaryDirectory(std::string_view prefix = "tmp");
// $HOME, else the password database's home folder.
[[nodiscard]] std::string homeDirectory();
// The user's desktop folder: $XDG_DESKTOP_DIR, else home + "/Desktop".
[[nodiscard]] std::string desktopDirectory();

// Path text helpers (no file-system access).
[[nodiscard]] std::string joinPath(std::string_view directory, std::string_view name);
[[nodiscard]] std::string lastPathComponent(std::string_view path);
[[nodiscard]] std::string deletingLastPathComponent(std::string_view path);

}  // namespace platform::files
