#include "PKFSessionUploadHeaders.h"

#include <charconv>

std::int64_t PKFSessionUploadDecimalHeader(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::int64_t number = 0;
  const char* begin = value->data();
  while (begin < value->data() + value->size() && *begin == ' ') ++begin;
  std::from_chars(begin, value->data() + value->size(), number);
  return number;
}

std::optional<platform::URL> PKFSessionUploadLocation(const std::optional<std::string>& text,
                                                      const std::optional<platform::URL>& requestURL) {
  std::optional<platform::URL> location;
  if (text && !text->empty()) {
    location = platform::URL::parse(*text);
    if ((!location || location->scheme().empty()) && requestURL) {
      location = platform::URL::resolve(*text, *requestURL);
    }
  }
  return location;
}
