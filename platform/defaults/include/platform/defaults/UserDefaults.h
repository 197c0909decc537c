#pragma once
// User defaults: an application domain's persistent preferences, kept in one
// file, <config>/<domain>/defaults.pka, where <config> is $XDG_CONFIG_HOME
// (when set and absolute) or ~/.config. The file is a keyed archive
// (platform/archive) of one dictionary, so bytes and dates keep their kind.
//
// Keys are arbitrary text and never become part of a path. The domain must
// be a plain file name (letters, digits, ".", "_", "-"; no leading "."); a
// defaults object for any other domain lives in memory only and says so in
// the log.
//
// Threads: every operation is safe from any thread; getters answer copies
// (deep copies of containers), setters store copies. Changes are in memory at
// once and reach the file with synchronize(), which merges them into what is
// on disk under an exclusive file lock (flock), so two processes and many
// threads lose nothing: only the keys changed here overwrite the file's.
// Changes still pending when the process exits normally (or when an object
// made by create() is destroyed) are written then.
//
// A file that cannot be read as defaults is moved aside to
// defaults.pka.corrupt-<milliseconds since 1970>, reported in the log, and the
// domain starts empty: it is never silently overwritten.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/value.h"

namespace platform {

class UserDefaults {
 public:
  struct Options {
    // The configuration folder that holds the domain's folder; empty: the
    // user's ($XDG_CONFIG_HOME or ~/.config).
    std::string directory;
    // Called by synchronize() after the new file is written and synced and
    // before it replaces the old one (tests simulate a crash there).
    std::function<void()> beforeReplaceForTesting;
  };

  // The host application's defaults (HostInfo's bundle identifier).
  [[nodiscard]] static std::shared_ptr<UserDefaults> standard();
  // One shared object per domain in the user's configuration folder.
  [[nodiscard]] static std::shared_ptr<UserDefaults> forDomain(const std::string& domain);
  // A separate object (not shared), e.g. over a test folder. It reads the
  // file now.
  [[nodiscard]] static std::shared_ptr<UserDefaults> create(std::string domain, Options options = {});

  [[nodiscard]] static bool isValidDomain(std::string_view domain);

  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  [[nodiscard]] const std::string& domain() const { return domain_; }
  // The file's path; empty for an in-memory domain.
  [[nodiscard]] const std::string& filePath() const { return path_; }

  // Absent when the key has no value.
  [[nodiscard]] Value valueForKey(std::string_view key) const;
  // Stores a copy; an absent value removes the key. Values must be plain
  // (strings, numbers, dates, bytes, arrays, dictionaries, error values) and
  // fit the file (UTF-8 text, nested at most archive::kMaxNesting - 2 deep):
  // anything else (an object slot, a container that holds itself) is refused
  // here with a log line and false, so it never holds up later writes.
  bool setValue(const Value& value, std::string_view key);
  void removeValueForKey(std::string_view key);

  // Typed reads: the fallback when the key is missing or holds another kind
  // (numbers convert among themselves).
  [[nodiscard]] bool boolForKey(std::string_view key, bool fallback = false) const;
  [[nodiscard]] std::int64_t integerForKey(std::string_view key, std::int64_t fallback = 0) const;
  [[nodiscard]] double doubleForKey(std::string_view key, double fallback = 0) const;
  [[nodiscard]] std::optional<std::string> stringForKey(std::string_view key) const;
  [[nodiscard]] BytesRef dataForKey(std::string_view key) const;
  [[nodiscard]] std::optional<Date> dateForKey(std::string_view key) const;
  [[nodiscard]] ArrayRef arrayForKey(std::string_view key) const;
  [[nodiscard]] DictionaryRef dictionaryForKey(std::string_view key) const;
  void setBool(bool value, std::string_view key) { setValue(Value(value), key); }
  void setInteger(std::int64_t value, std::string_view key) { setValue(Value(static_cast<long long>(value)), key); }
  void setDouble(double value, std::string_view key) { setValue(Value(value), key); }
  void setString(std::string value, std::string_view key) { setValue(Value(std::move(value)), key); }
  void setData(Bytes value, std::string_view key) { setValue(Value(std::move(value)), key); }
  void setDate(Date value, std::string_view key) { setValue(Value(value), key); }

  // Every key and value (a deep copy).
  [[nodiscard]] Dictionary dictionaryRepresentation() const;

  // Merges the pending changes into the file and reloads what other
  // processes wrote. Blocks on file I/O and on the file lock; changes made
  // meanwhile stay pending. On failure the changes stay pending too.
  Status synchronize();

 private:
  UserDefaults(std::string domain, Options options);
  struct DiskState;
  [[nodiscard]] DiskState readFile(bool locked);
  [[nodiscard]] Status writeFile(const Dictionary& contents);
  void removeStaleTemporaryFiles();
  [[nodiscard]] bool hasPendingChanges() const;
  friend struct UserDefaultsRegistry;

  const std::string domain_;
  const Options options_;
  std::string folder_;
  std::string path_;

  mutable std::mutex mutex_;  // guards values_ and pending_
  Dictionary values_;         // what this process sees
  Dictionary pending_;        // changed keys -> new value (absent: removed)
  std::mutex syncMutex_;      // one synchronize at a time
};

}  // namespace platform
