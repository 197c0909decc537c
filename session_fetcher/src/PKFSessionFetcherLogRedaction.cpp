#include "PKFSessionFetcherLogRedaction.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return platform::equalsIgnoringCase(a, b); }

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

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The ASCII character that `digits` hexadecimal digits at `at` spell, or -1.
int hexCharAt(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return -1;
  int value = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int digit = hexValue(text[at + k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value < 0x80 ? value : -1;
}

// One character of a text as a reader of form fields takes it: a plain
// byte, a percent escape ("%5F"), or a JSON escape ("\u005f", as some
// encoders write "&" in URLs inside JSON) of an ASCII character.
struct Unit {
  enum Kind { Plain, Percent, JSONEscape };
  char c;
  std::size_t length;
  Kind kind;
};

Unit unitAt(std::string_view text, std::size_t i) {
  if (text[i] == '%') {
    if (const int c = hexCharAt(text, i + 1, 2); c >= 0) return {static_cast<char>(c), 3, Unit::Percent};
  } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
    if (const int c = hexCharAt(text, i + 2, 4); c >= 0) return {static_cast<char>(c), 6, Unit::JSONEscape};
  }
  return {text[i], 1, Unit::Plain};
}

// The name with its percent escapes decoded.
std::string percentDecoded(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const Unit unit = unitAt(name, i);
    out += unit.kind == Unit::Percent ? unit.c : name[i];
    i += unit.kind == Unit::Percent ? unit.length : 1;
  }
  return out;
}

bool isSecretNameAsWritten(std::string_view name) {
  if (std::any_of(kSecretFieldNames.begin(), kSecretFieldNames.end(),
                  [&](std::string_view secret) { return equalsIgnoringCase(secret, name); })) {
    return true;
  }
  // The signature parameters of signed storage URLs: "X-Goog-Signature", "X-Amz-Signature", ...
  constexpr std::string_view prefix = "x-", suffix = "-signature";
  return name.size() > prefix.size() + suffix.size() && equalsIgnoringCase(name.substr(0, prefix.size()), prefix) &&
         equalsIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
}

// A form value ends at the next field separator, white space, or a quote or
// bracket of the text around it.
bool endsFormValue(char c) {
  return c == '&' || c == ';' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' || isSpace(c);
}

// Whether the unit ends the value of a field whose "=" was written as
// `equals`. A value whose "=" is plain ends at a plain separator (a "%26"
// inside it is an "&" of the value); one whose "=" is escaped belongs to an
// escaped text, a URL in a query, so its escaped separators end it too.
bool endsValueOf(const Unit& unit, const Unit& equals) {
  return endsFormValue(unit.c) && (unit.kind != Unit::Percent || equals.kind == Unit::Percent);
}

