#pragma once
// The loopback redirect listener: a tiny HTTP server on 127.0.0.1 at a free
// port that receives the browser's redirect and passes it to the current
// authorization attempt. Each connection may send ONE request line and its
// headers (at most kMaxRequestBytes, within requestTimeoutSeconds, else 431
// or 408); bodies are never read. Connections are served together (up to 16
// at once), so an idle one (a browser's preconnect, any local process)
// delays no other. GET requests are offered to the attempt:
//  - accepted: the browser is sent (302) to the success URL (or shown a short
//    page when there is none) and the listener stops, closing the other
//    connections unanswered. A redirect that carries an OAuth "error" (the
//    user cancelled) goes to the success URL with "error=<code>" added to its
//    query, for the page that says the sign-in did not complete;
//  - refused (other path, wrong state, no attempt): 404 and it keeps listening.
// Dropping or cancelling the listener stops it and cancels a pending attempt.
// The request head is read by parseRedirectRequestHead (src/RedirectRequestHead.h).
//
// Threads: one listener thread of its own; the attempt is called there,
// with no lock of the listener held. Every member is safe from any thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/foundation/url.h"
#include "platform/oauth/AuthorizationFlowSession.h"
#include "platform/result.h"

namespace platform::oauth {

class RedirectHTTPHandler {
 public:
  static constexpr std::size_t kMaxRequestBytes = 8192;
  static constexpr double kDefaultRequestTimeoutSeconds = 5;

  [[nodiscard]] static std::shared_ptr<RedirectHTTPHandler> create(std::optional<URL> successURL);
  ~RedirectHTTPHandler();
  RedirectHTTPHandler(const RedirectHTTPHandler&) = delete;
  RedirectHTTPHandler& operator=(const RedirectHTTPHandler&) = delete;

  // Binds 127.0.0.1 on a free port and starts listening; answers the
  // redirect URL "http://127.0.0.1:<port>/", or a general
  // kRedirectListenerError with the system error underneath. A listener
  // that is already running answers its URL again.
  [[nodiscard]] Result<URL> startHTTPListener();
  // Stops listening and cancels a pending attempt. Idempotent.
  void cancelHTTPListener();

  void setCurrentAuthorizationFlow(AuthorizationFlowSessionRef flow);
  [[nodiscard]] AuthorizationFlowSessionRef currentAuthorizationFlow() const;
  [[nodiscard]] const std::optional<URL>& successURL() const { return successURL_; }
  // How long one connection may take to send its request.
  void setRequestTimeout(double seconds);
  [[nodiscard]] bool isListening() const;

  struct Token {};
  RedirectHTTPHandler(Token, std::optional<URL> successURL);

  // What the listener thread shares with this object (it holds no reference
  // to the handler itself, so dropping the handler never waits on itself).
  struct Shared;
  struct Listener;

 private:
  void stopListener();

  const std::optional<URL> successURL_;
  const std::shared_ptr<Shared> shared_;
  mutable std::mutex mutex_;  // guards listener_ and thread_
  std::shared_ptr<Listener> listener_;
  std::thread thread_;
};

}  // namespace platform::oauth
