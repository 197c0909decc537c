#pragma once
// Multipart MIME bodies: the writer lays parts out under a boundary that
// occurs in none of them; class operations split a body into parts again,
// parse header lines and search byte buffers made of several regions.
//
// Body layout (B the boundary): per part "\r\n--B\r\n", the header block
// ("Name: value\r\n" per field in case-insensitive name order, then "\r\n"),
// the body; then "\r\n--B--\r\n". Nothing before or after.
//
// No lock and no thread of its own: a document is used by one thread at a
// time; the class operations keep no state and run on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"
#include "session_fetcher/PKFDispatchData.h"
#include "session_fetcher/PKFMIMEDocumentPart.h"

class PKFGatherInputStream;

// A refused header field; what() is "invalid key: <name>" or
// "invalid value: <value>".
class PKFMIMEInternalInconsistencyException : public std::logic_error {
 public:
  using std::logic_error::logic_error;
  [[nodiscard]] const char* sourceFile() const noexcept { return "Source/PKFMIMEDocument"; }
};

// The contiguous search: the length matched at the first position where the
// needle, or the leading bytes of it that fit before the haystack's end,
// occur (needle length for a whole match), its position in *foundOffset; 0
// (and 0 in *foundOffset) when there is none.
[[nodiscard]] std::size_t FindBytes(const std::uint8_t* needle, std::size_t needleLength, const std::uint8_t* haystack,
                                    std::size_t haystackLength, std::size_t* foundOffset);
// Every whole, non-overlapping match of the target over the regions of the
// data, also across region borders, in increasing order; with the number of
// the region in which each match begins when blockNumbers is given.
void SearchDataForBytes(const PKFDispatchData& data, const std::uint8_t* targetBytes, std::size_t targetLength,
                        std::vector<std::uint64_t>& offsets, std::vector<std::int64_t>* blockNumbers);

class PKFMIMEDocument {
 public:
  [[nodiscard]] static std::shared_ptr<PKFMIMEDocument> MIMEDocument();

  // Appends a part and forgets the boundary in force.
  void addPartWithHeaders(std::optional<PKFMIMEHeaders> headers, platform::BytesRef body);
  [[nodiscard]] const std::vector<std::shared_ptr<PKFMIMEDocumentPart>>& parts() const { return parts_; }

  // The boundary in force, chosen first when there is none: "END_OF_PART"
  // unless a part contains it, else up to nine "END_OF_PART_%08x" candidates
  // from random(), else "%08x_quorvel_%08x" untested.
  [[nodiscard]] std::string boundary();
  // Used unchanged, never tested against the parts.
  void setBoundary(std::string boundary);
  // 0: values from the system's cryptographic random source; otherwise the
  // seed itself, incremented after each use. Forgets the boundary in force.
  void seedRandomWith(std::uint32_t seed);
  [[nodiscard]] std::uint32_t random();

  // The whole body: appended to *blocks as (separator, header block, body)
  // per part, then the closing delimiter. Each output may be null; length and
  // boundary are computed in any case. Raises on an invalid header field.
  void generateDataArray(std::vector<platform::BytesRef>* blocks, std::uint64_t* length, std::string* boundary);
  // The whole body as one buffer of chained regions (nothing copied).
  void generateDispatchData(PKFDispatchData* data, std::uint64_t* length, std::string* boundary);
  // The whole body as a stream that reads the blocks in place.
  void generateInputStream(std::shared_ptr<PKFGatherInputStream>* stream, std::uint64_t* length,
                           std::string* boundary);

  // The header block; raises PKFMIMEInternalInconsistencyException for a name
  // holding ":", CR or LF or a value holding CR or LF (first offender in
  // sorted order, name before value). None or empty: "\r\n".
  [[nodiscard]] static platform::Bytes dataWithHeaders(const std::optional<PKFMIMEHeaders>& headers);
  // Splits at the boundary (without the leading "--"); none when it occurs
  // fewer than twice or no part survives. Bodies are sub-ranges of the input.
  // Only a delimiter line counts (RFC 2046 §5.1.1): "--" and the boundary at
  // a line start, then "--" or blanks and CRLF; the epilogue after the close
  // delimiter is ignored.
  [[nodiscard]] static std::optional<std::vector<std::shared_ptr<PKFMIMEDocumentPart>>> MIMEPartsWithBoundary(
      std::string_view boundary, const PKFDispatchData& data);
  // The same over one buffer (wrapped, not copied).
  [[nodiscard]] static std::optional<std::vector<std::shared_ptr<PKFMIMEDocumentPart>>> MIMEPartsWithBoundary(
      std::string_view boundary, platform::BytesRef data);
  // Header lines "name: value" (values without surrounding blanks, possibly
  // empty; folded lines unfolded); none when the bytes are not UTF-8; stops at
  // the first line that does not parse or is empty.
  [[nodiscard]] static std::optional<PKFMIMEHeaders> headersWithData(std::string_view bytes);
  [[nodiscard]] static std::optional<PKFMIMEHeaders> headersWithData(const platform::Bytes& bytes);
  // Every match offset of the target, in increasing order (SearchDataForBytes).
  [[nodiscard]] static std::vector<std::uint64_t> searchData(const PKFDispatchData& data, std::string_view target);
  static void searchData(const PKFDispatchData& data, const std::uint8_t* targetBytes, std::size_t targetLength,
                         std::vector<std::uint64_t>& foundOffsets);
  static void searchData(const PKFDispatchData& data, const std::uint8_t* targetBytes, std::size_t targetLength,
                         std::vector<std::uint64_t>& foundOffsets, std::vector<std::int64_t>& foundBlockNumbers);
  // FindBytes.
  [[nodiscard]] static std::size_t findBytesWithNeedle(const std::uint8_t* needle, std::size_t needleLength,
                                                       const std::uint8_t* haystack, std::size_t haystackLength,
                                                       std::size_t* foundOffset);

  [[nodiscard]] std::string description() const;

 private:
  std::vector<std::shared_ptr<PKFMIMEDocumentPart>> parts_;
  std::optional<std::string> boundary_;
  std::uint32_t randomSeed_ = 0;
};
