#pragma once
// An HTTP answer as the fuzz input gives it: the status as three digits on
// the first line, the body after it ("400\n{...}"). None when the first
// line is no status.
#include <optional>
#include <string_view>

#include "platform/foundation/bytes.h"
#include "platform/oauth/HTTPSender.h"

namespace pk_fuzz {

inline std::optional<platform::oauth::HTTPResponse> httpAnswer(std::string_view input) {
  const auto newline = input.find('\n');
  if (newline != 3) return std::nullopt;
  int status = 0;
  for (const char c : input.substr(0, 3)) {
    if (c < '0' || c > '9') return std::nullopt;
    status = status * 10 + (c - '0');
  }
  if (status < 100) return std::nullopt;
  return platform::oauth::HTTPResponse{
      status, {{"Content-Type", "application/json"}}, platform::toBytes(input.substr(newline + 1))};
}

}  // namespace pk_fuzz
