#include "BNXMediaType.h"

#include <cctype>

namespace {

bool isTokenChar(char c) {
  // The cast matters because isalnum is undefined for negative char values.
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<BNXMediaType> BNXParseMediaType(std::string_view text) {
  std::size_t at = 0;
  auto skipBlanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  };
  auto token = [&] {
    const std::size_t start = at;
    while (at < text.size() && isTokenChar(text[at])) ++at;
    return text.substr(start, at - start);
  };
  auto quoted = [&]() -> std::optional<std::string> {
    std::string out;
    // Entered with `at` on the opening quote; on success `at` ends just past the closing one.
    for (++at; at < text.size(); ++at) {
      if (text[at] == '"') {
        ++at;
        return out;
      }
      // A backslash is dropped and the next character kept as it is, so an escaped quote does not
      // end the value.
      if (text[at] == '\\' && ++at == text.size()) break;
      out += text[at];
    }
    return std::nullopt;  // no closing quote
  };
  BNXMediaType mediaType;
  skipBlanks();
  mediaType.type = lowercased(token());
  if (mediaType.type.empty() || at >= text.size() || text[at++] != '/') return std::nullopt;
  mediaType.subtype = lowercased(token());
  if (mediaType.subtype.empty()) return std::nullopt;
  for (;;) {
    skipBlanks();
    if (at == text.size()) return mediaType;
    if (text[at++] != ';') return std::nullopt;
    skipBlanks();
    // The semicolon is left for the next round, so "a/b; ; c=d" yields the single parameter c.
    if (at == text.size() || text[at] == ';') continue;  // an empty parameter
    std::string name = lowercased(token());
    if (name.empty() || at >= text.size() || text[at++] != '=') return std::nullopt;
    std::optional<std::string> value = at < text.size() && text[at] == '"' ? quoted() : std::string(token());
    if (!value) return std::nullopt;
    mediaType.parameters.emplace_back(std::move(name), std::move(*value));
  }
}

bool BNXIsJSONMediaType(std::string_view contentType) {
  // Only the type and subtype count, so a parameter the strict reader above
  // would refuse does not turn a JSON answer into an unexpected one.
  std::string_view essence = contentType.substr(0, contentType.find(';'));
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
  return lowercased(essence) == "application/json";
}
