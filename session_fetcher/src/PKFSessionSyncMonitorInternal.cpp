/*
 * Records, separately for each thread, which functions are inside a lock region on which object,
 * and logs locking mistakes. Entries come from monitor objects, which register on construction and
 * unregister on destruction, and from a lock observer that does the same on lock entry and exit.
 * The two check functions read the same table to test whether the calling thread holds an object.
 * Mistakes are logged, and execution goes on. As the table is thread local it needs no lock, but a
 * region must be left on the thread that entered it.
 */
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/dispatch/RecursiveLock.h"
#include "platform/log.h"

namespace {

// Per thread: object key -> (function name -> open regions). An object key is
// present only while its counted set is not empty.
using CountedNames = std::map<std::string, int, std::less<>>;
thread_local std::unordered_map<const void*, CountedNames> tThreadTable;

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

std::vector<std::string> namesOf(const CountedNames& set) {
  std::vector<std::string> names;
  for (const auto& [name, count] : set) names.push_back(name);
  return names;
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
  // Creates an empty set on the first entry; the increment below fills it at once, which keeps the
  // rule that a present key has a non-empty set.
  CountedNames& set = tThreadTable[object];
  if (!allowRecursive && !set.empty()) {
    platform::log::warning("*** Recursive sync on " + classNameFromFunction(functionName) + " at " + functionName +
                           "; previous sync at " + listText(namesOf(set)) + "\n" + callStack(2));
  }
  // Counted even after the warning, so that the matching exit finds its entry. Two nested entries
  // by one function give a single name with count 2.
  set[functionName] += 1;
}

void PKFSessionSyncMonitorInternal::unregisterRegion(const void* object, const char* functionName) {
  auto entry = tThreadTable.find(object);
  CountedNames::iterator name;
  // The name is looked up only when the object has an entry. A missing object or name means an
  // exit without a matching entry, and the table is left as it is.
  if (entry == tThreadTable.end() || (name = entry->second.find(std::string_view(functionName))) == entry->second.end()) {
    platform::log::warning("Sync not found on " + classNameFromFunction(functionName) + " at " + functionName +
                           "\n" + callStack(2));
    return;
  }
  if (--name->second == 0) entry->second.erase(name);
  if (entry->second.empty()) tThreadTable.erase(entry);
}

std::optional<std::vector<std::string>> PKFSessionSyncMonitorInternal::functionsHoldingSynchronizationOnObject(
    const void* object) {
  // Regions held by other threads are invisible here: nullopt means that this thread holds none. A
  // name appears once, however often it was entered.
  auto entry = tThreadTable.find(object);
  if (entry == tThreadTable.end() || entry->second.empty()) return std::nullopt;
  return namesOf(entry->second);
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
  // Passes only when the calling thread itself is registered for the object; a hold by another
  // thread still counts as a failure.
  if (!PKFSessionSyncMonitorInternal::functionsHoldingSynchronizationOnObject(object)) {
    platform::log::warning(std::string("PKFSessionCheckSynchronized(self) failed: not sync'd on self in ") +
                           functionName + ". Call stack:\n" + callStack(1));
  }
}

void PKFSessionCheckNotSynchronized(const void* object, const char* functionName) {
  if (auto holders = PKFSessionSyncMonitorInternal::functionsHoldingSynchronizationOnObject(object)) {
    platform::log::warning(std::string("PKFSessionCheckNotSynchronized(self) failed: was sync'd on self in ") +
                           functionName + " by " + listText(*holders) + ". Call stack:\n" + callStack(1));
  }
}
