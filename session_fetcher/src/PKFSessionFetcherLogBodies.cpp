#include "PKFSessionFetcherLogBodies.h"

#include <cctype>
#include <string_view>
#include <utility>

#include "PKFSessionFetcherLogRedaction.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"

namespace {

// Multipart bodies inside multipart bodies are read this deep; deeper ones
// are shown by their size.
constexpr int kDeepestMultipart = 4;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value of parameter `name` in a header value of the form
// `first; a=b; name="quoted \"value\""` (parameter names in any letter case).
std::optional<std::string> headerParameter(std::string_view value, std::string_view name) {
  std::size_t at = value.find(';');
  while (at != std::string_view::npos) {
    std::size_t start = at + 1;
    while (start < value.size() && isSpace(value[start])) ++start;
    const std::size_t equals = value.find('=', start);
    if (equals == std::string_view::npos) return std::nullopt;
    if (const std::size_t semicolon = value.find(';', start); semicolon < equals) {
      at = semicolon;  // a parameter without a value
      continue;
    }
    const bool wanted = platform::equalsIgnoringCase(trimmed(value.substr(start, equals - start)), name);
    std::size_t i = equals + 1;
    while (i < value.size() && isSpace(value[i])) ++i;
    std::string parameter;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        parameter += value[i];
      }
      at = value.find(';', i);
    } else {
      at = value.find(';', i);
      parameter = std::string(trimmed(value.substr(i, at == std::string_view::npos ? std::string_view::npos : at - i)));
    }
    if (wanted) return parameter;
  }
  return std::nullopt;
}

// How the log reads a body of a media type. JSON, form and plain text are
// read field by field; a multipart body part by part. Anything else (XML,
// HTML, scripts, unknown types) can hold a secret in a form the redaction
// cannot tell, so it is shown by its size only.
enum class BodyKind { JSON, Text, Multipart, Unreadable };

struct MediaType {
  std::string essence;  // "type/subtype", lower case; empty when there is no type
  std::optional<std::string> boundary;
};

MediaType mediaTypeOf(const std::optional<std::string>& contentType) {
  if (!contentType) return {};
  const std::string_view text = *contentType;
  return {lowercased(trimmed(text.substr(0, text.find(';')))), headerParameter(text, "boundary")};
}

