#include "rest_client/BNXBatchResponsePart.h"

#include <cstdio>

std::string BNXBatchResponsePart::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  auto orNull = [](const std::optional<std::string>& s) { return s ? *s : std::string("(null)"); };
  return "BNXBatchResponsePart " + std::string(address) + ": " + orNull(contentID_) + "\n" +
         std::to_string(statusCode_) + " " + orNull(statusString_) + "\n" +
         "headers:" + (headers_ ? platform::Value(*headers_).debugDescription() : std::string("(null)")) + "\n" +
         "JSON:" + (JSON_.isAbsent() ? std::string("(null)") : JSON_.debugDescription()) + "\n" +
         "error:" + (parseError_ ? parseError_->description() : std::string("(null)"));
}
