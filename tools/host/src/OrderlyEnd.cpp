#include "OrderlyEnd.h"

#include <iostream>

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/url_session/URLSession.h"

namespace lumora_host {
namespace {

// Long enough for the last requests of a busy machine, bounded so a wedged
// worker cannot keep the process from ending.
constexpr double kIdleWaitSeconds = 20;

void letWorkFinish(const char* what) {
  if (!platform::RunLoop::main().runUntilIdle(kIdleWaitSeconds)) {
    std::cerr << "lumora-host: work was still running at the end (" << what << ")\n";
  }
}

}  // namespace

OrderlyEnd::~OrderlyEnd() {
  letWorkFinish("after the plug-in was released");
  platform::URLSession::stopAndJoinAllSessions();
  letWorkFinish("after the URL sessions stopped");
  platform::UserDefaults::synchronizeAll();
}

}  // namespace lumora_host
