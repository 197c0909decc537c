/*
 * Cuts secrets out of URLs, headers, JSON and form text. Free text goes through two scanners, one
 * for JSON strings and one for name=value fields, which PKFLogRedactText runs in that order.
 * Credential and cookie headers have their own cutters, while other headers and URLs end in
 * PKFLogRedactText. PKFLogIsSecretFieldName decides for both scanners and for parsed JSON which
 * names are secret. Nothing is kept between calls, and the results are new strings, except that
 * PKFLogRedactJSON edits the value it is given.
 */
#include "PKFSessionFetcherLogRedaction.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

// Names are compared whole and without regard to case, so "error_code" does not match "code". The
// array size must follow the list: a larger size would leave empty entries, and those would match
// an empty name.
constexpr std::array<std::string_view, 14> kSecretFieldNames = {
    "access_token", "refresh_token", "id_token", "client_secret", "code", "code_verifier", "password", "passwd",
    "device_code", "assertion",
    // Signed storage URLs (valid for a while to anyone who holds them) and API keys.
    "signature", "policy", "key", "sig",
};

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A form value ends at the next field separator, white space, or a quote or
// bracket of the text around it.
bool endsFormValue(char c) {
  return c == '&' || c == ';' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' || isSpace(c);
}

// A form field name may start the text or follow a separator (a URL
// fragment carries fields too: "#access_token=..."), also one that JSON text
// writes escaped ("\u0026", as some encoders do in URLs).
bool startsFormField(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  const char before = text[at - 1];
  return before == '&' || before == '?' || before == '#' || before == ';' || before == ',' || isSpace(before) ||
         (at >= 6 && text.substr(at - 6, 6) == "\\u0026");
}

// Copies the text and replaces the value after a secret name and "=". A name is always taken in
// full, so "mycode=1" is not mistaken for "code". In "?code=ab&state=x" only "ab" is cut, because
// the value ends at "&".
std::string redactFormFields(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (isNameChar(text[i]) && startsFormField(text, i)) {
      std::size_t nameEnd = i;
      while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
      out.append(text.substr(i, nameEnd - i));
      if (nameEnd < text.size() && text[nameEnd] == '=' && PKFLogIsSecretFieldName(text.substr(i, nameEnd - i))) {
        std::size_t valueEnd = nameEnd + 1;
        while (valueEnd < text.size() && !endsFormValue(text[valueEnd])) ++valueEnd;
        out += '=';
        out += kPKFLogSnipText;
        i = valueEnd;
      } else {
        i = nameEnd;
      }
      continue;
    }
    out += text[i++];
  }
  return out;
}

// The index just past the closing quote of the JSON string opening at `open`,
// or npos when it does not close.
std::size_t endOfJSONString(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    // Skips the escaped character, so \" does not close the string.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::size_t skipSpace(std::string_view text, std::size_t i) {
  while (i < text.size() && isSpace(text[i])) ++i;
  return i;
}

// Scans for strings instead of parsing, so it also works on broken JSON or on JSON inside other
// text. Each string is tried as a key: it counts when a colon follows, its name is secret and the
// value is a string too. Numbers and nested values are copied as they are.
std::string redactJSONText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    const std::size_t keyEnd = endOfJSONString(text, i);
    if (keyEnd == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    // keyEnd lies past the closing quote, so two quotes come off: for "code" opening at 1, keyEnd
    // is 7 and the length is 7 - 1 - 2 = 4.
    const std::string_view key = text.substr(i + 1, keyEnd - i - 2);
    out.append(text.substr(i, keyEnd - i));
    i = keyEnd;
    const std::size_t colon = skipSpace(text, keyEnd);
    if (colon >= text.size() || text[colon] != ':' || !PKFLogIsSecretFieldName(key)) continue;
    const std::size_t valueStart = skipSpace(text, colon + 1);
    if (valueStart >= text.size() || text[valueStart] != '"') continue;
    const std::size_t valueEnd = endOfJSONString(text, valueStart);
    out.append(text.substr(keyEnd, valueStart - keyEnd));
    out += '"';
    out += kPKFLogSnipText;
    out += '"';
    // A secret that does not close, as in a truncated body, takes the rest of the text with it.
    if (valueEnd == std::string_view::npos) break;
    i = valueEnd;
  }
  return out;
}

