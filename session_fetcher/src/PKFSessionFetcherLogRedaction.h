#pragma once
// Text helpers of the request log: cutting secrets out of header values,
// bodies and URLs, the header listing, and HTML escaping for the index page.
// Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/url.h"
#include "platform/url_session/HTTPHeaderFields.h"
#include "platform/url_session/URLRequest.h"
#include "platform/value.h"
#include "session_fetcher/PKFSessionFetcherProcessLogText.h"

// What stands in the log where a secret was.
inline constexpr const char* kPKFLogSnipText = "_snip_";

// Replaces the text after the first `start` up to the next `end` (or the end
// of the text) by "_snip_"; text without `start` comes back unchanged.
[[nodiscard]] std::string PKFLogSnipSubstring(std::string_view text, std::string_view start, std::string_view end);

// Whether a form, JSON or multipart field of this name carries a secret
// (tokens, client secret, authorization and device codes, grant assertions,
// PKCE verifier, password, API keys, the signature and policy of signed
// URLs); any letter case, also written with percent escapes.
[[nodiscard]] bool PKFLogIsSecretFieldName(std::string_view name);

// Cuts the values of secret fields out of free text: URL passwords
// ("https://user:_snip_@host"), `name=value` pairs of
// form bodies and queries (the name and "=" also percent- or JSON-escaped;
// the value up to a separator, white space or the end) and `"name": value`
// pairs of JSON text, whatever the value's kind (a number under "code"
// stays: an error code).
[[nodiscard]] std::string PKFLogRedactText(std::string_view text);

// The value of one header as the log shows it: credentials ("Authorization",
// "Proxy-Authorization") keep only their scheme word, cookie values
// ("Cookie", "Set-Cookie") are cut, cookie attributes kept; a header named
// as a secret field ("X-Goog-Signature") loses its value; every other value
// goes through PKFLogRedactText.
[[nodiscard]] std::string PKFLogRedactHeaderValue(std::string_view name, std::string_view value);

// "  name: value\n" per header, names in plain ascending order, values redacted.
[[nodiscard]] std::string PKFLogHeadersString(const platform::HTTPHeaderFields& headers);

// Replaces, at every depth, the values of secret keys by "_snip_" (a number
// under "code" is an error code and stays) and cuts secret fields out of
// every string as PKFLogRedactText does. Containers are changed in place.
void PKFLogRedactJSON(const platform::Value& value);

// The URL's text with a user-information password and secret query fields cut.
[[nodiscard]] std::string PKFLogRedactedURLText(const platform::URL& url);
[[nodiscard]] std::string PKFLogRedactedURLText(const std::optional<platform::URL>& url);

// Escapes & < > " ' for HTML text and attribute values.
[[nodiscard]] std::string PKFLogEscapeHTML(std::string_view text);
