/*
 * Models one part of a multipart document, with optional headers and an optional body. The encoded
 * header block is built on first request and cached, and length() reads that cache without filling
 * it, so headerData() has to run first for a full count. The search lets the document check a
 * candidate boundary against the part.
 */
#include "session_fetcher/PKFMIMEDocumentPart.h"

#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "session_fetcher/PKFMIMEDocument.h"

PKFMIMEDocumentPart::PKFMIMEDocumentPart(std::optional<PKFMIMEHeaders> headers, std::optional<PKFDispatchData> body)
    : headers_(std::move(headers)), body_(std::move(body)) {}

std::shared_ptr<PKFMIMEDocumentPart> PKFMIMEDocumentPart::partWithHeaders(std::optional<PKFMIMEHeaders> headers,
                                                                          platform::BytesRef body) {
  // An absent body is written as an empty one.
  return std::make_shared<PKFMIMEDocumentPart>(std::move(headers), PKFDispatchData(std::move(body)));
}

// Null means that there is no body; an empty body gives a non-null empty buffer.
platform::BytesRef PKFMIMEDocumentPart::body() const { return body_ ? body_->contiguousBytes() : nullptr; }

const platform::BytesRef& PKFMIMEDocumentPart::headerData() {
  // Encoding throws if a header name or value is invalid, and then nothing is cached.
  if (!headerData_) headerData_ = std::make_shared<const platform::Bytes>(PKFMIMEDocument::dataWithHeaders(headers_));
  return headerData_;
}

std::uint64_t PKFMIMEDocumentPart::length() const {
  return (headerData_ ? headerData_->size() : 0) + (body_ ? body_->size() : 0);
}

bool PKFMIMEDocumentPart::containsBytes(const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return false;
  const auto& header = headerData();
  std::size_t offset = 0;
  // Only a result equal to the full length counts as a match. Header and body are searched
  // separately; a generated boundary has no line breaks, so it cannot span the CRLF that ends the
  // header.
  if (FindBytes(bytes, length, header->data(), header->size(), &offset) == length) return true;
  if (!body_) return false;
  std::vector<std::uint64_t> offsets;
  SearchDataForBytes(*body_, bytes, length, offsets, nullptr);
  return !offsets.empty();
}

bool PKFMIMEDocumentPart::operator==(const PKFMIMEDocumentPart& other) const {
  if (this == &other) return true;
  // An absent body is not equal to an empty one.
  return body_ == other.body_ && headers_ == other.headers_;
}

std::size_t PKFMIMEDocumentPart::hash() const {
  std::size_t bodyHash = 0;
  if (body_) {
    // Hashing the joined bytes gives equal bodies the same value even when their regions are split
    // differently.
    const auto bytes = body_->contiguousBytes();
    bodyHash = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  std::size_t headerHash = 0;
  if (headers_) {
    for (const auto& [name, value] : *headers_) {
      headerHash = headerHash * 31 + std::hash<std::string>{}(name) + std::hash<std::string>{}(value);
    }
  }
  return bodyHash | headerHash;
}

std::string PKFMIMEDocumentPart::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("PKFMIMEDocumentPart ") + address + " (headers " +
         std::to_string(headers_ ? headers_->size() : 0) + " keys, body " +
         std::to_string(body_ ? body_->size() : 0) + " bytes)";
}