std::string trimmed(std::string_view text) {
  std::size_t start = 0, end = text.size();
  while (start < end && isSpace(text[start])) ++start;
  while (end > start && isSpace(text[end - 1])) --end;
  return std::string(text.substr(start, end - start));
}

// "name=value" becomes "name=_snip_"; a bare value becomes "_snip_".
std::string cutCookiePair(std::string_view pair) {
  // Cutting at the first "=" removes the whole value even when it holds "=" itself. A blank
  // segment, as after a trailing ";", stays blank.
  const std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return trimmed(pair).empty() ? std::string(pair) : kPKFLogSnipText;
  return std::string(pair.substr(0, equals + 1)) + kPKFLogSnipText;
}

std::string redactCookieHeader(std::string_view value) {
  std::string out;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    out += cutCookiePair(value.substr(start, end - start));
    if (end == value.size()) break;
    out += ';';
    start = end + 1;
  }
  return out;
}

// Set-Cookie values may be joined with ", " and carry attributes after ";".
// A segment after ";" is an attribute and is kept; a segment at the start or
// after "," is a new cookie pair when it holds "=" (else the rest of an
// Expires date) and loses its value.
std::string redactSetCookieHeader(std::string_view value) {
  std::string out;
  std::size_t start = 0;
  // Starting with "," makes the first segment count as a cookie pair. In "a=1; Expires=Wed, 09
  // Jun, b=2; Path=/" the values 1 and 2 are cut; " 09 Jun" follows a comma but has no "=", so it
  // is kept.
  char separator = ',';
  while (start <= value.size()) {
    std::size_t end = value.find_first_of(";,", start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view segment = value.substr(start, end - start);
    const bool cookiePair = separator == ',' && segment.find('=') != std::string_view::npos;
    out += cookiePair ? cutCookiePair(segment) : std::string(segment);
    if (end == value.size()) break;
    separator = value[end];
    out += separator;
    start = end + 1;
  }
  return out;
}

// Tries the known forms first; a change means that one of them matched. They are case-sensitive,
// but "bearer abc" still loses its value in the general case below, which keeps the text up to the
// first space. A value without a space is cut whole.
std::string redactCredential(std::string_view value) {
  std::string cut = PKFLogSnipSubstring(value, "oauth_token=\"", "\"");
  cut = PKFLogSnipSubstring(cut, "Bearer ", "\n");
  cut = PKFLogSnipSubstring(cut, "OAuth ", "\n");
  cut = PKFLogSnipSubstring(cut, "QuandorLogin auth=", "\n");
  if (cut != value) return cut;
  // Any other scheme: keep its name only.
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos) return value.empty() ? std::string() : kPKFLogSnipText;
  return std::string(value.substr(0, space + 1)) + kPKFLogSnipText;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return platform::equalsIgnoringCase(a, b); }

}  // namespace

// Cuts only the first match and keeps both markers. Without an end marker the cut runs to the end
// of the text, and without a start marker the text comes back unchanged.
std::string PKFLogSnipSubstring(std::string_view text, std::string_view start, std::string_view end) {
  const std::size_t startAt = text.find(start);
  if (startAt == std::string_view::npos) return std::string(text);
  const std::size_t valueAt = startAt + start.size();
  std::size_t endAt = text.find(end, valueAt);
  if (endAt == std::string_view::npos) endAt = text.size();
  std::string out(text.substr(0, valueAt));
  out += kPKFLogSnipText;
  out.append(text.substr(endAt));
  return out;
}

