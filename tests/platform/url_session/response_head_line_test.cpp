// Reading the lines of a response head as libcurl hands them over, one by
// one, line break included.

#include <gtest/gtest.h>

#include "response_head_line.h"

namespace {

using platform::url_session_detail::readResponseHeadLine;
using Kind = platform::url_session_detail::ResponseHeadLine::Kind;

TEST(ResponseHeadLineTest, ReadsEachKindOfLine) {
  struct Case {
    const char* raw;
    Kind kind;
    int status;
    const char* version;
    const char* name;
    const char* value;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\n", Kind::StatusLine, 200, "HTTP/1.1", "", ""},
      {"HTTP/2 404\r\n", Kind::StatusLine, 404, "HTTP/2", "", ""},
      {"\r\n", Kind::End, 0, "", "", ""},
      {"Content-Type:  text/html \r\n", Kind::Field, 0, "", "Content-Type", "text/html"},
      {"X-Empty:\r\n", Kind::Field, 0, "", "X-Empty", ""},
      {" folded continuation\r\n", Kind::Ignored, 0, "", "", ""},
      {"no colon here\r\n", Kind::Ignored, 0, "", "", ""},
      // A line break or NUL inside a value never reaches a caller.
      {"Location: /a\rSet-Cookie: b=1\r\n", Kind::Field, 0, "", "Location", "/a Set-Cookie: b=1"},
      {"X-Odd: \ra", Kind::Field, 0, "", "X-Odd", "a"},
      {"\rX-Evil: 1\r\n", Kind::Ignored, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto line = readResponseHeadLine(c.raw);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.status, c.status);
    EXPECT_EQ(line.httpVersion, c.version);
    EXPECT_EQ(line.name, c.name);
    EXPECT_EQ(line.value, c.value);
  }
  const std::string withNul("X-Nul: a\0b\r\n", 12);
  EXPECT_EQ(readResponseHeadLine(withNul).value, "a b");
}

}  // namespace
