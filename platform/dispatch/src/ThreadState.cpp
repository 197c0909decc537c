/*
 * Keeps a separate record for each thread of the queues it works for, and runs items so that their
 * exceptions end in the log.
 */
#include "ThreadState.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/log.h"

namespace platform::dispatch_detail {

ThreadState& threadState() {
  // Built on a thread's first call and destroyed when that thread ends, so access needs no lock.
  thread_local ThreadState state;
  return state;
}

bool isOnChain(const DispatchQueue* queue) {
  const auto& queues = threadState().queues;
  return std::find(queues.begin(), queues.end(), queue) != queues.end();
}

void runDetached(const char* where, const char* label, const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    log::error(std::string("uncaught exception in ") + where + " '" + label + "': " + e.what());
  } catch (...) {
    log::error(std::string("uncaught exception in ") + where + " '" + label + "'");
  }
}

}  // namespace platform::dispatch_detail
