#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/dispatch/RecursiveLock.h"
#include "platform/log.h"

namespace {

// Per thread, the open regions in the order they were entered: a fixed array
// of (object, function name) pairs, so that entering and leaving a region
// allocates nothing. Regions nest a few deep; those past the array's end are
// only counted (and logged once per thread).
struct OpenRegion {
  const void* object;
  const char* function;
};
constexpr std::size_t kMaxOpenRegions = 64;
struct ThreadRegions {
  OpenRegion regions[kMaxOpenRegions];
  std::size_t count = 0;
  std::size_t overflow = 0;
  bool overflowLogged = false;
};
thread_local ThreadRegions tRegions;

bool sameName(const char* a, const char* b) { return a == b || std::strcmp(a, b) == 0; }

bool holdsAny(const void* object) {
  for (std::size_t i = 0; i < tRegions.count; ++i) {
    if (tRegions.regions[i].object == object) return true;
  }
  return false;
}

// The distinct names of the regions open on `object`, in the order entered.
std::vector<std::string> namesOn(const void* object) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < tRegions.count; ++i) {
    const OpenRegion& region = tRegions.regions[i];
    if (region.object != object) continue;
    bool seen = false;
    for (const auto& name : names) seen = seen || name == region.function;
    if (!seen) names.emplace_back(region.function);
  }
  return names;
}

// The class part of a qualified function name stands for the object's class.
std::string classNameFromFunction(std::string_view functionName) {
  // Cuts at the first "::": "A::f" gives "A", while a name without "::" is returned whole.
  auto pos = functionName.find("::");
  return std::string(pos == std::string_view::npos ? functionName : functionName.substr(0, pos));
}

// The call stack, one frame per line, without the first `skip` frames.
std::string callStack(int skip) {
  void* frames[64];
  int count = backtrace(frames, 64);
  // The symbols come as one allocated block, so a single free releases them all. The result is
  // null on failure; the loop condition covers that, and the text stays empty.
  char** symbols = backtrace_symbols(frames, count);
  std::string text;
  for (int i = skip; i < count && symbols; ++i) {
    if (!text.empty()) text += "\n";
    text += symbols[i];
  }
  std::free(symbols);
  return text;
}

std::string listText(const std::vector<std::string>& names) {
  std::string text = "(";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    text += names[i];
  }
  return text + ")";
}

// Applied on both entry and exit, so that a region left out on entry is also left out on exit and
// the counts stay balanced.
bool isPackageRegion(const char* function) {
  return function && std::string_view(function).starts_with("PKFSession");
}

class PackageLockObserver final : public platform::LockObserver {
 public:
  void didEnter(const void* object, const char* function) override {
    // Passing false makes a nested entry into a lock this thread already holds show up as a
    // warning, even though the lock itself is recursive.
    if (isPackageRegion(function)) PKFSessionSyncMonitorInternal::registerRegion(object, false, function);
  }
  void willExit(const void* object, const char* function) override {
    if (isPackageRegion(function)) PKFSessionSyncMonitorInternal::unregisterRegion(object, function);
  }
};

}  // namespace

PKFSessionSyncMonitorInternal::PKFSessionSyncMonitorInternal(const void* object, bool allowRecursive,
                                                             const char* functionName)
    : objectKey_(object), functionName_(functionName) {
  // The object and name pointers are kept for the destructor, so the name must outlive the
  // monitor, as a string literal does.
  registerRegion(object, allowRecursive, functionName);
}

PKFSessionSyncMonitorInternal::~PKFSessionSyncMonitorInternal() { unregisterRegion(objectKey_, functionName_); }

void PKFSessionSyncMonitorInternal::registerRegion(const void* object, bool allowRecursive, const char* functionName) {
  if (!allowRecursive && holdsAny(object)) {
    platform::log::warning("*** Recursive sync on " + classNameFromFunction(functionName) + " at " + functionName +
                           "; previous sync at " + listText(namesOn(object)) + "\n" + callStack(2));
  }
  if (tRegions.count == kMaxOpenRegions) {
    ++tRegions.overflow;
    if (!std::exchange(tRegions.overflowLogged, true)) {
      platform::log::warning("Lock monitor: more than " + std::to_string(kMaxOpenRegions) +
                             " nested regions on one thread; deeper ones are not watched, at " + functionName);
    }
    return;
  }
  tRegions.regions[tRegions.count++] = {object, functionName};
}

void PKFSessionSyncMonitorInternal::unregisterRegion(const void* object, const char* functionName) {
  // Regions almost always end in the reverse order of their start: search from the newest.
  for (std::size_t i = tRegions.count; i-- > 0;) {
    const OpenRegion& region = tRegions.regions[i];
    if (region.object != object || !sameName(region.function, functionName)) continue;
    for (std::size_t k = i + 1; k < tRegions.count; ++k) tRegions.regions[k - 1] = tRegions.regions[k];
    --tRegions.count;
    return;
  }
  if (tRegions.overflow > 0) {
    --tRegions.overflow;
    return;
  }
  platform::log::warning("Sync not found on " + classNameFromFunction(functionName) + " at " + functionName + "\n" +
                         callStack(2));
}

std::optional<std::vector<std::string>> PKFSessionSyncMonitorInternal::functionsHoldingSynchronizationOnObject(
    const void* object) {
  if (!holdsAny(object)) return std::nullopt;
  return namesOn(object);
}

void PKFSessionSyncMonitorInternal::install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never destroyed: pool threads may still take guarded locks while the
    // process runs its exit-time destructors, and the lock layer keeps a plain pointer.
    platform::RecursiveLock::setObserver(new PackageLockObserver);
  });
}

void PKFSessionCheckSynchronized(const void* object, const char* functionName) {
  if (!holdsAny(object)) {
    platform::log::warning(std::string("PKFSessionCheckSynchronized(self) failed: not sync'd on self in ") +
                           functionName + ". Call stack:\n" + callStack(1));
  }
}

void PKFSessionCheckNotSynchronized(const void* object, const char* functionName) {
  if (holdsAny(object)) {
    platform::log::warning(std::string("PKFSessionCheckNotSynchronized(self) failed: was sync'd on self in ") +
                           functionName + " by " + listText(namesOn(object)) + ". Call stack:\n" + callStack(1));
  }
}
