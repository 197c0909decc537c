#pragma once
// The web hosts of the Lumora pages the plug-in sends the browser to: the
// public one (everyone's collection and permissions pages, the sign-in
// success page) and the staff one (staff accounts' pages). Each is
// "scheme://host[:port]" without a trailing slash. They come from the
// plug-in's settings (KARSettings), which refuse any other kind of host.
//
// A page is handed to the browser only over https, or over plain http to a
// loopback host (a local stand-in's pages): never in the clear to the
// network. Pure values and functions; any thread.

#include <string>

#include "platform/foundation/url.h"

struct KARWebHosts {
  std::string publicWebURL;
  std::string staffWebURL;
};

// True for an https URL with a host, or an http URL to a loopback host.
[[nodiscard]] bool KARIsWebPageURL(const platform::URL& url);
// True for a web host as the settings take it: a web page URL (above) with
// no user, path, query or fragment.
[[nodiscard]] bool KARIsWebHost(const std::string& text);
