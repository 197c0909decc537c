#pragma once
// Reading a Content-Type header's media type.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A media type as RFC 9110 §8.3 writes it: type "/" subtype, then
// parameters "; name=value" with the value a token or a quoted string, blanks
// around the semicolons. Type, subtype and parameter names in lower case.
struct BNXMediaType {
  std::string type;
  std::string subtype;
  std::vector<std::pair<std::string, std::string>> parameters;
};

[[nodiscard]] std::optional<BNXMediaType> BNXParseMediaType(std::string_view text);

// Whether a Content-Type names JSON: "application/json" in any letter case,
// with or without parameters ("Application/JSON; charset=UTF-8").
[[nodiscard]] bool BNXIsJSONMediaType(std::string_view contentType);
