/*
 * Keeps a domain's preferences in two dictionaries: values_ answers reads, and pending_ records
 * the keys changed since they were last written. Setters update both under mutex_. synchronize()
 * takes syncMutex_, then the file lock, reads the file again, lays the pending changes over it,
 * writes the result to a temporary file and renames that into place. mutex_ is not held during
 * file I/O, so readers do not wait for the disk. Objects from forDomain() stay in a registry that
 * writes pending changes at exit; others write theirs in the destructor.
 */
#include "platform/defaults/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "FileLock.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/foundation/files.h"
#include "platform/log.h"

namespace platform {
namespace {

constexpr const char* kFileName = "defaults.pka";
constexpr const char* kLockName = "defaults.lock";

std::string userConfigDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative path would make the folder depend on the current directory, so it is treated like
  // an unset one.
  if (xdg && xdg[0] == '/') return xdg;
  return files::joinPath(files::homeDirectory(), ".config");
}

// The file is an archive of one dictionary, so a value sits one level below
// its root.
constexpr std::size_t kValueDepth = 2;

// No object slots but error values: what a reader gets back as it was.
bool holdsOnlyPlainValues(const Value& v) {
  switch (v.kind()) {
    // An empty object slot fails the cast too and is refused.
    case Value::Kind::Object: return std::dynamic_pointer_cast<const Error>(v.object()) != nullptr;
    case Value::Kind::Array:
      for (const Value& item : *v.arrayRef()) {
        if (!holdsOnlyPlainValues(item)) return false;
      }
      return true;
    case Value::Kind::Dictionary:
      for (const auto& [key, item] : *v.dictionaryRef()) {
        if (!holdsOnlyPlainValues(item)) return false;
      }
      return true;
    default: return true;
  }
}

// An absent value marks a removal. With target {a: 1, b: 2} and changes {a: absent, c: 3} the
// result is {b: 2, c: 3}.
void applyChanges(Dictionary& target, const Dictionary& changes) {
  for (const auto& [key, value] : changes) {
    if (value.isAbsent()) {
      target.erase(key);
    } else {
      target.insert_or_assign(key, value);
    }
  }
}

Status writeAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write() may take fewer bytes than asked: if 6 of 10 go out, the next round sends the
    // remaining 4 from offset 6.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return posix_error::fromErrno(errno, "write");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// A missing file counts as Ok with empty values. Corrupt comes back only from a read without the
// lock; under the lock the file is moved aside and the result becomes Ok or Failed.
struct UserDefaults::DiskState {
  enum { Ok, Corrupt, Failed } state = Ok;
  Dictionary values;
  ErrorRef error;
};

// The shared objects of forDomain(), written out at exit when they still
// hold changes. Never destroyed: other exit handlers may still use defaults.
struct UserDefaultsRegistry {
  std::mutex mutex;
  // These references keep the objects alive until the process ends, so their destructors do not
  // write pending changes; flushAll() has to.
  std::map<std::string, std::shared_ptr<UserDefaults>, std::less<>> domains;

  static UserDefaultsRegistry& shared() {
    static UserDefaultsRegistry* registry = [] {
      // Make sure the logger exists before the exit handler is registered,
      // so it is torn down only after the handler has run.
      log::debug("user defaults: registry created");
      auto* r = new UserDefaultsRegistry;
      std::atexit([] { shared().flushAll(); });
      return r;
    }();
    return *registry;
  }

