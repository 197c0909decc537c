// The multipart reader: splitting a body at its boundary and parsing header
// lines. Offsets are signed so that adjacent boundaries, or a body shorter
// than the separators around a part, give a negative length that is skipped
// rather than a range outside the input.

#include <algorithm>
#include <cstdint>
#include <string>

#include "PKFMIMESearchInternal.h"
#include "platform/foundation/bytes.h"
#include "platform/log.h"
#include "session_fetcher/PKFMIMEDocument.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Up to `length` bytes at `offset` (fewer at the ends of the data).
std::string bytesAt(const PKFDispatchData& data, std::int64_t offset, std::size_t length) {
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= data.size()) return {};
  const auto at = static_cast<std::size_t>(offset);
  const platform::Bytes bytes = data.subdata(at, std::min(length, data.size() - at)).copyBytes();
  return std::string(bytes.begin(), bytes.end());
}

// A boundary delimiter line (RFC 2046 §5.1.1): "--" and the boundary at the
// start of the data or right after CRLF, then "--" for the close delimiter,
// or transport padding (blanks) and CRLF. Boundary text anywhere else is
// content.
struct Delimiter {
  std::int64_t offset = 0;        // of the boundary text
  std::int64_t contentStart = 0;  // the byte after the line
  bool close = false;
};

std::optional<Delimiter> delimiterAt(const PKFDispatchData& data, std::uint64_t found, std::size_t boundaryLength) {
  const auto offset = static_cast<std::int64_t>(found);
  const std::string before = bytesAt(data, offset - 4, 4);
  const bool atLineStart = (offset == 2 && before.empty()) ? bytesAt(data, 0, 2) == "--"
                                                           : before == "\r\n--";
  if (!atLineStart) return std::nullopt;
  Delimiter delimiter{offset, 0, false};
  std::int64_t at = offset + static_cast<std::int64_t>(boundaryLength);
  if (bytesAt(data, at, 2) == "--") {
    delimiter.close = true;
    return delimiter;
  }
  constexpr std::size_t kChunk = 64;
  for (std::string piece = bytesAt(data, at, kChunk);; piece = bytesAt(data, at, kChunk)) {
    const std::size_t blanks = piece.find_first_not_of(" \t");
    if (piece.empty()) {
      delimiter.close = true;  // the data ends on the delimiter: nothing follows it
      return delimiter;
    }
    if (blanks == std::string::npos) {
      at += static_cast<std::int64_t>(piece.size());
      continue;
    }
    at += static_cast<std::int64_t>(blanks);
    if (bytesAt(data, at, 2) != "\r\n") return std::nullopt;
    delimiter.contentStart = at + 2;
    return delimiter;
  }
}

}  // namespace

std::optional<PKFMIMEHeaders> PKFMIMEDocument::headersWithData(std::string_view bytes) {
  if (!platform::isValidUTF8(bytes)) return std::nullopt;
  PKFMIMEHeaders headers;
  std::string name, value;  // the field being read: folded lines add to its value
  auto store = [&] {
    if (!name.empty()) headers[name] = std::string(trimmedBlanks(value));
    name.clear();
  };
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = std::min(bytes.find_first_of("\r\n", at), bytes.size());
    const std::string_view line = bytes.substr(at, end - at);
    at = end + (bytes.substr(end, 2) == "\r\n" ? 2 : 1);
    if (line.empty()) break;  // the end of the header lines
    if (isBlank(line.front())) {
      if (name.empty()) break;
      value += line;  // unfolding (RFC 5322 §2.2.3): the line break goes, the blanks stay
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) break;
    store();
    name = std::string(line.substr(0, colon));
    value = std::string(line.substr(colon + 1));  // may be empty: "X-Empty:"
  }
  store();
  return headers;
}

std::optional<PKFMIMEHeaders> PKFMIMEDocument::headersWithData(const platform::Bytes& bytes) {
  return headersWithData(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::shared_ptr<PKFMIMEDocumentPart>>> PKFMIMEDocument::MIMEPartsWithBoundary(
    std::string_view boundary, platform::BytesRef data) {
  return MIMEPartsWithBoundary(boundary, PKFDispatchData(std::move(data)));
}

std::optional<std::vector<std::shared_ptr<PKFMIMEDocumentPart>>> PKFMIMEDocument::MIMEPartsWithBoundary(
    std::string_view boundary, const PKFDispatchData& data) {
  std::vector<Delimiter> delimiters;
  for (const std::uint64_t found : searchData(data, boundary)) {
    auto delimiter = delimiterAt(data, found, boundary.size());
    if (!delimiter) continue;
    delimiters.push_back(*delimiter);
    if (delimiter->close) break;  // what follows is the epilogue
  }
  if (delimiters.size() < 2) return std::nullopt;

  std::optional<std::vector<std::shared_ptr<PKFMIMEDocumentPart>>> parts;
  bool sawHeaders = false;
  for (std::size_t index = 1; index < delimiters.size(); ++index) {
    const long partCounter = static_cast<long>(index) - 1;
    // From the line after the previous delimiter to the CRLF "--" before this one.
    const std::int64_t start = delimiters[index - 1].contentStart;
    const std::int64_t length = (delimiters[index].offset - 4) - start;
    if (length < 2) {
      platform::log::info("MIME part " + std::to_string(partCounter) + " has " + std::to_string(length) + " bytes");
      continue;
    }
    const PKFDispatchData part = data.subdata(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    const platform::Bytes head = part.subdata(0, 2).copyBytes();
    std::optional<PKFMIMEHeaders> headers;
    std::optional<PKFDispatchData> body;
    if (head[0] == '\r' && head[1] == '\n') {
      body = part.subdata(2, part.size() - 2);
    } else {
      std::vector<std::uint64_t> separators;
      PKFSearchDataForBytesUpTo(part, reinterpret_cast<const std::uint8_t*>("\r\n\r\n"), 4, 1, separators, nullptr);
      if (separators.empty()) {
        platform::log::info("MIME part " + std::to_string(partCounter) +
                            " lacks a header separator: " + platform::toString(part.copyBytes()));
      } else {
        const auto split = static_cast<std::size_t>(separators.front());
        const platform::Bytes headerBytes = part.subdata(0, split).copyBytes();
        headers = headersWithData(headerBytes);
        body = part.subdata(split + 4, part.size() - split - 4);
        sawHeaders = true;
      }
    }
    if (!parts) parts.emplace();
    parts->push_back(std::make_shared<PKFMIMEDocumentPart>(std::move(headers), std::move(body)));
  }
  if (!sawHeaders && data.size() > 20) {
    std::vector<std::uint64_t> lineBreak;
    PKFSearchDataForBytesUpTo(data, reinterpret_cast<const std::uint8_t*>("\r\n"), 2, 1, lineBreak, nullptr);
    if (lineBreak.empty()) platform::log::warning("Warning: MIME document lacks any headers (may have wrong line endings)");
  }
  return parts;
}