// `name=value` pairs anywhere a name starts (the start of the text, or after
// any character that is no name character, escaped or not).
std::string redactFormFields(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool atNameStart = true;
  std::size_t i = 0;
  while (i < text.size()) {
    const Unit unit = unitAt(text, i);
    if (!atNameStart || !isNameChar(unit.c)) {
      out.append(text.substr(i, unit.length));
      atNameStart = !isNameChar(unit.c);
      i += unit.length;
      continue;
    }
    std::string name;
    std::size_t nameEnd = i;
    while (nameEnd < text.size()) {
      const Unit next = unitAt(text, nameEnd);
      if (!isNameChar(next.c)) break;
      name += next.c;
      nameEnd += next.length;
    }
    out.append(text.substr(i, nameEnd - i));
    i = nameEnd;
    atNameStart = false;
    if (nameEnd == text.size()) break;
    const Unit equals = unitAt(text, nameEnd);
    if (equals.c != '=' || !PKFLogIsSecretFieldName(name)) continue;
    std::size_t valueEnd = nameEnd + equals.length;
    while (valueEnd < text.size()) {
      const Unit next = unitAt(text, valueEnd);
      if (endsValueOf(next, equals)) break;
      valueEnd += next.length;
    }
    out.append(text.substr(nameEnd, equals.length));
    out += kPKFLogSnipText;
    i = valueEnd;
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

// The index just past the object or array opening at `open` (strings inside
// skipped), or npos when it does not close.
std::size_t endOfJSONContainer(std::string_view text, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = endOfJSONString(text, i);
      if (i == std::string_view::npos) return i;
      --i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of a bare JSON value (number, literal, or whatever stands there).
std::size_t endOfJSONScalar(std::string_view text, std::size_t start) {
  std::size_t i = start;
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !isSpace(text[i])) ++i;
  return i;
}

bool isJSONNumber(std::string_view token) {
  if (token.empty()) return false;
  const std::size_t first = token.front() == '-' ? 1 : 0;
  return first < token.size() && token.find_first_not_of("0123456789.eE+-", first) == std::string_view::npos &&
         token[first] >= '0' && token[first] <= '9';
}

// The characters of a JSON string's body with its escapes read ("\u005f" is
// "_"); escapes of characters beyond ASCII stay as written, no secret name
// holds one.
std::string decodedJSONKey(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    const Unit unit = unitAt(body, i);
    if (unit.kind == Unit::JSONEscape) {
      out += unit.c;
      i += unit.length - 1;
    } else {
      out += body[++i];
    }
  }
  return out;
}

// `"name": value` pairs of JSON text: a secret's value, whatever its kind
// (a string, a number, an object, an array), becomes "_snip_"; a number
// under "code" is an error code and stays. A value that does not end is cut
// to the end of the text.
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
    const std::string key = decodedJSONKey(text.substr(i + 1, keyEnd - i - 2));
    out.append(text.substr(i, keyEnd - i));
    i = keyEnd;
    std::size_t colon = keyEnd;
    while (colon < text.size() && isSpace(text[colon])) ++colon;
    if (colon >= text.size() || text[colon] != ':' || !PKFLogIsSecretFieldName(key)) continue;
    std::size_t valueStart = colon + 1;
    while (valueStart < text.size() && isSpace(text[valueStart])) ++valueStart;
    if (valueStart == text.size()) break;
    const char first = text[valueStart];
    std::size_t valueEnd;
    if (first == '"') {
      valueEnd = endOfJSONString(text, valueStart);
    } else if (first == '{' || first == '[') {
      valueEnd = endOfJSONContainer(text, valueStart);
    } else {
      valueEnd = endOfJSONScalar(text, valueStart);
      if (valueEnd == valueStart) continue;
      if (equalsIgnoringCase(key, "code") && isJSONNumber(text.substr(valueStart, valueEnd - valueStart))) continue;
    }
    out.append(text.substr(keyEnd, valueStart - keyEnd));
    out += '"';
    out += kPKFLogSnipText;
    out += '"';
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
// A segment after ";" is an attribute and is kept; the first segment is the
// cookie pair, and one after "," a new cookie pair when it holds "=" (else
// the rest of an Expires date); a cookie pair loses its value.
std::string redactSetCookieHeader(std::string_view value) {
  std::string out;
  std::size_t start = 0;
  char separator = ',';
  while (start <= value.size()) {
    std::size_t end = value.find_first_of(";,", start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view segment = value.substr(start, end - start);
    const bool cookiePair = start == 0 || (separator == ',' && segment.find('=') != std::string_view::npos);
    out += cookiePair ? cutCookiePair(segment) : std::string(segment);
    if (end == value.size()) break;
    separator = value[end];
    out += separator;
    start = end + 1;
  }
  return out;
}

// Authentication scheme names (the HTTP registry's and this system's own).
constexpr std::array<std::string_view, 17> kCredentialSchemes = {
    "Basic",        "Bearer",       "Digest",     "DPoP",       "GNAP",  "HOBA",     "Mutual", "Negotiate",
    "NTLM",         "OAuth",        "PrivateToken", "SCRAM-SHA-1", "SCRAM-SHA-256", "vapid", "Token",
    "AWS4-HMAC-SHA256", "QuandorLogin"};

// Only a known scheme word stays ("QuandorLogin auth=" for that scheme): its
// parameters, and a second credential joined to the first with ", ", go
// with the rest. A first word that names no scheme may be the credential
// itself and goes too.
std::string redactCredential(std::string_view value) {
  constexpr std::string_view quandorLogin = "QuandorLogin auth=";
  if (value.starts_with(quandorLogin)) return std::string(quandorLogin) + kPKFLogSnipText;
  if (value.empty()) return std::string();
  const std::string_view scheme = value.substr(0, value.find(' '));
  if (scheme.size() == value.size() ||
      std::none_of(kCredentialSchemes.begin(), kCredentialSchemes.end(),
                   [&](std::string_view known) { return equalsIgnoringCase(known, scheme); })) {
    return kPKFLogSnipText;
  }
  return std::string(scheme) + " " + kPKFLogSnipText;
}

// The password of every URL's user information ("scheme://user:password@"):
// the user information ends at the authority's last "@".
std::string redactURLPasswords(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    const std::size_t start = at + 3;
    std::size_t end = start;
    while (end < text.size() && !endsFormValue(text[end]) && text[end] != '/' && text[end] != '?') ++end;
    const std::size_t userEnd = text.substr(start, end - start).rfind('@');
    if (userEnd == std::string_view::npos) continue;
    const std::size_t colon = text.substr(start, userEnd).find(':');
    if (colon == std::string_view::npos) continue;
    out.append(text.substr(copied, start + colon + 1 - copied));
    out += kPKFLogSnipText;
    copied = start + userEnd;
  }
  out.append(text.substr(copied));
  return out;
}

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
  // A name written with percent escapes ("refresh%5Ftoken") is the name it spells.
  return isSecretNameAsWritten(name) ||
         (name.find('%') != std::string_view::npos && isSecretNameAsWritten(percentDecoded(name)));
}