  void flushAll() {
    std::map<std::string, std::shared_ptr<UserDefaults>, std::less<>> copy;
    {
      std::lock_guard lock(mutex);
      // Copied so that the registry's mutex is not held while synchronize() waits for files and
      // locks.
      copy = domains;
    }
    for (auto& [name, defaults] : copy) {
      if (defaults->hasPendingChanges()) (void)defaults->synchronize();
    }
  }
};

bool UserDefaults::isValidDomain(std::string_view domain) {
  // The leading-dot test also rules out "." and "..", and the empty test must come first because
  // front() needs a character.
  if (domain.empty() || domain.size() > 200 || domain.front() == '.') return false;
  for (char c : domain) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::shared_ptr<UserDefaults> UserDefaults::forDomain(const std::string& domain) {
  auto& registry = UserDefaultsRegistry::shared();
  // Held across create(), including its file read, so two threads asking for the same new domain
  // cannot end up with two objects.
  std::lock_guard lock(registry.mutex);
  auto it = registry.domains.find(domain);
  if (it != registry.domains.end()) return it->second;
  auto defaults = create(domain);
  registry.domains.emplace(domain, defaults);
  return defaults;
}

std::shared_ptr<UserDefaults> UserDefaults::create(std::string domain, Options options) {
  return std::shared_ptr<UserDefaults>(new UserDefaults(std::move(domain), std::move(options)));
}

UserDefaults::UserDefaults(std::string domain, Options options) : domain_(std::move(domain)), options_(std::move(options)) {
  if (!isValidDomain(domain_)) {
    log::warning("User defaults for the domain \"" + domain_ + "\" are kept in memory only: not a plain file name.");
    // path_ stays empty here, which is how synchronize() recognises a domain without a file.
    return;
  }
  folder_ = files::joinPath(options_.directory.empty() ? userConfigDirectory() : options_.directory, domain_);
  path_ = files::joinPath(folder_, kFileName);
  // Read without the lock, so opening a domain does not wait for a writer; writers replace the
  // file by rename.
  DiskState disk = readFile(false);
  if (disk.state == DiskState::Corrupt) {
    // Only under the lock: another process may be replacing the file.
    if (auto lock = defaults_detail::FileLock::acquire(files::joinPath(folder_, kLockName))) disk = readFile(true);
  }
  if (disk.state == DiskState::Failed) {
    log::warning("User defaults of \"" + domain_ + "\" could not be read: " +
                 (disk.error ? disk.error->localizedDescription() : std::string("unknown error")));
  }
  values_ = std::move(disk.values);
}

UserDefaults::~UserDefaults() {
  if (hasPendingChanges()) (void)synchronize();
}

UserDefaults::DiskState UserDefaults::readFile(bool locked) {
  DiskState disk;
  auto bytes = files::readFile(path_);
  if (!bytes) {
    // ENOENT just means nothing has been saved yet. Other errors must not look like an empty
    // domain, or the next write would replace contents that were never read.
    if (!bytes.error()->is(posix_error::kDomain, ENOENT)) {
      disk.state = DiskState::Failed;
      disk.error = bytes.error();
    }
    return disk;
  }
  Value contents = archive::KeyedUnarchiver::unarchivedValue(*bytes);
  if (auto dict = contents.dictionaryRef()) {
    disk.values = std::move(*dict);
    return disk;
  }
  disk.state = DiskState::Corrupt;
  if (!locked) return disk;
  // Kept aside, never overwritten: it may hold what someone wants back.
  auto ms = static_cast<long long>(Date::now().secondsSince1970 * 1000);
  std::string aside = path_ + ".corrupt-" + std::to_string(ms);
  // rename() would silently replace an existing file, so a taken name gets a counter: at 12.5 s
  // the suffix is 12500, then 12500-1, then 12500-2.
  for (int n = 1; files::exists(aside); ++n) aside = path_ + ".corrupt-" + std::to_string(ms) + "-" + std::to_string(n);
  if (::rename(path_.c_str(), aside.c_str()) != 0) {
    disk.state = DiskState::Failed;
    disk.error = posix_error::fromErrno(errno, "move aside " + path_);
    return disk;
  }
  log::warning("User defaults file " + path_ + " was damaged; moved aside to " + aside + ", starting empty.");
  // Ok with empty values lets synchronize() go on and write a new file from the pending changes
  // alone.
  disk.state = DiskState::Ok;
  return disk;
}

// The caller must hold the file lock. Until the rename succeeds the old file stays untouched, so a
// failure at an earlier step loses nothing on disk.
Status UserDefaults::writeFile(const Dictionary& contents) {
  auto bytes = archive::KeyedArchiver::archivedDataWithValue(Value(std::make_shared<Dictionary>(contents)));
  if (!bytes) return bytes.error();
  // Placed beside the target because rename() cannot cross file systems; mkostemp() fills in the
  // X's in this buffer.
  std::string temp = path_ + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return posix_error::fromErrno(errno, "create " + temp);
  Status status = writeAll(fd, *bytes);
  // The data must be on disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  if (status && ::fsync(fd) != 0) status = posix_error::fromErrno(errno, "fsync " + temp);
  // The descriptor is closed even after a failure, but the first error is the one reported.
  if (::close(fd) != 0 && status) status = posix_error::fromErrno(errno, "close " + temp);
  if (status && options_.beforeReplaceForTesting) options_.beforeReplaceForTesting();
  if (status && ::rename(temp.c_str(), path_.c_str()) != 0) status = posix_error::fromErrno(errno, "rename " + temp);
  if (!status) {
    ::unlink(temp.c_str());
    return status;
  }
  // The rename itself must survive a power cut too.
  if (int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

void UserDefaults::removeStaleTemporaryFiles() {
  // Temporary files are only made under the lock, which we hold: any left
  // are from a writer that died before its rename.
  auto names = files::listDirectory(folder_);
  if (!names) return;
  const std::string prefix = std::string(kFileName) + ".tmp-";
  for (const auto& name : *names) {
    // Names shorter than the prefix compare unequal, and files moved aside as ".corrupt-" do not
    // match, so they are kept.
    if (name.compare(0, prefix.size(), prefix) == 0) ::unlink(files::joinPath(folder_, name).c_str());
  }
}

bool UserDefaults::hasPendingChanges() const {
  std::lock_guard lock(mutex_);
  return !pending_.empty();
}

Status UserDefaults::synchronize() {
  if (path_.empty()) return {};
  // Taken before the file lock and held to the end, so a second thread cannot reload values_
  // between this thread's read and its final update.
  std::lock_guard sync(syncMutex_);
  if (auto made = files::createDirectories(folder_); !made) return made;
  auto fileLock = defaults_detail::FileLock::acquire(files::joinPath(folder_, kLockName));
  if (!fileLock) return fileLock.error();

  removeStaleTemporaryFiles();
  DiskState disk = readFile(true);
  // Stops before pending_ is touched, so the changes wait for the next attempt.
  if (disk.state != DiskState::Ok) return disk.error;
  Dictionary changes;
  {
    std::lock_guard lock(mutex_);
    // Setters running during the write now fill a fresh pending_, while values_ still shows the
    // changes taken here.
    changes.swap(pending_);
  }
  Dictionary merged = std::move(disk.values);
  applyChanges(merged, changes);
  // With nothing to write the file is left alone, but values_ is still refreshed from it below.
  if (!changes.empty()) {
    if (Status written = writeFile(merged); !written) {
      std::lock_guard lock(mutex_);
      // try_emplace keeps an existing entry: if a = 1 failed to write and a was set to 2
      // meanwhile, 2 stays pending, while an untouched b = 3 is put back.
      for (auto& [key, value] : changes) pending_.try_emplace(key, std::move(value));  // newer changes win
      return written;
    }
  }
  std::lock_guard lock(mutex_);
  values_ = std::move(merged);
  // Changes made during the write are not in merged; without this step readers would see them
  // vanish until the next synchronize.
  applyChanges(values_, pending_);
  return {};
}

Value UserDefaults::valueForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  // Copied while the lock is held, so a concurrent setter cannot replace the entry halfway
  // through.
  return it == values_.end() ? Value() : it->second.deepCopy();
}

bool UserDefaults::setValue(const Value& value, std::string_view key) {
  if (value.isAbsent()) {
    removeValueForKey(key);
    return true;
  }
  // Refused here, not at the next synchronize: a value the file cannot hold
  // would keep every later change of the domain from reaching the disk.
  // (The archive check bounds the nesting, so the walk after it is bounded.)
  Status archivable = archive::KeyedArchiver::checkArchivable(value, kValueDepth);
  if (!archivable || !holdsOnlyPlainValues(value)) {
    log::warning("User defaults: the value for \"" + std::string(key) + "\" cannot be stored (" +
                 (archivable ? kindName(value.kind()) + std::string(" holding an object")
                             : archivable.error()->localizedDescription()) +
                 ").");
    return false;
  }
  // Copied before locking, which keeps the time under mutex_ short.
  Value copy = value.deepCopy();
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), copy);
  pending_.insert_or_assign(std::string(key), std::move(copy));
  return true;
}

void UserDefaults::removeValueForKey(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
  // Recorded even when values_ lacks the key, because another process may have added it to the
  // file since the last read.
  pending_.insert_or_assign(std::string(key), Value());
}

bool UserDefaults::boolForKey(std::string_view key, bool fallback) const {
  Value v = valueForKey(key);
  return v.isNumber() ? v.boolValue() : fallback;
}

std::int64_t UserDefaults::integerForKey(std::string_view key, std::int64_t fallback) const {
  Value v = valueForKey(key);
  return v.isNumber() ? v.intValue() : fallback;
}

double UserDefaults::doubleForKey(std::string_view key, double fallback) const {
  Value v = valueForKey(key);
  return v.isNumber() ? v.doubleValue() : fallback;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  return valueForKey(key).stringIf();
}

BytesRef UserDefaults::dataForKey(std::string_view key) const { return valueForKey(key).bytes(); }

std::optional<Date> UserDefaults::dateForKey(std::string_view key) const { return valueForKey(key).date(); }

// The array belongs to the copy made by valueForKey(); changing it does not alter the defaults
// until it is passed to setValue().
ArrayRef UserDefaults::arrayForKey(std::string_view key) const { return valueForKey(key).arrayRef(); }

DictionaryRef UserDefaults::dictionaryForKey(std::string_view key) const { return valueForKey(key).dictionaryRef(); }

Dictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  // Wrapped in a Value to use its deepCopy(), so nested containers are copied as well.
  return *Value(values_).deepCopy().dictionaryRef();
}

}  // namespace platform
