// The multipart reader and the region search on any bytes. The search over a
// body cut into regions finds what a plain search finds; the reader splits
// the same parts whatever the regions; and a document written from the parts
// read splits into those parts again. Header lines come unfolded ("name:
// value", no line break left, no blanks around the value), and no body holds
// a delimiter line (RFC 2046 §5.1.1: "--" and the boundary at a line start,
// then "--" or blanks and CRLF) that should have ended it.
#include <algorithm>
#include <optional>

#include "FuzzSupport.h"
#include "session_fetcher/PKFMIMEDocument.h"

namespace {

platform::BytesRef bytesOf(std::string_view text) {
  return std::make_shared<const platform::Bytes>(text.begin(), text.end());
}

// Every whole, non-overlapping match, left to right.
std::vector<std::uint64_t> plainSearch(std::string_view haystack, std::string_view needle) {
  std::vector<std::uint64_t> offsets;
  if (needle.empty()) return offsets;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + needle.size())) {
    offsets.push_back(at);
  }
  return offsets;
}

PKFDispatchData inRegions(std::string_view body, FuzzedDataProvider& cuts) {
  PKFDispatchData data;
  while (!body.empty()) {
    const std::size_t length = cuts.ConsumeIntegralInRange<std::size_t>(1, body.size());
    data.append(bytesOf(body.substr(0, length)));
    body.remove_prefix(length);
  }
  return data;
}

bool sameParts(const std::vector<std::shared_ptr<PKFMIMEDocumentPart>>& a,
               const std::vector<std::shared_ptr<PKFMIMEDocumentPart>>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    const auto xBody = x->body(), yBody = y->body();
    return x->headers().value_or(PKFMIMEHeaders()) == y->headers().value_or(PKFMIMEHeaders()) &&
           (xBody ? *xBody : platform::Bytes()) == (yBody ? *yBody : platform::Bytes());
  });
}

void checkPart(const PKFMIMEDocumentPart& part, std::string_view boundary) {
  for (const auto& [name, value] : part.headers().value_or(PKFMIMEHeaders())) {
    PK_FUZZ_CHECK(name.find_first_of(":\r\n") == std::string::npos, "a header name with a colon or a line break");
    PK_FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos, "a header value with a line break");
    PK_FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.front() != '\t' && value.back() != ' ' &&
                                    value.back() != '\t'),
                  "a header value with blanks around it");
  }
  const auto body = part.body();
  if (!body || boundary.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  const std::string delimiter = "\r\n--" + std::string(boundary);
  for (auto at = text.find(delimiter); at != std::string_view::npos; at = text.find(delimiter, at + 1)) {
    std::string_view after = text.substr(at + delimiter.size());
    PK_FUZZ_CHECK(!after.starts_with("--"), "a body holds a close delimiter");
    while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
    PK_FUZZ_CHECK(!after.starts_with("\r\n"), "a body holds a delimiter line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string boundary = input.ConsumeRandomLengthString(72);
  const std::string cutText = input.ConsumeRandomLengthString(32);
  const std::string body = input.ConsumeRemainingBytesAsString();
  FuzzedDataProvider cuts(reinterpret_cast<const std::uint8_t*>(cutText.data()), cutText.size());
  const PKFDispatchData regions = inRegions(body, cuts);

  PK_FUZZ_CHECK(PKFMIMEDocument::searchData(regions, boundary) == plainSearch(body, boundary),
                "the search over regions differs from a plain search");

  const auto whole = PKFMIMEDocument::MIMEPartsWithBoundary(boundary, bytesOf(body));
  const auto split = PKFMIMEDocument::MIMEPartsWithBoundary(boundary, regions);
  PK_FUZZ_CHECK(whole.has_value() == split.has_value() && (!whole || sameParts(*whole, *split)),
                "the parts depend on how the body is cut into regions");
  if (!whole) return 0;
  for (const auto& part : *whole) checkPart(*part, boundary);

  auto document = PKFMIMEDocument::MIMEDocument();
  for (const auto& part : *whole) document->addPartWithHeaders(part->headers(), part->body());
  PKFDispatchData written;
  std::string writtenBoundary;
  try {
    document->generateDispatchData(&written, nullptr, &writtenBoundary);
  } catch (const PKFMIMEInternalInconsistencyException&) {
    return 0;  // a header the writer refuses (a name with ":" or a line break)
  }
  const auto reread = PKFMIMEDocument::MIMEPartsWithBoundary(writtenBoundary, written);
  PK_FUZZ_CHECK(reread && sameParts(*whole, *reread), "a written document does not read back as its parts");
  return 0;
}