std::string PKFLogRedactText(std::string_view text) {
  return redactFormFields(redactJSONText(redactURLPasswords(text)));
}

std::string PKFLogRedactHeaderValue(std::string_view name, std::string_view value) {
  if (equalsIgnoringCase(name, "Authorization") || equalsIgnoringCase(name, "Proxy-Authorization")) {
    return redactCredential(value);
  }
  if (equalsIgnoringCase(name, "Cookie")) return redactCookieHeader(value);
  if (equalsIgnoringCase(name, "Set-Cookie")) return redactSetCookieHeader(value);
  if (PKFLogIsSecretFieldName(name)) return value.empty() ? std::string() : kPKFLogSnipText;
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

namespace {

// A container's entry: a secret key's value cut, every string's form fields cut.
void redactJSONEntry(platform::Value& entry, bool secretKey, bool underCode) {
  if (secretKey) {
    if (!(underCode && entry.isNumber())) entry = platform::Value(kPKFLogSnipText);
  } else if (entry.isString()) {
    if (std::string cut = PKFLogRedactText(entry.string()); cut != entry.string()) entry = platform::Value(cut);
  } else {
    PKFLogRedactJSON(entry);
  }
}

}  // namespace

void PKFLogRedactJSON(const platform::Value& value) {
  if (auto dictionary = value.dictionaryRef()) {
    for (auto& [key, entry] : *dictionary) {
      redactJSONEntry(entry, PKFLogIsSecretFieldName(key), equalsIgnoringCase(key, "code"));
    }
  } else if (auto array = value.arrayRef()) {
    for (auto& entry : *array) redactJSONEntry(entry, false, false);
  }
}

std::string PKFLogRedactedURLText(const platform::URL& url) { return PKFLogRedactText(url.absoluteString()); }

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
