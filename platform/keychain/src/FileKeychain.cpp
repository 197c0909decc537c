/*
 * Keeps each item as one file in a private folder, named after its service and account. The item
 * operations take mutex_, have prepareDirectory() check the folder, and only then touch a file. An
 * add writes and syncs a temporary file before it links it to the item's name, so a reader finds
 * either no item or a whole one. Failed system calls come back as statuses that carry the step and
 * the errno text, with statuses of their own for missing and duplicate items.
 */
#include "platform/keychain/FileKeychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/bytes.h"
#include "platform/foundation/crypto.h"
#include "platform/foundation/files.h"
#include "platform/foundation/host_info.h"
#include "platform/keychain/KeychainStatus.h"

namespace platform::keychain {
namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor twice.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

ErrorRef systemError(std::int64_t status, const char* call, const char* step, int err) {
  return statusError(status, std::string(call) + ": " + step + ": " + std::strerror(err));
}

std::string hexOf(std::string_view text) { return hexString(Bytes(text.begin(), text.end())); }

// The application's folder name: the host's bundle identifier, else the
// process name; never a path of its own.
std::string applicationID() {
  std::string id = HostInfo::current().bundleIdentifier();
  if (id.empty()) id = HostInfo::current().processName();
  // "." would name the data folder itself and ".." its parent. A name such as "a/b" becomes "a_b"
  // below, so it stays one folder.
  if (id.empty() || id == "." || id == "..") id = "keychain-user";
  for (char& c : id) {
    if (c == '/') c = '_';
  }
  return id;
}

// Makes every missing folder of `path` with mode 0700.
Status makeFolders(const std::string& path) {
  // Starts at 1 to skip the root slash: "/a/b" makes "/a", then "/a/b". The npos test has to end
  // the loop before the step, because npos + 1 wraps to 0.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    // EEXIST also covers a folder that another process has just made. If the last name is not a
    // directory, the O_DIRECTORY open in prepareDirectory() refuses it.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return systemError(kAuthFailed, "keychain folder", "mkdir", errno);
    }
    if (slash == std::string::npos) return {};
  }
}

Status writeAll(int fd, const Bytes& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so EIO stands in for it. A short write is no error:
    // the loop goes on from `written`.
    if (n <= 0) return systemError(kAuthFailed, "add generic password", "write", n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  return {};
}

Result<Bytes> readAll(int fd) {
  Bytes data;
  std::uint8_t buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError(kAuthFailed, "find generic password", "read", errno);
    if (n == 0) return data;
    data.insert(data.end(), buffer, buffer + n);
  }
}

}  // namespace

std::string FileKeychain::defaultDirectory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, since prepareDirectory() accepts only absolute folders.
  // With "/data" and the application name "app" the result is "/data/app/keychain".
  const std::string data = xdg && xdg[0] == '/' ? std::string(xdg) : files::joinPath(files::homeDirectory(), ".local/share");
  return files::joinPath(files::joinPath(data, applicationID()), "keychain");
}

std::string FileKeychain::itemPath(std::string_view service, std::string_view account) const {
  // Hex keeps slashes out of the file name, and the dot is no hex digit, so two different pairs
  // cannot meet: "ab" and "c" give "6162.63", "a" and "bc" give "61.6263".
  return files::joinPath(directory_, hexOf(service) + "." + hexOf(account));
}

// The folder exists, is a directory of this user (not a link) and is 0700.
// Only an add makes a missing folder; to the other calls it holds no item.
Status FileKeychain::prepareDirectory(bool make) {
  if (directory_.empty() || directory_.front() != '/') return statusError(kParam, "keychain folder: not an absolute path");
  if (!make) {
    struct stat info {};
    // Only ENOENT means that there is no folder yet. Other lstat failures are left to the open
    // below, which reports them.
    if (::lstat(directory_.c_str(), &info) != 0 && errno == ENOENT) return statusError(kItemNotFound, "keychain folder: none");
  } else if (Status made = makeFolders(directory_); !made.ok()) {
    return made;
  }
  // The owner and mode are checked and changed through this descriptor, not the path, so all the
  // steps concern the same folder even if the name is changed meanwhile.
  Descriptor folder(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.fd < 0) return systemError(kAuthFailed, "keychain folder", "open", errno);
  struct stat info {};
  if (::fstat(folder.fd, &info) != 0) return systemError(kAuthFailed, "keychain folder", "stat", errno);
  if (info.st_uid != ::geteuid()) return statusError(kAuthFailed, "keychain folder: owned by another user");
  // A folder with 0755, for example, is tightened to 0700 instead of being refused.
  if ((info.st_mode & 0777) != 0700 && ::fchmod(folder.fd, 0700) != 0) {
    return systemError(kAuthFailed, "keychain folder", "chmod", errno);
  }
  return {};
}

