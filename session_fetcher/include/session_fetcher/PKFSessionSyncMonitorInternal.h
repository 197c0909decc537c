#pragma once
// Lock-discipline monitor of the fetcher package.
//
// Every locked region of the package registers itself, per thread, under the
// qualified name ("Class::operation") of the function that took the lock. The
// monitor logs a thread that takes a lock it already holds, a region whose
// registration went missing, and operations called with or without their
// object's lock contrary to their rule. It only logs: no lock, result or order
// of events depends on it.
//
// All state is per thread (a thread-local array of the open regions'
// (object, name) pairs), so every call is safe from any thread, takes no lock,
// and entering, leaving and checking a region allocate nothing; only a
// warning builds text. The monitor plugs into platform::RecursiveLock's
// process-wide observer (install()); it then sees every guarded region whose
// function name starts with "PKFSession" (the package's classes) and ignores
// the regions of other packages.

#include <optional>
#include <string>
#include <vector>

class PKFSessionSyncMonitorInternal {
 public:
  // Registers a region on `object` for `functionName` (a constant text that
  // must outlive the record). Made right after the object's lock was taken.
  PKFSessionSyncMonitorInternal(const void* object, bool allowRecursive, const char* functionName);
  // Unregisters the region; runs just before the lock is released.
  ~PKFSessionSyncMonitorInternal();
  PKFSessionSyncMonitorInternal(const PKFSessionSyncMonitorInternal&) = delete;
  PKFSessionSyncMonitorInternal& operator=(const PKFSessionSyncMonitorInternal&) = delete;

  // The distinct names of the functions holding `object`'s lock on this
  // thread, in the order they took it; nullopt (never an empty list) when
  // the thread holds none.
  [[nodiscard]] static std::optional<std::vector<std::string>> functionsHoldingSynchronizationOnObject(
      const void* object);

  static void registerRegion(const void* object, bool allowRecursive, const char* functionName);
  static void unregisterRegion(const void* object, const char* functionName);

  // Makes the monitor the process's lock observer; idempotent and thread-safe.
  // Every object of the package calls it when it is made.
  static void install();

 private:
  const void* objectKey_;
  const char* functionName_;
};

// Logs when the current thread does not hold `object`'s lock; the caller then
// carries on unchanged.
void PKFSessionCheckSynchronized(const void* object, const char* functionName);
// Logs when the current thread holds `object`'s lock; the caller carries on.
void PKFSessionCheckNotSynchronized(const void* object, const char* functionName);
