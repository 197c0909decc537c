// The stand-in's strict reader of the storage POST's form on any body, behind
// any content type (first line). It accepts one layout only, so a form it
// accepts, laid out again, is the very body it read.
#include "FuzzSupport.h"
#include "StrictForm.h"

using namespace lumora_standin;

namespace {

std::string layOut(const StrictForm& form, const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  std::string body = delimiter + "\r\n";
  for (const auto& [name, value] : form.fields) {
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n" + delimiter + "\r\n";
  }
  body += "Content-Disposition: form-data; name=\"" + form.fileFieldName + "\"; filename=\"" + form.fileName +
          "\"\r\nContent-Type: " + form.fileContentType + "\r\n\r\n" + form.fileBytes + "\r\n" + delimiter + "--\r\n";
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = pk_fuzz::text(data, size);
  const auto lineEnd = input.find('\n');
  if (lineEnd == std::string_view::npos) return 0;
  const auto boundary = formBoundary(input.substr(0, lineEnd));
  if (!boundary) return 0;
  PK_FUZZ_CHECK(!boundary->empty() && boundary->size() <= 70, "a boundary RFC 2046 does not allow");
  const std::string_view body = input.substr(lineEnd + 1);
  std::string problem;
  const auto form = parseStrictForm(body, *boundary, problem);
  if (!form) {
    PK_FUZZ_CHECK(!problem.empty(), "a refusal without a reason");
    return 0;
  }
  PK_FUZZ_CHECK(layOut(*form, *boundary) == body, "an accepted form is not the body it was read from");
  return 0;
}
