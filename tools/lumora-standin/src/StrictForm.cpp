/*
 * Reads a multipart body in a single forward pass, with a string_view as the cursor: each
 * successful consume() or quoted() cuts what it read off the front. formBoundary() supplies the
 * boundary that parseStrictForm() needs. The parser collects text fields until a part carries a
 * file name, and that part must be the last. Field names and their order are left to the caller to
 * check.
 */
#include "StrictForm.h"

namespace lumora_standin {
namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kDisposition = "Content-Disposition: form-data; name=\"";

// On a mismatch the text is left untouched, so the caller can try another alternative at the same
// position. A text shorter than the prefix simply compares unequal.
bool consume(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Reads up to the next quote; the value may not hold a quote or line break.
std::optional<std::string> quoted(std::string_view& text) {
  // The opening quote has already been consumed as the end of the caller's prefix. Backslashes
  // have no special meaning, and an empty value succeeds, which is why callers test for it.
  const auto end = text.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  std::string value(text.substr(0, end));
  if (value.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  text.remove_prefix(end + 1);
  return value;
}

}  // namespace

std::optional<std::string> formBoundary(std::string_view contentType) {
  constexpr std::string_view kType = "multipart/form-data; boundary=";
  if (contentType.substr(0, kType.size()) != kType) return std::nullopt;
  std::string_view boundary = contentType.substr(kType.size());
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  // Multipart boundaries are limited to 70 characters.
  if (boundary.empty() || boundary.size() > 70) return std::nullopt;
  return std::string(boundary);
}

std::optional<StrictForm> parseStrictForm(std::string_view body, const std::string& boundary, std::string& problem) {
  const std::string delimiter = "--" + boundary;
  // The line break before a delimiter belongs to the delimiter, not to the value, so searching for
  // both together keeps it out of the stored bytes.
  const std::string separator = std::string(kCrlf) + delimiter;
  StrictForm form;
  // The first delimiter opens the body without a line break before it, so separator cannot be used
  // here.
  if (!consume(body, delimiter) || !consume(body, kCrlf)) {
    problem = "the body does not start with the boundary";
    return std::nullopt;
  }
  for (;;) {
    if (!consume(body, kDisposition)) {
      problem = "a part without its Content-Disposition line";
      return std::nullopt;
    }
    auto name = quoted(body);
    if (!name || name->empty()) {
      problem = "a part without a name";
      return std::nullopt;
    }
    // What follows the name decides the kind of part: a line end means a text field, a file name
    // means the file part.
    if (consume(body, kCrlf)) {
      // A text field: one empty line, the value, CRLF and the next delimiter.
      if (!consume(body, kCrlf)) {
        problem = "field \"" + *name + "\" has extra headers";
        return std::nullopt;
      }
      // An empty value is accepted: the separator is then found at offset 0.
      const auto end = body.find(separator);
      if (end == std::string_view::npos) {
        problem = "field \"" + *name + "\" is not closed";
        return std::nullopt;
      }
      form.fields.emplace_back(*name, std::string(body.substr(0, end)));
      body.remove_prefix(end + separator.size());
      // A closing "--" here would mean that the form stops without a file.
      if (!consume(body, kCrlf)) {
        problem = "the form ends before its file part";
        return std::nullopt;
      }
      continue;
    }
    if (!consume(body, "; filename=\"")) {
      problem = "part \"" + *name + "\" has a malformed Content-Disposition";
      return std::nullopt;
    }
    auto fileName = quoted(body);
    if (!fileName || fileName->empty()) {
      problem = "the file part has no file name";
      return std::nullopt;
    }
    if (!consume(body, kCrlf) || !consume(body, "Content-Type: ")) {
      problem = "the file part has no Content-Type";
      return std::nullopt;
    }
    const auto typeEnd = body.find(kCrlf);
    if (typeEnd == std::string_view::npos || typeEnd == 0) {
      problem = "the file part has no Content-Type";
      return std::nullopt;
    }
    form.fileContentType = std::string(body.substr(0, typeEnd));
    body.remove_prefix(typeEnd + kCrlf.size());
    if (!consume(body, kCrlf)) {
      problem = "the file part has extra headers";
      return std::nullopt;
    }
    // The search works on lengths, so zero bytes in the file are kept. The first separator ends
    // the content, and the checks below then require the form to end there as well.
    const auto end = body.find(separator);
    if (end == std::string_view::npos) {
      problem = "the file part is not closed";
      return std::nullopt;
    }
    form.fileFieldName = *name;
    form.fileName = *fileName;
    form.fileBytes = std::string(body.substr(0, end));
    body.remove_prefix(end + separator.size());
    // Success needs exactly "--", a line end and nothing more, so the loop can return here without
    // looking for another part.
    if (!consume(body, "--")) {
      problem = "a part follows the file part";
      return std::nullopt;
    }
    if (!consume(body, kCrlf)) {
      problem = "the closing delimiter has no line end";
      return std::nullopt;
    }
    if (!body.empty()) {
      problem = "bytes after the closing boundary";
      return std::nullopt;
    }
    return form;
  }
}

}  // namespace lumora_standin
