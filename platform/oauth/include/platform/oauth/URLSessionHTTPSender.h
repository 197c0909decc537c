#pragma once
// The HTTPSender token requests use: one ephemeral URL session of the
// platform's URL-loading layer, so token requests share its transport (TLS
// settings, trust check and anchors, "not connected to the internet" -1009
// detection) with every other request of the system. No cookies, no redirect
// followed (a 3xx is the response), answers up to maxResponseBytes (a longer
// body fails with -1011).
//
// Threads: send() from any thread; completions run on the session's own
// delegate queue. Dropping the sender lets requests in flight complete; its
// session and I/O thread stay, idle, until the process ends (a session
// thread that ends during the process's exit races the TLS library's
// clean-up), so make few senders.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/oauth/HTTPSender.h"

namespace platform {
class NetworkInterfaceProbe;
class URLSession;
}  // namespace platform

namespace platform::oauth {

class URLSessionHTTPSender final : public HTTPSender {
 public:
  struct Options {
    // PEM certificates to trust instead of the system store (tests).
    std::optional<std::string> trustAnchorsPEM;
    // The probe behind -1009 (null: the system's).
    std::shared_ptr<NetworkInterfaceProbe> networkInterfaceProbe;
    std::size_t maxResponseBytes = 1024 * 1024;
  };

  [[nodiscard]] static std::shared_ptr<URLSessionHTTPSender> create();
  [[nodiscard]] static std::shared_ptr<URLSessionHTTPSender> create(const Options& options);
  ~URLSessionHTTPSender() override;
  void send(HTTPRequest request, Completion completion) override;

  struct Token {};
  URLSessionHTTPSender(Token, const Options& options);

 private:
  class Delegate;
  std::shared_ptr<Delegate> delegate_;
  std::shared_ptr<URLSession> session_;
};

}  // namespace platform::oauth
