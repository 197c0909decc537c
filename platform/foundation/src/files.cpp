#include "platform/foundation/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "file_error.h"
#include "read_to_end.h"

namespace platform::files {
namespace fs = std::filesystem;
namespace {

ErrorRef errorFrom(const std::error_code& ec, std::string_view operation, const std::string& path) {
  return detail::fileError(ec.value(), operation, path);
}

// lstat doesn't follow links, so a dangling symbolic link counts as present here while exists()
// reports it missing.
bool lexists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

Status writeAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    // write may accept only part of the data, so each pass goes on from the first unwritten byte.
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return detail::fileError(errno, "write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status writeWithFlags(const std::string& path, std::string_view bytes, int flags) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return detail::fileError(errno, "open", path);
  Status status = writeAll(fd, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), path);
  // close can report a write failure that surfaced late, but it must not replace an earlier error.
  if (::close(fd) != 0 && status.ok()) status = detail::fileError(errno, "close", path);
  return status;
}

// The folder's entry is written to disk, so a rename in it survives a crash.
void syncDirectory(const std::string& directory) {
  // An empty directory is what deletingLastPathComponent returns for a bare name, so it stands for
  // the current folder. A failure here is not reported, since the rename has already taken effect.
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Status writeAtomicallyRaw(const std::string& path, const std::uint8_t* data, std::size_t size, unsigned permissions) {
  const std::string directory = deletingLastPathComponent(path);
  // For "cfg/a.json" the template is "cfg/.a.json.tmp-XXXXXX"; mkostemp replaces the X's in this
  // string with characters that make the name unique, so temp afterwards holds the real path.
  std::string temp = joinPath(directory.empty() ? "." : directory, "." + lastPathComponent(path) + ".tmp-XXXXXX");
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return detail::fileError(errno, "create temporary file for", path);
  Status status = writeAll(fd, data, size, temp);
  // mkostemp creates the file for its owner alone, so the wanted permissions are set explicitly.
  // Unlike the mode given to open, these are not narrowed by the umask.
  if (status.ok() && ::fchmod(fd, static_cast<mode_t>(permissions)) != 0) status = detail::fileError(errno, "chmod", temp);
  // The data must reach the disk before the rename gives it the final name; otherwise a crash
  // could leave that name on an incomplete file.
  if (status.ok() && ::fsync(fd) != 0) status = detail::fileError(errno, "fsync", temp);
  if (::close(fd) != 0 && status.ok()) status = detail::fileError(errno, "close", temp);
  if (status.ok() && ::rename(temp.c_str(), path.c_str()) != 0) status = detail::fileError(errno, "rename onto", path);
  // Whichever step failed, the destination still has its old content and only the temporary file
  // has to go.
  if (!status.ok()) {
    ::unlink(temp.c_str());
    return status;
  }
  syncDirectory(directory);
  return {};
}

}  // namespace

Status writeAtomically(const std::string& path, const Bytes& bytes, unsigned permissions) {
  return writeAtomicallyRaw(path, bytes.data(), bytes.size(), permissions);
}

Status writeAtomically(const std::string& path, std::string_view bytes, unsigned permissions) {
  return writeAtomicallyRaw(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), permissions);
}

// Rewrites an existing file in place, so it keeps its permissions and hard links, whereas
// writeAtomically puts a new file under the name.
Status writeFile(const std::string& path, std::string_view bytes) { return writeWithFlags(path, bytes, O_TRUNC); }

// With O_APPEND the system moves to the current end of the file before each write.
Status appendToFile(const std::string& path, std::string_view bytes) { return writeWithFlags(path, bytes, O_APPEND); }

Result<Bytes> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return detail::fileError(errno, "open", path);
  Result<Bytes> out = detail::readToEnd(fd, path);
  ::close(fd);
  return out;
}

Status createDirectories(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return errorFrom(ec, "create folder", path);
  // Confirms that the path ends up as a folder, or a link to one, whatever create_directories made
  // of something already there.
  if (!isDirectory(path)) return detail::fileError(ENOTDIR, "create folder", path);
  return {};
}

Status moveByCopying(const std::string& from, const std::string& to) {
  // Copy beside the destination first, so the destination only ever holds
  // a complete copy.
  const std::string directory = deletingLastPathComponent(to);
  // The "/" in the prefix makes makeTemporaryDirectory take it as a path. For a destination of
  // "/data/x" the staging folder is "/data/.move-" plus six generated characters.
  auto tempDirectory = makeTemporaryDirectory(directory.empty() ? "./.move-" : directory + "/.move-");
  if (!tempDirectory) return tempDirectory.error();
  const std::string staged = joinPath(*tempDirectory, "item");
  Status status = copyItem(from, staged);
  if (status.ok() && ::rename(staged.c_str(), to.c_str()) != 0) status = detail::fileError(errno, "rename onto", to);
  std::error_code ec;
  // Runs on success and failure alike. On success "item" has already been renamed away and the
  // folder is empty.
  fs::remove_all(*tempDirectory, ec);
  if (!status.ok()) return status;
  // The source goes last, once the destination is complete. If this removal fails the caller gets
  // an error although the new copy is in place, and some of the source may remain.
  fs::remove_all(from, ec);
  if (ec) return errorFrom(ec, "remove moved", from);
  return {};
}

