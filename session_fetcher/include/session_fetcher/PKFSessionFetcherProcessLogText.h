#pragma once
// How the process log (warnings, notices) shows a URL or a request: without
// query and fragment, where API keys, signatures and tokens travel, and
// without a user-information password. Never the headers. Shared with the
// request authorizer, whose warnings name the request they refuse.

#include <optional>
#include <string>

#include "platform/foundation/url.h"
#include "platform/url_session/URLRequest.h"

[[nodiscard]] std::string PKFLogProcessURLText(const std::optional<platform::URL>& url);
[[nodiscard]] std::string PKFLogProcessRequestText(const platform::URLRequest* request);
