#pragma once
// One line of a response head as libcurl hands it to the header callback
// (line break included), read apart from the transfer that receives it.
#include <string>
#include <string_view>

namespace platform::url_session_detail {

struct ResponseHeadLine {
  enum class Kind {
    StatusLine,  // "HTTP/...": a new answer begins
    End,         // the blank line after the fields
    Field,       // "name: value"
    Ignored,     // an obsolete folded line, a line without ":", a name with CR, LF or NUL
  };
  Kind kind = Kind::Ignored;
  std::string httpVersion;  // StatusLine: the text before the first blank
  int status = 0;           // StatusLine: the number in the three characters after it, else 0
  std::string name;         // Field, trimmed
  std::string value;        // Field, trimmed, CR, LF and NUL read as blanks
};

[[nodiscard]] ResponseHeadLine readResponseHeadLine(std::string_view raw);

}  // namespace platform::url_session_detail
