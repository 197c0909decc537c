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

std::optional<platform::URL> PKFSessionUploadLocation(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto location = platform::URL::parse(*text);
  if (!location) return std::nullopt;
  const bool https = location->scheme() == "https" && !location->host().empty();
  const bool loopbackHTTP = location->scheme() == "http" && platform::isLoopbackHost(location->host());
  if (!https && !loopbackHTTP) return std::nullopt;
  return location;
}
