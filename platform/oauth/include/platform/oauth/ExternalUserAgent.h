#pragma once
// Opens a URL in the system browser. The default runs `xdg-open <url>` with
// an argument vector (no shell) and does not wait for the browser; tests
// inject an opener that plays the browser.

#include <functional>

#include "platform/foundation/url.h"
#include "platform/result.h"

namespace platform::oauth {

// Answers an error when the browser could not be asked to open the URL.
// Called on the thread that presents the request.
using URLOpener = std::function<Status(const URL& url)>;

[[nodiscard]] Status openURLWithXdgOpen(const URL& url);
[[nodiscard]] URLOpener defaultURLOpener();

}  // namespace platform::oauth
