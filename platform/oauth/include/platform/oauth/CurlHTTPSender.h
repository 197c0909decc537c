#pragma once
// An HTTPSender over libcurl's easy interface: one request per call, run on a
// global dispatch queue. https and http only, no redirects followed, no
// cookies, peer and host always verified, answers up to maxResponseBytes.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/oauth/HTTPSender.h"

namespace platform::oauth {

class CurlHTTPSender final : public HTTPSender {
 public:
  struct Options {
    // Trust these certificates (PEM file) instead of the system store: tests.
    std::optional<std::string> caFile;
    std::size_t maxResponseBytes = 1024 * 1024;
  };

  [[nodiscard]] static std::shared_ptr<CurlHTTPSender> create();
  [[nodiscard]] static std::shared_ptr<CurlHTTPSender> create(Options options);
  void send(HTTPRequest request, Completion completion) override;

  explicit CurlHTTPSender(Options options) : options_(std::move(options)) {}

 private:
  const Options options_;
};

}  // namespace platform::oauth
