// The multipart reader: splitting a body at its boundary and parsing header
// lines. Offsets are signed so that adjacent boundaries, or a body shorter
// than the separators around a part, give a negative length that is skipped
// rather than a range outside the input.

#include <cstdint>
#include <string>

#include "PKFMIMESearchInternal.h"
#include "platform/foundation/bytes.h"
#include "platform/log.h"
#include "session_fetcher/PKFMIMEDocument.h"

namespace {

// Decodes one UTF-8 code point at `at` (the text is valid UTF-8).
char32_t decodeAt(std::string_view text, std::size_t at, std::size_t* width) {
  const auto byte = static_cast<unsigned char>(text[at]);
  std::size_t n = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  char32_t cp = n == 1 ? byte : n == 2 ? (byte & 0x1F) : n == 3 ? (byte & 0x0F) : (byte & 0x07);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  *width = n;
  return cp;
}

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhiteOrLineBreak(char32_t c) {
  return c == ' ' || c == '\t' || isLineBreak(c) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  void skipWhite() {
    while (pos_ < text_.size()) {
      std::size_t width;
      if (!isWhiteOrLineBreak(decodeAt(text_, pos_, &width))) break;
      pos_ += width;
    }
  }
  // Up to (not including) the first character for which `stop` holds; at
  // least one character.
  template <class Stop>
  bool scanUpTo(Stop stop, std::string* out) {
    skipWhite();
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      std::size_t width;
      if (stop(decodeAt(text_, pos_, &width))) break;
      pos_ += width;
    }
    if (pos_ == start) return false;
    *out = std::string(text_.substr(start, pos_ - start));
    return true;
  }
  bool scanColon() {
    skipWhite();
    if (pos_ >= text_.size() || text_[pos_] != ':') return false;
    ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<PKFMIMEHeaders> PKFMIMEDocument::headersWithData(std::string_view bytes) {
  if (!platform::isValidUTF8(bytes)) return std::nullopt;
  PKFMIMEHeaders headers;
  Scanner scanner(bytes);
  std::string name, value;
  // A name ends at its colon; a line without one ends the header lines.
  while (scanner.scanUpTo([](char32_t c) { return c == ':' || isLineBreak(c); }, &name) && scanner.scanColon() &&
         scanner.scanUpTo(isLineBreak, &value)) {
    headers[name] = value;
  }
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
  const std::vector<std::uint64_t> offsets = searchData(data, boundary);
  if (offsets.size() < 2) return std::nullopt;

  const auto boundaryLength = static_cast<std::int64_t>(boundary.size());
  std::optional<std::vector<std::shared_ptr<PKFMIMEDocumentPart>>> parts;
  bool sawHeaders = false;
  long partCounter = -1;
  std::optional<std::int64_t> previous;
  for (const std::uint64_t found : offsets) {
    ++partCounter;
    const auto offset = static_cast<std::int64_t>(found);
    if (previous) {
      // Skip the boundary and its CRLF; stop before this boundary's CRLF "--".
      const std::int64_t start = *previous + boundaryLength + 2;
      const std::int64_t length = (offset - 4) - start;
      if (length < 2) {
        platform::log::info("MIME part " + std::to_string(partCounter - 1) + " has " + std::to_string(length) +
                            " bytes");
      } else {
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
            platform::log::info("MIME part " + std::to_string(partCounter - 1) +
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
    }
    previous = offset;
  }
  if (!sawHeaders && data.size() > 20) {
    std::vector<std::uint64_t> lineBreak;
    PKFSearchDataForBytesUpTo(data, reinterpret_cast<const std::uint8_t*>("\r\n"), 2, 1, lineBreak, nullptr);
    if (lineBreak.empty()) platform::log::warning("Warning: MIME document lacks any headers (may have wrong line endings)");
  }
  return parts;
}