Result<Bytes> FileKeychain::findGenericPassword(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (Status ready = prepareDirectory(false); !ready.ok()) return ready.error();
  // Non-blocking, so that a FIFO in the item's place cannot hold the call.
  Descriptor item(::open(itemPath(service, account).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // A symbolic link in the item's place fails the open because of O_NOFOLLOW and ends as
  // kAuthFailed, not as a missing item.
  if (item.fd < 0) {
    if (errno == ENOENT) return statusError(kItemNotFound, "find generic password");
    return systemError(kAuthFailed, "find generic password", "open", errno);
  }
  struct stat info {};
  if (::fstat(item.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return statusError(kAuthFailed, "find generic password: the item is not a plain file");
  }
  return readAll(item.fd);
}

Status FileKeychain::findGenericPasswordItem(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (Status ready = prepareDirectory(false); !ready.ok()) return ready;
  struct stat info {};
  // lstat looks at the name itself, so a link counts as no plain file, in line with
  // findGenericPassword(). The item's data is not read.
  if (::lstat(itemPath(service, account).c_str(), &info) != 0) {
    if (errno == ENOENT) return statusError(kItemNotFound, "find generic password");
    return systemError(kAuthFailed, "find generic password", "stat", errno);
  }
  if (!S_ISREG(info.st_mode)) return statusError(kAuthFailed, "find generic password: the item is not a plain file");
  return {};
}

Status FileKeychain::addGenericPassword(std::string_view service, std::string_view account, const Bytes& data) {
  std::lock_guard lock(mutex_);
  if (Status ready = prepareDirectory(true); !ready.ok()) return ready;
  const std::string path = itemPath(service, account);
  // The temporary file lies in the same folder because link() cannot cross file systems. Item
  // names hold only hex digits and one dot, so none can equal a ".new-" name.
  const std::string temporary = files::joinPath(directory_, ".new-" + hexString(secureRandomBytes(8)));
  {
    // O_EXCL makes sure that the file is a new one, and 0600 keeps it to this user from the start.
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) return systemError(kAuthFailed, "add generic password", "create", errno);
    Status written = writeAll(file.fd, data);
    // The data must reach the disk before the item gets its name; otherwise a crash could leave an
    // item with missing content.
    if (written.ok() && ::fsync(file.fd) != 0) written = systemError(kAuthFailed, "add generic password", "fsync", errno);
    if (!written.ok()) {
      ::unlink(temporary.c_str());
      return written;
    }
  }
  // link() never replaces: an item that exists (even one another process
  // just added) keeps its data.
  const int linked = ::link(temporary.c_str(), path.c_str());
  // Saved here because the unlink that follows may change errno.
  const int linkError = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    if (linkError == EEXIST) return statusError(kDuplicateItem, "add generic password");
    return systemError(kAuthFailed, "add generic password", "link", linkError);
  }
  Descriptor folder(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Syncs the new directory entry. The item is already in place by now, so a failure here does not
  // fail the add.
  if (folder.fd >= 0) (void)::fsync(folder.fd);
  return {};
}

Status FileKeychain::deleteGenericPassword(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (Status ready = prepareDirectory(false); !ready.ok()) return ready;
  // Removes the name without opening it: if it is a link, the link goes and its target stays.
  if (::unlink(itemPath(service, account).c_str()) != 0) {
    if (errno == ENOENT) return statusError(kItemNotFound, "delete generic password");
    return systemError(kAuthFailed, "delete generic password", "unlink", errno);
  }
  return {};
}

}  // namespace platform::keychain
