// A response head as any server may send it, line by line as libcurl hands
// the lines to the URL layer's header callback, then read into the response
// the layer reports. Fields come out trimmed, without line breaks or NUL; the
// response of a final status has a length that is a length, and its
// Set-Cookie fields parse.
#include "FuzzSupport.h"
#include "platform/url_session/HTTPCookie.h"
#include "platform/url_session/HTTPURLResponse.h"
#include "response_head_line.h"

using namespace platform;
using namespace platform::url_session_detail;

namespace {

bool isTrimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  return text.empty() || (!blank(text.front()) && !blank(text.back()));
}

void checkResponse(int status, const std::string& version, const HTTPHeaderFields& headers,
                   const std::vector<std::string>& cookieLines) {
  static const URL url = *URL::parse("https://www.example.com/a/b");
  const auto response = HTTPURLResponse::create(url, status, version, headers);
  if (!response) return;
  PK_FUZZ_CHECK(response->expectedContentLength() >= -1, "a content length below -1 (unknown)");
  (void)response->MIMEType();
  (void)response->textEncodingName();
  (void)response->suggestedFilename();
  for (const auto& line : cookieLines) (void)HTTPCookie::parseSetCookie(line, url, Date::now());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = pk_fuzz::text(data, size);
  int status = 0;
  std::string version;
  HTTPHeaderFields headers;
  std::vector<std::string> cookieLines;
  while (!input.empty()) {
    const auto end = input.find('\n');
    const std::string_view raw = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
    input.remove_prefix(raw.size());
    const ResponseHeadLine line = readResponseHeadLine(raw);
    switch (line.kind) {
      case ResponseHeadLine::Kind::StatusLine:
        PK_FUZZ_CHECK(line.status > -100 && line.status < 1000, "a status of more than three characters");
        status = line.status;
        version = line.httpVersion;
        headers = HTTPHeaderFields();
        cookieLines.clear();
        break;
      case ResponseHeadLine::Kind::End:
        if (status >= 200) checkResponse(status, version, headers, cookieLines);
        break;
      case ResponseHeadLine::Kind::Field:
        PK_FUZZ_CHECK(line.name.find(':') == std::string::npos, "a field name with a colon");
        PK_FUZZ_CHECK(isTrimmed(line.name) && isTrimmed(line.value), "a field not trimmed");
        PK_FUZZ_CHECK(line.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                      "a field value with a line break or NUL");
        if (equalsIgnoringCase(line.name, "Set-Cookie")) cookieLines.push_back(line.value);
        headers.add(line.name, line.value);
        break;
      case ResponseHeadLine::Kind::Ignored:
        break;
    }
  }
  return 0;
}
