/*
 * Holds what the process reports about itself and its host, in one shared instance reached through
 * current(). Construction and reset() fill in detected defaults, and setters replace them until
 * the next reset(). One mutex guards all of it, and getters return copies made under the lock, so
 * a value already fetched doesn't change when another thread sets a new one. Two values fetched by
 * separate calls may come from before and after a change.
 */
#include "platform/foundation/host_info.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

std::string unquoted(std::string value) {
  // Strips one matching pair of quotes, single or double. The size check keeps a lone quote
  // character from counting as both ends.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string detectSystemVersion() {
  std::ifstream osRelease("/etc/os-release");
  std::string line;
  while (std::getline(osRelease, line)) {
    if (line.rfind("VERSION_ID=", 0) == 0) {
      // 11 is the length of "VERSION_ID=", so VERSION_ID="12" yields 12. An empty value doesn't
      // end the search, and if no line gives one the kernel release is used.
      const std::string value = unquoted(line.substr(11));
      if (!value.empty()) return value;
    }
  }
  utsname names{};
  if (uname(&names) == 0) {
    const std::string release = names.release;  // e.g. "6.1.0-18-amd64"
    // Keeps the leading digits and dots, so the release above becomes "6.1.0". If nothing else
    // follows them, end is npos and substr returns the whole string.
    const auto end = release.find_first_not_of("0123456789.");
    return release.substr(0, end);
  }
  return "0";
}

std::string detectProcessName() { return program_invocation_short_name; }

}  // namespace

HostInfo::HostInfo() { reset(); }

HostInfo& HostInfo::current() {
  // Built on the first call; the language guarantees a single construction even when several
  // threads arrive together.
  static HostInfo instance;
  return instance;
}

void HostInfo::reset() {
  // Held through detection as well, so other threads see either the old set of values or the new
  // one, never a mix within the reset.
  std::lock_guard lock(mutex_);
  main_ = BundleInfo();
  plugin_ = BundleInfo();
  allowsArbitraryLoads_ = false;
  processName_ = detectProcessName();
  systemVersion_ = detectSystemVersion();
}

BundleInfo HostInfo::mainBundle() const {
  std::lock_guard lock(mutex_);
  return main_;
}

void HostInfo::setMainBundle(BundleInfo bundle) {
  std::lock_guard lock(mutex_);
  main_ = std::move(bundle);
}

BundleInfo HostInfo::pluginBundle() const {
  std::lock_guard lock(mutex_);
  return plugin_;
}

void HostInfo::setPluginBundle(BundleInfo bundle) {
  std::lock_guard lock(mutex_);
  plugin_ = std::move(bundle);
}

std::string HostInfo::bundleIdentifier() const {
  std::lock_guard lock(mutex_);
  return main_.bundleIdentifier();
}

void HostInfo::setBundleIdentifier(std::string identifier) {
  std::lock_guard lock(mutex_);
  main_.setBundleIdentifier(std::move(identifier));
}

std::string HostInfo::shortVersion() const {
  std::lock_guard lock(mutex_);
  return main_.shortVersion();
}

void HostInfo::setShortVersion(std::string version) {
  std::lock_guard lock(mutex_);
  main_.setShortVersion(std::move(version));
}

std::string HostInfo::version() const {
  std::lock_guard lock(mutex_);
  return main_.version();
}

void HostInfo::setVersion(std::string version) {
  std::lock_guard lock(mutex_);
  main_.setVersion(std::move(version));
}

std::optional<std::string> HostInfo::infoValue(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return main_.infoValue(key);
}

void HostInfo::setInfoValue(std::string key, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  main_.setInfoValue(std::move(key), std::move(value));
}

bool HostInfo::allowsArbitraryLoads() const {
  std::lock_guard lock(mutex_);
  return allowsArbitraryLoads_;
}

void HostInfo::setAllowsArbitraryLoads(bool allows) {
  std::lock_guard lock(mutex_);
  allowsArbitraryLoads_ = allows;
}

std::string HostInfo::processName() const {
  std::lock_guard lock(mutex_);
  return processName_;
}

void HostInfo::setProcessName(std::string name) {
  std::lock_guard lock(mutex_);
  processName_ = std::move(name);
}

std::string HostInfo::systemVersion() const {
  std::lock_guard lock(mutex_);
  return systemVersion_;
}

void HostInfo::setSystemVersion(std::string version) {
  std::lock_guard lock(mutex_);
  systemVersion_ = std::move(version);
}

HostInfo::SystemVersion HostInfo::systemVersionComponents() const {
  // The getter locks and hands over a copy, so the parse runs without the lock and p points into
  // text no setter can change.
  const std::string text = systemVersion();
  long parts[3] = {0, 0, 0};
  const char* p = text.c_str();
  for (long& part : parts) {
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so an old value would look
    // like a failure.
    errno = 0;
    const long value = std::strtol(p, &end, 10);
    // No digits, an overflow or a negative number ends the parse, leaving this part and the later
    // ones 0.
    if (end == p || errno != 0 || value < 0) break;
    part = value;
    // "12.4" gives 12, steps over the dot, gives 4 and stops at the end of the text: {12, 4, 0}.
    if (*end != '.') break;
    p = end + 1;
  }
  return {parts[0], parts[1], parts[2]};
}

std::string HostInfo::pluginResourceDirectory() const {
  std::lock_guard lock(mutex_);
  return plugin_.resourceDirectory();
}

void HostInfo::setPluginResourceDirectory(std::string directory) {
  std::lock_guard lock(mutex_);
  plugin_.setResourceDirectory(std::move(directory));
}

}  // namespace platform
