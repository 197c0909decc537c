// A batch answer as any server may send it: the content type (first line),
// then the body. Each part with a content ID becomes exactly one success or
// one failure under that ID, and nothing else does. The boundary read from
// the media type is read the same from any other way of writing it (RFC 9110
// §8.3: a token or a quoted string, names in any case, blanks around ";",
// other parameters before or after).
#include <algorithm>
#include <cctype>
#include <set>

#include "FuzzSupport.h"
#include "rest_client/BNXBatchResponsePart.h"
#include "rest_client/BNXBatchResult.h"
#include "rest_client/BNXErrorObject.h"
#include "rest_client/BNXObject.h"
#include "rest_client/BNXService.h"
#include "session_fetcher/PKFMIMEDocument.h"

namespace {

bool isTokenCharacter(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

void checkOtherForms(const std::string& boundary) {
  const bool token = std::all_of(boundary.begin(), boundary.end(), [](unsigned char c) { return isTokenCharacter(c); });
  const bool quotable = std::none_of(boundary.begin(), boundary.end(), [](unsigned char c) {
    return c == '"' || c == '\\' || c < 0x20 || c == 0x7F;
  });
  std::vector<std::string> forms;
  if (token) {
    forms = {"multipart/mixed;boundary=" + boundary, "Multipart/MIXED ; charset=utf-8 ;BOUNDARY=" + boundary,
             "multipart/mixed; boundary=" + boundary + "; charset=utf-8"};
  }
  if (quotable) {
    forms.push_back("multipart/mixed; boundary=\"" + boundary + "\"");
    forms.push_back("multipart/mixed; type=\"a;b\"; boundary=\"" + boundary + "\" ; charset=utf-8");
  }
  for (const auto& form : forms) {
    std::string read;
    PK_FUZZ_CHECK(BNXService::isContentTypeMultipart(form, &read) && read == boundary,
                  "a boundary written another way reads differently: " + form);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = pk_fuzz::text(data, size);
  const auto lineEnd = input.find('\n');
  if (lineEnd == std::string_view::npos) return 0;
  std::string boundary;
  if (!BNXService::isContentTypeMultipart(std::string(input.substr(0, lineEnd)), &boundary)) return 0;
  checkOtherForms(boundary);
  const std::string_view body = input.substr(lineEnd + 1);
  const auto mimeParts = PKFMIMEDocument::MIMEPartsWithBoundary(
      boundary, std::make_shared<const platform::Bytes>(body.begin(), body.end()));
  if (!mimeParts) return 0;

  const auto parts = BNXService::responsePartsWithMIMEParts(*mimeParts);
  PK_FUZZ_CHECK(parts.size() == mimeParts->size(), "a part of the body was dropped");
  const auto result = BNXService::batchResultWithResponseParts(parts, nullptr, nullptr);
  PK_FUZZ_CHECK(result != nullptr, "no batch result");

  std::set<std::string> contentIDs;
  for (const auto& part : parts) {
    PK_FUZZ_CHECK(part->JSON().isAbsent() || part->JSON().isDictionary(), "a part's JSON is no dictionary");
    PK_FUZZ_CHECK(!(part->parseError() && part->JSON()), "a part has both JSON and a parse error");
    if (part->contentID()) contentIDs.insert(*part->contentID());
  }
  const auto successes = result->successes().value_or(platform::Dictionary());
  const auto failures = result->failures().value_or(platform::Dictionary());
  std::set<std::string> answered;
  for (const auto& [id, value] : successes) {
    PK_FUZZ_CHECK(value.isNull() || value.objectAs<BNXObject>(), "a success is neither a record nor null");
    answered.insert(id);
  }
  for (const auto& [id, value] : failures) {
    PK_FUZZ_CHECK(value.objectAs<BNXErrorObject>() != nullptr, "a failure holds no error object");
    // A content ID that came twice may succeed once and fail once; the
    // completions look at failures first.
    answered.insert(id);
  }
  PK_FUZZ_CHECK(answered == contentIDs, "the result's IDs are not the parts' content IDs");
  return 0;
}
