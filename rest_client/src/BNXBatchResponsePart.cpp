/*
 * Builds a multi-line debug text for one part of a batch response.
 */
#include "rest_client/BNXBatchResponsePart.h"

#include "rest_client/BNXUtilities.h"

// Absent fields print as "(null)", which keeps a missing status text distinct from an empty one.
// The status code has no such marker and prints as a number in every case.
std::string BNXBatchResponsePart::description() const {
  const std::string address = BNX_AddressText(this);
  auto orNull = [](const std::optional<std::string>& s) { return s ? *s : std::string("(null)"); };
  return "BNXBatchResponsePart " + std::string(address) + ": " + orNull(contentID_) + "\n" +
         std::to_string(statusCode_) + " " + orNull(statusString_) + "\n" +
         "headers:" + (headers_ ? platform::Value(*headers_).debugDescription() : std::string("(null)")) + "\n" +
         "JSON:" + (JSON_.isAbsent() ? std::string("(null)") : JSON_.debugDescription()) + "\n" +
         "error:" + (parseError_ ? parseError_->description() : std::string("(null)"));
}
