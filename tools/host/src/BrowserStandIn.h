#pragma once
// Plays the person's browser for a scripted sign-in: opens the authorization
// page and follows its redirects (to the plug-in's loopback listener, then
// to the sign-in success page) as a browser would, on a global queue so the
// redirect never arrives inside the opener's call. Only loopback hosts are
// ever contacted; any other redirect target ends the walk. Works with an
// identity provider that signs in without a person (the stand-in's
// automatic mode).

#include <string>

#include "platform/oauth/ExternalUserAgent.h"

namespace lumora_host {

// caFile: the PEM file of the CA to trust for https (empty: the system's).
[[nodiscard]] platform::oauth::URLOpener browserStandIn(std::string caFile);

}  // namespace lumora_host