// Text that holds a tag ("<name", "</", "<!", "<?") is markup.
bool holdsMarkup(std::string_view text) {
  for (std::size_t at = text.find('<'); at != std::string_view::npos && at + 1 < text.size();
       at = text.find('<', at + 1)) {
    const char next = text[at + 1];
    if (std::isalpha(static_cast<unsigned char>(next)) || next == '/' || next == '!' || next == '?') return true;
  }
  return false;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

BodyKind kindOf(const MediaType& type, std::string_view text) {
  const std::string& essence = type.essence;
  if (essence == "application/json" || essence == "text/json" ||
      (essence.size() > 5 && essence.ends_with("+json"))) {
    return BodyKind::JSON;
  }
  if (startsWith(essence, "multipart/")) return BodyKind::Multipart;
  if (essence.empty()) {
    // Without a type the body tells what it is.
    const std::string_view start = trimmed(text);
    if (startsWith(start, "--")) return BodyKind::Multipart;
    if (startsWith(start, "{") || startsWith(start, "[")) return BodyKind::JSON;
  }
  const bool plain = essence.empty() || essence == "text/plain" || essence == "application/x-www-form-urlencoded";
  return plain && !holdsMarkup(text) ? BodyKind::Text : BodyKind::Unreadable;
}

std::optional<std::string> bodyText(std::string_view bytes, const MediaType& type, platform::Value* json, int depth);

// One line per header, each value as the log shows headers.
std::string partHeadersText(std::string_view block, std::optional<std::string>& name,
                            std::optional<std::string>& contentType) {
  std::string out;
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    const bool carriageReturn = !line.empty() && line.back() == '\r';
    if (carriageReturn) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      out += PKFLogRedactText(line);
    } else {
      const std::string_view field = trimmed(line.substr(0, colon));
      const std::string_view value = trimmed(line.substr(colon + 1));
      if (platform::equalsIgnoringCase(field, "Content-Disposition")) name = headerParameter(value, "name");
      if (platform::equalsIgnoringCase(field, "Content-Type")) contentType = std::string(value);
      out += std::string(line.substr(0, colon + 1)) + " " + PKFLogRedactHeaderValue(field, value);
    }
    if (carriageReturn) out += '\r';
    if (end < block.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

// Where the blank line after a part's headers starts, and its length.
std::pair<std::size_t, std::size_t> blankLineIn(std::string_view piece) {
  const std::size_t crlf = piece.find("\r\n\r\n"), lf = piece.find("\n\n");
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) return {crlf, 4};
  return {lf, 2};
}

// One part: its headers as header lines, its body by its own type, except
// that the body of a field named as a secret ("policy", "signature", ...)
// is cut whatever it holds. A body that cannot be shown appears as its
// headers and size.
std::string partText(std::string_view piece, int depth) {
  std::size_t lead = 0;
  while (lead < piece.size() && isSpace(piece[lead])) ++lead;
  const std::string_view leading = piece.substr(0, lead);
  const std::string_view rest = piece.substr(lead);
  const auto [blank, blankLength] = blankLineIn(rest);
  if (blank == std::string_view::npos) {
    return PKFLogIsUTF8(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size())
               ? PKFLogRedactText(piece)
               : "<<" + std::to_string(piece.size()) + " bytes>>";
  }
  std::optional<std::string> name, contentType;
  const std::string headers = partHeadersText(rest.substr(0, blank), name, contentType);
  std::string_view body = rest.substr(blank + blankLength);
  // The line break before the next delimiter belongs to the delimiter.
  std::string_view lineBreak;
  if (body.ends_with("\r\n")) {
    lineBreak = "\r\n";
  } else if (body.ends_with("\n")) {
    lineBreak = "\n";
  }
  body.remove_suffix(lineBreak.size());
  std::optional<std::string> shown;
  if (name && PKFLogIsSecretFieldName(*name)) {
    shown = kPKFLogSnipText;
  } else {
    shown = bodyText(body, mediaTypeOf(contentType), nullptr, depth + 1);
  }
  if (!shown) return "\r" + headers + "\r<<" + std::to_string(body.size()) + " bytes>>\r";
  return std::string(leading) + headers + std::string(rest.substr(blank, blankLength)) + *shown + std::string(lineBreak);
}

// A multipart body part by part, split at its delimiter line: the boundary
// of the media type, else the body's first line when it starts with "--".
std::optional<std::string> multipartText(std::string_view bytes, const MediaType& type, int depth) {
  if (depth > kDeepestMultipart) return std::nullopt;
  std::string delimiter;
  if (type.boundary && !type.boundary->empty()) {
    delimiter = "--" + *type.boundary;
  } else {
    std::size_t lead = 0;
    while (lead < bytes.size() && isSpace(bytes[lead])) ++lead;
    const std::string_view first = bytes.substr(lead, bytes.find_first_of("\r\n", lead) - lead);
    if (!startsWith(first, "--") || first.size() < 3) return std::nullopt;
    delimiter = first;
  }
  std::size_t at = bytes.find(delimiter);
  if (at == std::string_view::npos) return std::nullopt;
  // Text around the parts (preamble and epilogue) is free text.
  auto outside = [](std::string_view text) {
    return PKFLogIsUTF8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())
               ? PKFLogRedactText(text)
               : "<<" + std::to_string(text.size()) + " bytes>>";
  };
  std::string joined = at > 0 ? outside(bytes.substr(0, at)) : std::string();
  while (at != std::string_view::npos) {
    joined += delimiter;
    const std::size_t start = at + delimiter.size();
    const std::size_t next = bytes.find(delimiter, start);
    const std::string_view piece = bytes.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (startsWith(piece, "--")) {
      joined += "--" + (piece.size() > 2 ? outside(piece.substr(2)) : std::string());
    } else {
      joined += partText(piece, depth);
    }
    at = next;
  }
  return joined;
}

std::optional<std::string> bodyText(std::string_view bytes, const MediaType& type, platform::Value* json, int depth) {
  const bool utf8 = PKFLogIsUTF8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  switch (kindOf(type, bytes)) {
    case BodyKind::Multipart:
      return multipartText(bytes, type, depth);
    case BodyKind::JSON: {
      auto parsed = platform::json::parse(bytes);
      if (parsed.ok()) {
        platform::Value value = *parsed;
        PKFLogRedactJSON(value);
        if (value.isString()) value = platform::Value(PKFLogRedactText(value.string()));
        if (json) *json = value;
        platform::json::WriteOptions options;
        options.pretty = true;
        options.allowFragments = true;
        if (auto text = platform::json::write(value, options); text.ok()) return PKFLogRedactText(*text);
      }
      break;
    }
    case BodyKind::Text:
      break;
    case BodyKind::Unreadable:
      return std::nullopt;
  }
  if (!utf8) return std::nullopt;
  return PKFLogRedactText(bytes);
}

std::string_view textOf(const platform::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

bool PKFLogIsUTF8(const std::uint8_t* bytes, std::size_t length) {
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t lead = bytes[i];
    std::size_t extra;
    std::uint32_t codePoint;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (i + extra >= length) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values past the Unicode range. C3 A9 gives (3 << 6) |
    // 0x29 = 0xE9, which is at least 0x80 and passes; C0 80 gives 0 and fails.
    if (codePoint < kSmallest[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::optional<std::string> PKFLogFormattedString(const platform::BytesRef& bytes,
                                                 const std::optional<std::string>& contentType,
                                                 platform::Value* json) {
  if (!bytes || bytes->empty()) return std::nullopt;
  return bodyText(textOf(*bytes), mediaTypeOf(contentType), json, 0);
}

std::optional<std::string> PKFLogStreamDataString(const platform::BytesRef& bytes,
                                                  const std::optional<std::string>& contentType) {
  if (!bytes || bytes->empty()) return std::nullopt;
  if (auto text = PKFLogFormattedString(bytes, contentType, nullptr)) return text;
  return "<<" + std::to_string(bytes->size()) + " bytes>>";
}
