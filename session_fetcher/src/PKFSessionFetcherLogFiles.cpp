/*
 * Creates folders and writes files that only their owner can open, and makes names for them.
 * Truncating and appending share one path, writePrivate, which opens the file, sets its mode,
 * writes and closes, and reports the first step that failed. Folders are not made on the way, so a
 * caller must create them before writing.
 */
#include "PKFSessionFetcherLogFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

platform::ErrorRef posixError(int err, std::string_view operation, const std::string& path) {
  return platform::Error::withDescription(kPOSIXErrorDomain, err,
                                          std::string(operation) + " " + path + ": " + std::strerror(err));
}

// Loops because write may take only part of the bytes; a call interrupted by a signal is repeated.
platform::Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError(errno, "write", path);
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// Here `mode` is an extra open flag, O_TRUNC or O_APPEND, and not the permissions. O_NOFOLLOW
// refuses a link only in the last part of the path.
platform::Status writePrivate(const std::string& path, std::string_view bytes, int mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | mode, 0600);
  if (fd < 0) return posixError(errno, "open", path);
  // The umask may only narrow 0600; an older file of ours is narrowed too.
  platform::Status status;
  if (fchmod(fd, 0600) != 0) status = posixError(errno, "chmod", path);
  if (status.ok()) status = writeAll(fd, bytes, path);
  if (close(fd) != 0 && status.ok()) status = posixError(errno, "close", path);
  return status;
}

}  // namespace

platform::Status PKFLogCreatePrivateDirectories(const std::string& path) {
  if (path.empty()) return posixError(ENOENT, "mkdir", path);
  std::size_t at = 0;
  for (;;) {
    // Starting at 1 skips a leading slash: "/a/b" tries "/a", then the whole path.
    at = path.find('/', at + 1);
    const std::string prefix = path.substr(0, at);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0) {
      const int err = errno;
      struct stat info {};
      if (err != EEXIST) return posixError(err, "mkdir", prefix);
      if (stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return posixError(ENOTDIR, "mkdir", prefix);
    }
    if (at == std::string::npos) return {};
  }
}

platform::Status PKFLogWritePrivateFile(const std::string& path, std::string_view bytes) {
  return writePrivate(path, bytes, O_TRUNC);
}

platform::Status PKFLogAppendPrivateFile(const std::string& path, std::string_view bytes) {
  return writePrivate(path, bytes, O_APPEND);
}

void PKFLogReplaceSymbolicLink(const std::string& linkPath, const std::string& target) {
  // symlink fails when the name exists, so the old entry goes first.
  unlink(linkPath.c_str());
  [[maybe_unused]] const int ignored = symlink(target.c_str(), linkPath.c_str());
}

// Works byte by byte, so different texts can give the same name: "a/b" and "a?b" both become
// "a_b".
std::string PKFLogSafeFileNameComponent(std::string_view text) {
  std::string safe(text);
  for (char& c : safe) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) c = '_';
  }
  if (safe.empty() || safe == "." || safe == "..") return "_";
  return safe;
}
