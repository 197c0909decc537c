#pragma once
// A deliberately strict reader of the storage POST's multipart/form-data body:
// the form fields in one fixed order, then the file part, then the closing
// delimiter and not a byte more. Anything else is a refusal with a reason, so
// a client that builds the body even slightly differently is caught.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora_standin {

struct StrictForm {
  std::vector<std::pair<std::string, std::string>> fields;  // in body order
  std::string fileFieldName;
  std::string fileName;
  std::string fileContentType;
  std::string fileBytes;
};

// The boundary parameter of a multipart/form-data content type; none when the
// type is another one or names no boundary.
[[nodiscard]] std::optional<std::string> formBoundary(std::string_view contentType);

// Parses `body`; on failure answers none and sets `problem`.
[[nodiscard]] std::optional<StrictForm> parseStrictForm(std::string_view body, const std::string& boundary,
                                                        std::string& problem);

}  // namespace lumora_standin
