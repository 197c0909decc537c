#pragma once
// BNXBatchResponsePart: one part of a batch response as the service reads
// it — the content ID that names the query, the part's HTTP status line and
// headers, its JSON body, or why reading the part failed. Made and read on
// the service's parse queue; no lock.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/value.h"

class BNXBatchResponsePart : public platform::Object {
 public:
  [[nodiscard]] const std::optional<std::string>& contentID() const { return contentID_; }
  void setContentID(std::optional<std::string> contentID) { contentID_ = std::move(contentID); }
  [[nodiscard]] const std::optional<platform::Dictionary>& headers() const { return headers_; }
  void setHeaders(std::optional<platform::Dictionary> headers) { headers_ = std::move(headers); }
  // The parsed JSON body: a dictionary, or absent.
  [[nodiscard]] const platform::Value& JSON() const { return JSON_; }
  void setJSON(platform::Value json) { JSON_ = std::move(json); }
  [[nodiscard]] const platform::ErrorRef& parseError() const { return parseError_; }
  void setParseError(platform::ErrorRef error) { parseError_ = std::move(error); }
  [[nodiscard]] std::int64_t statusCode() const { return statusCode_; }
  void setStatusCode(std::int64_t code) { statusCode_ = code; }
  [[nodiscard]] const std::optional<std::string>& statusString() const { return statusString_; }
  void setStatusString(std::optional<std::string> text) { statusString_ = std::move(text); }

  // "BNXBatchResponsePart 0x..: <contentID>\n<status> <text>\nheaders:<h>\nJSON:<j>\nerror:<e>"
  [[nodiscard]] std::string description() const;

 private:
  std::optional<std::string> contentID_;
  std::optional<platform::Dictionary> headers_;
  platform::Value JSON_;
  platform::ErrorRef parseError_;
  std::int64_t statusCode_ = 0;
  std::optional<std::string> statusString_;
};
