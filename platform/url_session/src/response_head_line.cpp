#include "response_head_line.h"

#include <algorithm>
#include <cstdlib>

namespace platform::url_session_detail {

namespace {

std::string_view trimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

}  // namespace

ResponseHeadLine readResponseHeadLine(std::string_view raw) {
  ResponseHeadLine result;
  std::string_view line = trimLine(raw);
  if (raw.rfind("HTTP/", 0) == 0) {
    result.kind = ResponseHeadLine::Kind::StatusLine;
    auto sp = line.find(' ');
    result.httpVersion = std::string(line.substr(0, sp));
    result.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return result;
  }
  if (line.empty()) {
    result.kind = ResponseHeadLine::Kind::End;
    return result;
  }
  if (raw.front() == ' ' || raw.front() == '\t') return result;  // obsolete line folding: ignored
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return result;
  // RFC 9110 §5.5: CR, LF and NUL make no name (the line is ignored) and are
  // read as blanks inside a value, so no caller sees a line break in a field.
  constexpr std::string_view kBreaks("\r\n\0", 3);
  const std::string_view name = trimLine(line.substr(0, colon));
  if (name.find_first_of(kBreaks) != std::string_view::npos) return result;
  result.kind = ResponseHeadLine::Kind::Field;
  result.name = std::string(name);
  // Breaks at either end would be blanks there and trimmed; copied once.
  constexpr std::string_view kEdges(" \t\r\n\0", 5);
  std::string_view value = line.substr(colon + 1);
  const auto first = value.find_first_not_of(kEdges);
  value = first == std::string_view::npos ? std::string_view() : value.substr(first, value.find_last_not_of(kEdges) - first + 1);
  result.value = std::string(value);
  std::replace_if(result.value.begin(), result.value.end(),
                  [&](char c) { return kBreaks.find(c) != std::string_view::npos; }, ' ');
  return result;
}

}  // namespace platform::url_session_detail
