#pragma once
// The fetcher class's class-wide lock: it guards the application-token cache
// and serializes server-trust evaluations. Made once, never released.

#include "platform/dispatch/RecursiveLock.h"

platform::RecursiveLock& PKFSessionFetcherClassLock();
