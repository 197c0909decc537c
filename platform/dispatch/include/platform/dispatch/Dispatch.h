#pragma once
// Everything of the dispatch layer in one include.

#include "platform/dispatch/DispatchError.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/LockObserver.h"
#include "platform/dispatch/Notification.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/Once.h"
#include "platform/dispatch/Operation.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RecursiveLock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/Timer.h"
#include "platform/dispatch/Work.h"
