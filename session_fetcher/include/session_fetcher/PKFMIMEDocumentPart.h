#pragma once
// One part of a multipart MIME body: header fields and body bytes.
//
// Immutable once made, except that the header block is built on first
// request and then kept. Used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/value.h"
#include "session_fetcher/PKFDispatchData.h"

// Header field name to value.
using PKFMIMEHeaders = std::map<std::string, std::string>;

class PKFMIMEDocumentPart {
 public:
  // Headers none: a part without header lines (the header block is CRLF).
  // Body none: only for a parsed part that lacked its header separator.
  PKFMIMEDocumentPart(std::optional<PKFMIMEHeaders> headers, std::optional<PKFDispatchData> body);
  [[nodiscard]] static std::shared_ptr<PKFMIMEDocumentPart> partWithHeaders(std::optional<PKFMIMEHeaders> headers,
                                                                          platform::BytesRef body);

  [[nodiscard]] const std::optional<PKFMIMEHeaders>& headers() const { return headers_; }
  // The body without copying (parsed parts are sub-ranges of their input).
  [[nodiscard]] const std::optional<PKFDispatchData>& bodyData() const { return body_; }
  // The body in one buffer (copied when it is a sub-range); none when absent.
  [[nodiscard]] platform::BytesRef body() const;
  // The header block; built with PKFMIMEDocument::dataWithHeaders on first
  // call (raises PKFMIMEInternalInconsistencyException on an invalid field).
  [[nodiscard]] const platform::BytesRef& headerData();
  // Header block length (0 until built) plus body length.
  [[nodiscard]] std::uint64_t length() const;
  // True when the bytes occur whole in the header block or whole in the body.
  [[nodiscard]] bool containsBytes(const std::uint8_t* bytes, std::size_t length);

  [[nodiscard]] bool operator==(const PKFMIMEDocumentPart& other) const;
  [[nodiscard]] std::size_t hash() const;
  [[nodiscard]] std::string description() const;

 private:
  std::optional<PKFMIMEHeaders> headers_;
  platform::BytesRef headerData_;
  std::optional<PKFDispatchData> body_;
};
