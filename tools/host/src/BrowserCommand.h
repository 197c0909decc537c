#pragma once
// Opens the sign-in page with a browser program of the host's settings
// ("browserCommand", e.g. chromium --headless ...): the program runs with its
// argument vector (no shell) and the page's address as the last argument,
// stdin from /dev/null, stdout and stderr the host's. Meant for a browser
// that lives for this run only: endBrowserCommands() (at the host's end)
// waits a bounded time for the ones started, then ends them.

#include <string>
#include <vector>

#include "platform/oauth/ExternalUserAgent.h"

namespace lumora_host {

[[nodiscard]] platform::oauth::URLOpener browserCommand(std::vector<std::string> command);
// Waits up to `seconds` for every browser started to end, then sends the
// ones left SIGTERM (and SIGKILL if they still run a moment later) and reaps them.
void endBrowserCommands(double seconds);

}  // namespace lumora_host