bool PKFLogIsSecretFieldName(std::string_view name) {
  if (std::any_of(kSecretFieldNames.begin(), kSecretFieldNames.end(),
                  [&](std::string_view secret) { return equalsIgnoringCase(secret, name); })) {
    return true;
  }
  // The signature parameters of signed storage URLs: "X-Goog-Signature", "X-Amz-Signature", ...
  constexpr std::string_view prefix = "x-", suffix = "-signature";
  // The size test demands something between prefix and suffix (2 + 10 characters) and keeps the
  // substr calls in range.
  return name.size() > prefix.size() + suffix.size() && equalsIgnoringCase(name.substr(0, prefix.size()), prefix) &&
         equalsIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
}

// The form pass also reaches URLs inside JSON strings that the first pass kept. It stops a value
// at the quote, so the string stays closed.
std::string PKFLogRedactText(std::string_view text) { return redactFormFields(redactJSONText(text)); }

std::string PKFLogRedactHeaderValue(std::string_view name, std::string_view value) {
  if (equalsIgnoringCase(name, "Authorization") || equalsIgnoringCase(name, "Proxy-Authorization")) {
    return redactCredential(value);
  }
  if (equalsIgnoringCase(name, "Cookie")) return redactCookieHeader(value);
  if (equalsIgnoringCase(name, "Set-Cookie")) return redactSetCookieHeader(value);
  return PKFLogRedactText(value);
}

std::string PKFLogHeadersString(const platform::HTTPHeaderFields& headers) {
  std::vector<platform::HTTPHeaderFields::Field> fields(headers.begin(), headers.end());
  // Sorting a copy gives a steady order by name; the comparison minds case, so "Zed" comes before
  // "accept".
  std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : fields) {
    out += "  " + name + ": " + PKFLogRedactHeaderValue(name, value) + "\n";
  }
  return out;
}

// Walks dictionaries and arrays to any depth and replaces a secret entry whole, even when it is a
// container. The parameter is const, but the entries are changed in place. A numeric "code", such
// as an error status, is kept, while a string "code" is cut.
void PKFLogRedactJSON(const platform::Value& value) {
  if (auto dictionary = value.dictionaryRef()) {
    for (auto& [key, entry] : *dictionary) {
      if (!PKFLogIsSecretFieldName(key)) {
        PKFLogRedactJSON(entry);
      } else if (!(equalsIgnoringCase(key, "code") && entry.isNumber())) {
        entry = platform::Value(kPKFLogSnipText);
      }
    }
  } else if (auto array = value.arrayRef()) {
    for (const auto& entry : *array) PKFLogRedactJSON(entry);
  }
}

std::string PKFLogRedactedURLText(const platform::URL& url) {
  std::string text = url.absoluteString();
  if (url.password()) {
    // The user information ends at the first "@" of the authority.
    const std::size_t authority = text.find("//");
    const std::size_t at = authority == std::string::npos ? std::string::npos : text.find('@', authority + 2);
    const std::size_t colon = at == std::string::npos ? std::string::npos : text.find(':', authority + 2);
    if (colon != std::string::npos && colon < at) text = text.substr(0, colon + 1) + kPKFLogSnipText + text.substr(at);
  }
  return PKFLogRedactText(text);
}

std::string PKFLogRedactedURLText(const std::optional<platform::URL>& url) {
  return url ? PKFLogRedactedURLText(*url) : std::string("(null)");
}

std::string PKFLogProcessURLText(const std::optional<platform::URL>& url) {
  // Dropping the query still leaves a password in the URL, so the result is redacted as well.
  return url ? PKFLogRedactedURLText(url->withoutQuery()) : std::string("(null)");
}

std::string PKFLogProcessRequestText(const platform::URLRequest* request) {
  if (!request) return "(null)";
  return request->httpMethod() + " " + PKFLogProcessURLText(request->url());
}

// One pass over the input, so the "&" of an entity just written is not escaped again. Escaping a
// text twice would do that: "<" would end as "&amp;lt;".
std::string PKFLogEscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}
