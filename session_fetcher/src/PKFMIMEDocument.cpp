// The multipart writer: header blocks, boundary choice and the output forms.

#include "session_fetcher/PKFMIMEDocument.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/foundation/crypto.h"
#include "session_fetcher/PKFGatherInputStream.h"

namespace {

// Header names are case-insensitive. Taking the characters as unsigned keeps std::tolower defined
// for bytes above 0x7F.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

platform::BytesRef textBytes(const std::string& text) {
  return std::make_shared<const platform::Bytes>(text.begin(), text.end());
}

std::string hex8(std::uint32_t value) {
  // Eight digits and the terminating null. Zero padding keeps the width fixed, so 0x1a gives
  // "0000001a".
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

std::shared_ptr<PKFMIMEDocument> PKFMIMEDocument::MIMEDocument() { return std::make_shared<PKFMIMEDocument>(); }

void PKFMIMEDocument::addPartWithHeaders(std::optional<PKFMIMEHeaders> headers, platform::BytesRef body) {
  parts_.push_back(PKFMIMEDocumentPart::partWithHeaders(std::move(headers), std::move(body)));
  // The new part may contain the boundary chosen earlier, so it is dropped and picked again on
  // next use. This also discards one given to setBoundary, which therefore has to be called after
  // the last part is added.
  boundary_.reset();
}

// Used as given, with no test against the parts.
void PKFMIMEDocument::setBoundary(std::string boundary) { boundary_ = std::move(boundary); }

// A non-zero seed makes random() count up from it, which gives repeatable boundaries; zero selects
// the system source.
void PKFMIMEDocument::seedRandomWith(std::uint32_t seed) {
  randomSeed_ = seed;
  boundary_.reset();
}

std::uint32_t PKFMIMEDocument::random() {
  if (randomSeed_ == 0) return platform::secureRandomUInt32();
  return randomSeed_++;  // wraps at 2^32 (and then draws from the system source)
}

// Tries the plain base first and adds a suffix only when a part contains the candidate. With seed
// 1 and a part holding "END_OF_PART", the second pass tests "END_OF_PART_00000001" and keeps it if
// no part contains that. The choice is cached, so successive outputs of an unchanged document
// share one boundary.
std::string PKFMIMEDocument::boundary() {
  if (boundary_) return *boundary_;
  static const std::string kBase = "END_OF_PART";
  std::string candidate = kBase;
  bool collision = false;
  for (int pass = 0; pass < 10; ++pass) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(candidate.data());
    collision = std::any_of(parts_.begin(), parts_.end(),
                            [&](const auto& part) { return part->containsBytes(bytes, candidate.size()); });
    if (!collision) break;
    candidate = kBase + "_" + hex8(random());
  }
  if (collision) {
    // The tenth candidate is not tested; this form is used without a test.
    const std::uint32_t first = random();
    // Drawn in separate statements because the evaluation order inside one expression is not
    // fixed, and a seeded boundary has to come out the same each time.
    const std::uint32_t second = random();
    candidate = hex8(first) + "_quorvel_" + hex8(second);
  }
  boundary_ = candidate;
  return candidate;
}

// Encodes the fields in name order, then a blank line. One field Content-Type with value
// text/plain gives 26 bytes plus the final CRLF, 28 in all.
platform::Bytes PKFMIMEDocument::dataWithHeaders(const std::optional<PKFMIMEHeaders>& headers) {
  std::string text;
  if (headers) {
    std::vector<const std::pair<const std::string, std::string>*> fields;
    // Pointers avoid copying the strings; they stay valid because the header map is not changed
    // here.
    for (const auto& field : *headers) fields.push_back(&field);
    // A stable sort keeps names that differ only in case in the container's order.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto* a, const auto* b) { return lessIgnoringCase(a->first, b->first); });
    for (const auto* field : fields) {
      // A line break in a field would let the part forge header lines.
      if (field->first.find_first_of(":\r\n") != std::string::npos) {
        // A colon is refused as well, since headersWithData ends the name at the first one.
        throw PKFMIMEInternalInconsistencyException("invalid key: " + field->first);
      }
      if (field->second.find_first_of("\r\n") != std::string::npos) {
        throw PKFMIMEInternalInconsistencyException("invalid value: " + field->second);
      }
      text += field->first + ": " + field->second + "\r\n";
    }
  }
  // Written even without headers: the part then starts with a bare CRLF, which the parser takes to
  // mean that the body follows at once.
  text += "\r\n";
  return platform::Bytes(text.begin(), text.end());
}

namespace {

// The body's pieces in order, handed to `add`; answers the total length.
std::uint64_t layOut(const std::vector<std::shared_ptr<PKFMIMEDocumentPart>>& parts, const std::string& boundary,
                     const std::function<void(const platform::BytesRef&, const PKFDispatchData*)>& add) {
  // The leading CRLF belongs to the delimiter and not to the body before it, so a body's own
  // trailing line break survives. It also means the output begins with a CRLF.
  const platform::BytesRef separator = textBytes("\r\n--" + boundary + "\r\n");
  const platform::BytesRef closing = textBytes("\r\n--" + boundary + "--\r\n");
  std::uint64_t total = 0;
  for (const auto& part : parts) {
    // Framing bytes arrive in the first argument and a body in the second; both null means that
    // the part has no body.
    add(separator, nullptr);
    add(part->headerData(), nullptr);
    add(nullptr, part->bodyData() ? &*part->bodyData() : nullptr);
    // Must follow the headerData() call above, because length() counts the header only once it has
    // been built. With boundary "END_OF_PART", a 28-byte header and a 5-byte body, this adds 33 +
    // 17, and the closing line brings the total to 69.
    total += part->length() + separator->size();
  }
  add(closing, nullptr);
  return total + closing->size();
}

}  // namespace

void PKFMIMEDocument::generateDataArray(std::vector<platform::BytesRef>* blocks, std::uint64_t* length,
                                        std::string* boundaryOut) {
  const std::string chosen = boundary();
  const std::uint64_t total = layOut(parts_, chosen, [&](const platform::BytesRef& bytes, const PKFDispatchData* data) {
    // The layout still runs when no blocks are wanted, so length and boundary can be asked for
    // alone.
    if (!blocks) return;
    if (bytes) {
      blocks->push_back(bytes);
    } else {
      // An absent body still pushes an empty block, so each part takes three blocks. A body made
      // of several regions is copied into one here.
      blocks->push_back(data ? data->contiguousBytes() : std::make_shared<const platform::Bytes>());
    }
  });
  if (length) *length = total;
  if (boundaryOut) *boundaryOut = chosen;
}

// Same layout as generateDataArray, but bodies are appended as regions, so their buffers are
// shared and not copied.
void PKFMIMEDocument::generateDispatchData(PKFDispatchData* data, std::uint64_t* length, std::string* boundaryOut) {
  const std::string chosen = boundary();
  PKFDispatchData whole;
  const std::uint64_t total = layOut(parts_, chosen, [&](const platform::BytesRef& bytes, const PKFDispatchData* body) {
    if (!data) return;
    if (bytes) {
      whole.append(bytes);
    } else if (body) {
      whole.append(*body);
    }
  });
  if (data) *data = std::move(whole);
  if (length) *length = total;
  if (boundaryOut) *boundaryOut = chosen;
}

void PKFMIMEDocument::generateInputStream(std::shared_ptr<PKFGatherInputStream>* stream, std::uint64_t* length,
                                          std::string* boundaryOut) {
  std::vector<platform::BytesRef> blocks;
  // A null block list skips gathering the bytes while length and boundary are still filled in.
  generateDataArray(stream ? &blocks : nullptr, length, boundaryOut);
  if (stream) *stream = PKFGatherInputStream::streamWithArray(std::move(blocks));
}

std::vector<std::uint64_t> PKFMIMEDocument::searchData(const PKFDispatchData& data, std::string_view target) {
  std::vector<std::uint64_t> offsets;
  // The null argument means that block numbers are not collected.
  SearchDataForBytes(data, reinterpret_cast<const std::uint8_t*>(target.data()), target.size(), offsets, nullptr);
  return offsets;
}

void PKFMIMEDocument::searchData(const PKFDispatchData& data, const std::uint8_t* targetBytes,
                                 std::size_t targetLength, std::vector<std::uint64_t>& foundOffsets) {
  SearchDataForBytes(data, targetBytes, targetLength, foundOffsets, nullptr);
}

void PKFMIMEDocument::searchData(const PKFDispatchData& data, const std::uint8_t* targetBytes,
                                 std::size_t targetLength, std::vector<std::uint64_t>& foundOffsets,
                                 std::vector<std::int64_t>& foundBlockNumbers) {
  SearchDataForBytes(data, targetBytes, targetLength, foundOffsets, &foundBlockNumbers);
}

std::size_t PKFMIMEDocument::findBytesWithNeedle(const std::uint8_t* needle, std::size_t needleLength,
                                                 const std::uint8_t* haystack, std::size_t haystackLength,
                                                 std::size_t* foundOffset) {
  return FindBytes(needle, needleLength, haystack, haystackLength, foundOffset);
}

std::string PKFMIMEDocument::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("PKFMIMEDocument ") + address + " (" + std::to_string(parts_.size()) + " parts)";
}
