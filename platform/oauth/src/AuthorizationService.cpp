/*
 * Runs a sign-in through the browser and exchanges its result at the token endpoint.
 * authStateByPresentingAuthorizationRequest joins the two: the browser opens the request's URL, a
 * redirect resumes the flow session, performTokenRequest exchanges the code, and an AuthState is
 * made only after the ID token has been checked. A flow session holds one callback and gives it up
 * to whatever ends the attempt first, be it a redirect, an error or a cancel. Results are posted
 * to the caller's queue, or to the main queue if none is given.
 */
#include "platform/oauth/AuthorizationService.h"

#include <stdexcept>

#include "TokenEndpointError.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/json/JSONReader.h"
#include "platform/log.h"
#include "platform/oauth/IDToken.h"
#include "platform/oauth/OAuthErrors.h"
#include "platform/oauth/QueryUtilities.h"

namespace platform::oauth {
namespace {

// A sign-in is stored as an archive in which the token answer's members sit
// a few levels down (authorization, state, token response, its parameters).
// An answer too deep to be stored there would sign requests but never last,
// so it is refused when it comes.
constexpr std::size_t kStoredTokenAnswerDepth = 6;

// The token endpoint's answer as a response or an error (RFC 6749 §5.1, §5.2).
std::pair<TokenResponseRef, ErrorRef> interpretTokenAnswer(const TokenRequestRef& request,
                                                           Result<HTTPResponse> answer) {
  if (!answer.ok()) {
    return {nullptr, errorWithCode(GeneralCode::kNetworkError, answer.error(), "Network error during the token request.")};
  }
  const HTTPResponse& response = *answer;
  // Any status but 200 is a refusal here, including other 2xx codes and redirects;
  // tokenEndpointError decides whether it is final.
  if (response.statusCode != 200) return {nullptr, tokenEndpointError(response)};
  auto json = json::parse(response.body);
  if (!json.ok()) {
    return {nullptr, errorWithCode(GeneralCode::kJSONDeserializationError, json.error(),
                                   "The token response is not JSON.")};
  }
  // An empty access token is refused as well, since a state built on it would count as authorized
  // with nothing usable to send.
  if (!json->isDictionary() || !(*json)["access_token"].isString() || (*json)["access_token"].string().empty()) {
    return {nullptr, errorWithCode(GeneralCode::kTokenResponseConstructionError, nullptr,
                                   "The token response holds no access token.")};
  }
  if (!archive::KeyedArchiver::checkArchivable(*json, kStoredTokenAnswerDepth)) {
    return {nullptr, errorWithCode(GeneralCode::kTokenResponseConstructionError, nullptr,
                                   "The token response cannot be stored.")};
  }
  return {TokenResponse::create(request, *json->dictionaryRef()), nullptr};
}

// Compares all but the query, which carries the answer and so differs from the registered
// redirect.
bool sameEndpoint(const URL& a, const URL& b) {
  auto effectivePort = [](const URL& url) {
    // An omitted port equals the scheme's default, so https without a port matches https with 443.
    // Other schemes without a port yield -1, which matches only another omitted port.
    return url.port().value_or(url.scheme() == "https" ? 443 : url.scheme() == "http" ? 80 : -1);
  };
  // An empty path and "/" name the same resource.
  auto path = [](const URL& url) { return url.path().empty() ? std::string("/") : url.path(); };
  return a.scheme() == b.scheme() && a.host() == b.host() && effectivePort(a) == effectivePort(b) &&
         path(a) == path(b);
}

// One attempt in the browser, resumed by the loopback listener.
class BrowserFlowSession final : public AuthorizationFlowSession {
 public:
  BrowserFlowSession(AuthorizationRequestRef request, AuthorizationService::AuthorizationCallback callback,
                     std::shared_ptr<DispatchQueue> queue)
      : request_(std::move(request)), callback_(std::move(callback)), queue_(std::move(queue)) {}

  // Returns true only if this URL ended the attempt. On false the callback stays where it was, so
  // a pending session goes on waiting and a stray request to the listener does no harm.
  bool resumeExternalUserAgentFlowWithURL(const URL& url) override {
    std::unique_lock lock(mutex_);
    // An empty callback means the attempt has already ended, so a repeated redirect is turned
    // away.
    if (!callback_ || !request_->redirectURL() || !sameEndpoint(url, *request_->redirectURL())) return false;
    auto query = QueryUtilities::fromURL(url);
    if (!query) return false;
    // A redirect with another state is not the answer to this request
    // (RFC 6749 §10.12): refuse it and keep waiting for the real one.
    if (request_->state() && query->value("state") != request_->state()) {
      log::warning("OAuth: ignored a redirect whose state does not match the request");
      return false;
    }
    const bool isError = query->value("error").has_value();
    // A code flow without a code or an error has no answer to deliver, so the session keeps
    // waiting.
    if (!isError && request_->responseType() == kResponseTypeCode && !query->value("code")) return false;
    // Taking the callback under the lock lets just one of a redirect, a cancel and a failure that
    // race deliver a result. It is then set to null explicitly, because a moved-from function
    // object need not be empty and isPending relies on it.
    auto callback = std::move(callback_);
    callback_ = nullptr;
    lock.unlock();

    Dictionary parameters;
    for (const auto& [name, value] : query->dictionaryValue()) parameters[name] = Value(value);
    if (isError) {
      deliver(std::move(callback), nullptr, OAuthErrorWithDomain(kOAuthAuthorizationErrorDomain, parameters, nullptr));
    } else {
      deliver(std::move(callback), AuthorizationResponse::create(request_, parameters), nullptr);
    }
    return true;
  }