Status moveItem(const std::string& from, const std::string& to, bool replaceExisting) {
  if (!lexists(from)) return detail::fileError(ENOENT, "move", from);
  if (lexists(to)) {
    if (!replaceExisting) return detail::fileError(EEXIST, "move onto", to);
    // isDirectory follows links, so a link to a folder is refused as well, even with
    // replaceExisting.
    if (isDirectory(to)) return detail::fileError(EISDIR, "move onto", to);
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  // EXDEV means the paths are on different file systems, the one failure that copying can get
  // round.
  if (errno != EXDEV) return detail::fileError(errno, "move to " + to + " from", from);
  return moveByCopying(from, to);
}

Status copyItem(const std::string& from, const std::string& to) {
  // Refusing an existing destination also lets the cleanup below treat whatever is at the
  // destination after a failure as this copy's own partial result.
  if (lexists(to)) return detail::fileError(EEXIST, "copy onto", to);
  std::error_code ec;
  // Symbolic links are recreated as links, not followed, so a linked tree isn't pulled into the
  // copy.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    if (lexists(to)) fs::remove_all(to, ignored);
    return errorFrom(ec, "copy to " + to + " from", from);
  }
  return {};
}

Status removeItem(const std::string& path) {
  // remove_all counts a missing path as success, so absence is checked here to report ENOENT.
  if (!lexists(path)) return detail::fileError(ENOENT, "remove", path);
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return errorFrom(ec, "remove", path);
  return {};
}

Status createSymbolicLink(const std::string& linkPath, const std::string& target) {
  if (::symlink(target.c_str(), linkPath.c_str()) != 0) return detail::fileError(errno, "create link", linkPath);
  return {};
}

Result<std::uint64_t> fileSize(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return detail::fileError(errno, "stat", path);
  return static_cast<std::uint64_t>(st.st_size);
}

Result<Date> modificationDate(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return detail::fileError(errno, "stat", path);
  // Joins both parts in a double: 10 s and 500000000 ns give 10.5.
  return Date{static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9};
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::vector<std::string>> listDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return detail::fileError(errno, "list", path);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting by bytes gives callers a repeatable one, with "B" before
  // "a".
  std::sort(names.begin(), names.end());
  return names;
}

std::string temporaryDirectory() {
  const char* env = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both give "/tmp". Trailing slashes are then cut, so "/var/tmp/"
  // becomes "/var/tmp" while "/" stays.
  std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

Result<std::string> makeTemporaryFile(std::string_view prefix, const std::optional<std::string>& directory) {
  std::string path = joinPath(directory.value_or(temporaryDirectory()), std::string(prefix) + "XXXXXX");
  // Creates the file as well as the name. It stays on disk, empty, after the close below, which
  // keeps the name taken until the caller removes it.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return detail::fileError(errno, "create temporary file", path);
  ::close(fd);
  return path;
}

Result<std::string> makeTemporaryDirectory(std::string_view prefix) {
  // A prefix holding "/" names its own folder (used for staging beside a destination).
  std::string path = prefix.find('/') != std::string_view::npos ? std::string(prefix) + "XXXXXX"
                                                                 : joinPath(temporaryDirectory(), std::string(prefix) + "XXXXXX");
  // mkdtemp writes the generated name into path and creates the folder with access for its owner
  // only.
  if (::mkdtemp(path.data()) == nullptr) return detail::fileError(errno, "create temporary folder", path);
  return path;
}

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 even when the user has no entry, so found is checked too. pw_dir points
  // into buffer and is copied into the returned string before buffer goes away.
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return pw.pw_dir;
  return "/";
}

std::string desktopDirectory() {
  if (const char* desktop = std::getenv("XDG_DESKTOP_DIR"); desktop != nullptr && *desktop != '\0') return desktop;
  return joinPath(homeDirectory(), "Desktop");
}

std::string joinPath(std::string_view directory, std::string_view name) {
  // "a" or "a/" with "b" gives "a/b", and an empty directory gives just "b". A leading slash in
  // name isn't special: "a" with "/b" gives "a//b".
  if (directory.empty()) return std::string(name);
  std::string out(directory);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Only the root keeps its slash: "a/b/" gives "b", while "/" and "//" give "/".
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  // "a/b/" gives "a" and "/a" gives "/", but a bare "a" gives an empty string, which callers must
  // turn into "." before using it as a folder.
  if (slash == std::string_view::npos) return std::string();
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace platform::files
