// The class-wide lock for a build without the fetcher itself.
#include "PKFSessionFetcherClassLock.h"

platform::RecursiveLock& PKFSessionFetcherClassLock() {
  static auto* lock = new platform::RecursiveLock;
  return *lock;
}