  // Does nothing once the attempt has ended, since failWithError then finds no callback.
  void cancel() override {
    failWithError(errorWithCode(GeneralCode::kProgramCanceledAuthorizationFlow, nullptr,
                                "Authorization flow was cancelled."));
  }

  void failWithError(ErrorRef error) override {
    std::unique_lock lock(mutex_);
    if (!callback_) return;
    auto callback = std::move(callback_);
    callback_ = nullptr;
    lock.unlock();
    deliver(std::move(callback), nullptr, std::move(error));
  }

  bool isPending() const override {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(callback_);
  }

 private:
  // The posted block owns the callback and the result but not the session, so the session may be
  // dropped before the block runs.
  void deliver(AuthorizationService::AuthorizationCallback callback, AuthorizationResponseRef response, ErrorRef error) {
    queue_->async([callback = std::move(callback), response = std::move(response), error = std::move(error)] {
      callback(response, error);
    });
  }

  const AuthorizationRequestRef request_;
  mutable std::mutex mutex_;
  AuthorizationService::AuthorizationCallback callback_;  // empty once the attempt has ended
  const std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace

// A null request throws at once and the callback is not called; failures of the exchange itself
// arrive through the callback.
void AuthorizationService::performTokenRequest(TokenRequestRef request, TokenCallback callback,
                                               std::shared_ptr<HTTPSender> sender,
                                               std::shared_ptr<DispatchQueue> queue) {
  if (!request) throw std::invalid_argument("performTokenRequest needs a request");
  if (!sender) sender = HTTPSender::defaultSender();
  if (!queue) queue = DispatchQueue::main();
  HTTPRequest httpRequest = request->URLRequest();
  // The request is kept until the answer comes because the TokenResponse is built with it, and
  // AuthState may later read the client and endpoints from there. The answer is interpreted where
  // the sender completes; only the callback moves to the queue.
  sender->send(std::move(httpRequest), [request, callback = std::move(callback), queue](Result<HTTPResponse> answer) {
    auto [response, error] = interpretTokenAnswer(request, std::move(answer));
    queue->async([callback, response = std::move(response), error = std::move(error)] { callback(response, error); });
  });
}

AuthorizationFlowSessionRef AuthorizationService::presentAuthorizationRequest(AuthorizationRequestRef request,
                                                                              URLOpener opener,
                                                                              AuthorizationCallback callback,
                                                                              std::shared_ptr<DispatchQueue> queue) {
  if (!request) throw std::invalid_argument("presentAuthorizationRequest needs a request");
  if (!queue) queue = DispatchQueue::main();
  // The session exists before the browser is opened so that a failure to open can be reported
  // through it.
  auto session = std::make_shared<BrowserFlowSession>(request, std::move(callback), std::move(queue));
  const Status opened = (opener ? opener : defaultURLOpener())(request->authorizationRequestURL());
  if (!opened.ok()) {
    // The caller learns of this through the callback, as with any other failure; the session
    // returned has already ended.
    session->failWithError(errorWithCode(GeneralCode::kBrowserOpenError, opened.error(), "Unable to open the browser."));
  }
  // Nothing here keeps the session alive or listens for the redirect: the caller must hold it and
  // pass the redirect to resumeExternalUserAgentFlowWithURL. Dropping it while pending means the
  // callback is not called.
  return session;
}

AuthorizationFlowSessionRef AuthorizationService::authStateByPresentingAuthorizationRequest(
    AuthorizationRequestRef request, URLOpener opener, AuthStateCallback callback, std::shared_ptr<HTTPSender> sender,
    std::shared_ptr<DispatchQueue> queue) {
  if (!queue) queue = DispatchQueue::main();
  // Runs on the caller's queue already, as does the token callback inside it, so both call the
  // callback directly.
  auto onAuthorization = [callback = std::move(callback), sender, queue](AuthorizationResponseRef response,
                                                                         ErrorRef error) {
    if (!response) {
      callback(nullptr, error);
      return;
    }
    TokenRequestRef exchange = response->tokenExchangeRequest();
    // There is nothing to send without a code, for instance when the request's response type did
    // not ask for one.
    if (!exchange) {
      callback(nullptr, errorWithCode(GeneralCode::kTokenResponseConstructionError, nullptr,
                                      "The authorization response holds no code to exchange."));
      return;
    }
    performTokenRequest(
        std::move(exchange),
        [callback, response, sender](TokenResponseRef tokens, ErrorRef tokenError) {
          if (!tokens) {
            callback(nullptr, tokenError);
            return;
          }
          // The state would hand out the token response's ID token, else the
          // authorization response's: that one must answer this request.
          const auto idToken = tokens->idToken() ? tokens->idToken() : response->idToken();
          // The check comes before AuthState::create, so a token meant for another client or
          // request does not end up in a state.
          if (ErrorRef invalid = checkIDToken(idToken, *response->request())) {
            callback(nullptr, invalid);
            return;
          }
          auto state = AuthState::create(response, tokens);
          // Later refreshes then travel through the same sender as the exchange.
          state->setHTTPSender(sender);
          callback(state, nullptr);
        },
        sender, queue);
  };
  return presentAuthorizationRequest(std::move(request), std::move(opener), std::move(onAuthorization), queue);
}

}  // namespace platform::oauth
