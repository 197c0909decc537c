// The identity provider: authorization page (code flow with PKCE S256),
// token endpoint (authorization code, refresh token, device code), token
// revocation, user info and the device-code endpoint.
#include "Crypto.h"
#include "Parties.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace lumora_standin {
namespace {

// Counted from the grant; token() refuses the code from the very instant of expiry.
constexpr auto kCodeLifetime = std::chrono::minutes(10);
constexpr auto kDeviceLifetime = std::chrono::minutes(30);

struct AuthRequest {
  std::string clientId;
  std::string redirectUri;
  std::string scope;
  std::string state;
  std::string challenge;
  std::optional<std::string> nonce;
};

// A missing parameter and an empty one look the same to callers. httplib fills the parameters from
// the query and from a form-encoded body, so this serves the GET pages and the POST endpoints
// alike.
std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

std::optional<std::string> optionalParam(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return std::nullopt;
  return req.get_param_value(name);
}

// Both length limits are inclusive, and "=" padding is refused. A SHA-256 digest of 32 bytes takes
// 43 characters in this form, which is the minimum the caller passes.
bool isBase64UrlText(const std::string& text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

// "http://127.0.0.1:<port>/<path>": the loopback listener of a native client.
bool isLoopbackRedirect(const std::string& uri) {
  static const std::string kPrefix = "http://127.0.0.1:";
  if (uri.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  const auto slash = uri.find('/', kPrefix.size());
  const std::string port = uri.substr(kPrefix.size(), slash == std::string::npos ? std::string::npos : slash - kPrefix.size());
  // At most five digits keeps std::stoi within range. Accepting digits alone also rules out an
  // "@", which would turn the loopback address into user info in front of another host.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const int number = std::stoi(port);
  // Five digits can still reach 99999, hence the range check. A "#" would push the appended query
  // into the fragment, which browsers do not send, and line breaks must not enter the Location
  // header.
  return number > 0 && number < 65536 && uri.find_first_of("# \r\n") == std::string::npos;
}

// Keeps a query the URI already has: "/cb?x=1" continues with "&", "/cb" with "?". The added query
// must already be encoded.
std::string withQuery(const std::string& uri, const std::string& query) {
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + query;
}

// Call this only once the redirect URI has been accepted, because it sends the browser there. The
// error text is not encoded and must be a plain OAuth error word; the state is echoed so that the
// client can match the answer to its request.
Reply redirectError(const AuthRequest& request, const std::string& error) {
  return redirectReply(withQuery(request.redirectUri, "error=" + error + "&state=" + urlEncode(request.state)));
}

// The checked request, or the answer: a page for a client or redirect URI that
// cannot be trusted, a redirect with the error otherwise.
std::variant<AuthRequest, Reply> checkAuthorization(const Context& context, const Data& data, const httplib::Request& req) {
  AuthRequest request{param(req, "client_id"), param(req, "redirect_uri"),   param(req, "scope"),
                      param(req, "state"),     param(req, "code_challenge"), optionalParam(req, "nonce")};
  if (request.clientId != data.clientId) {
    return htmlReply(400, "Sign-in error", "<p>Unknown client (unauthorized_client).</p>");
  }
  if (!isLoopbackRedirect(request.redirectUri)) {
    return htmlReply(400, "Sign-in error", "<p>The redirect URI is not allowed for this client (redirect_uri_mismatch).</p>");
  }
  if (param(req, "response_type") != "code") return redirectError(request, "unsupported_response_type");
  // The uploader's two scopes in their order, OpenID Connect's "openid" before them or not.
  std::string expectedScope;
  for (const auto& scope : context.urls.scopes) expectedScope += (expectedScope.empty() ? "" : " ") + scope;
  const bool openid = request.scope == std::string(kOpenIdScope) + " " + expectedScope;
  if (!openid && request.scope != expectedScope) return redirectError(request, "invalid_scope");
  // As OpenID providers do: a nonce only in an OpenID request, and never empty.
  if (request.nonce && (!openid || request.nonce->empty())) return redirectError(request, "invalid_request");
  if (request.state.empty() || param(req, "code_challenge_method") != "S256" ||
      !isBase64UrlText(request.challenge, 43, 128)) {
    return redirectError(request, "invalid_request");
  }
  return request;
}

Reply grantCode(Data& data, const AuthRequest& request, const std::string& email) {
  const std::string code = crypto::randomToken();
  data.authCodes[crypto::sha256(code)] = AuthCode{email,         request.clientId, request.redirectUri, request.challenge,
                                                  request.scope, request.nonce,    Clock::now() + kCodeLifetime};
  return redirectReply(withQuery(request.redirectUri, "code=" + urlEncode(code) + "&state=" + urlEncode(request.state)));
}

std::string hiddenInputs(const httplib::Request& req) {
  std::string out;
  for (const char* name :
       {"response_type", "client_id", "redirect_uri", "scope", "state", "nonce", "code_challenge", "code_challenge_method"}) {
    if (!req.has_param(name)) continue;  // an absent nonce must stay absent
    out += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + htmlEscape(param(req, name)) + "\">";
  }
  return out;
}

// Checks the request, then lets the sign-in mode decide between a refusal, an immediate code and
// the account page. Everything happens in one store access, so the mode and the users cannot
// change halfway.
Reply authorizationPage(Context& context, const httplib::Request& req) {
  return context.store.with([&](Data& data) {
    auto checked = checkAuthorization(context, data, req);
    if (auto* reply = std::get_if<Reply>(&checked)) return *reply;
    const auto& request = std::get<AuthRequest>(checked);
    switch (data.signInMode) {
      case SignInMode::Refuse:
        return redirectError(request, "access_denied");
      case SignInMode::Automatic: {
        const User* user = data.findUser(param(req, "login_hint"));
        // If the hint finds nobody the first user is signed in, so an empty list has to be refused
        // before front() is used.
        if (!user && data.users.empty()) return redirectError(request, "access_denied");
        return grantCode(data, request, user ? user->email : data.users.front().email);
      }
      case SignInMode::Page:
        break;
    }
    std::string body = "<p>Choose an account to continue to the Lumora uploader.</p>\n";
    // Each user gets a separate form: the hidden field names the account and the pressed button
    // supplies decision=allow.
    for (const auto& user : data.users) {
      body += "<form method=\"get\" action=\"/o/oauth2/v2/auth/consent\">" + hiddenInputs(req) +
              "<input type=\"hidden\" name=\"user\" value=\"" + htmlEscape(user.email) + "\">" +
              "<button type=\"submit\" name=\"decision\" value=\"allow\">" + htmlEscape(user.displayName) + " (" +
              htmlEscape(user.email) + ")</button></form>\n";
    }
    // The cancel form names no user; consent() answers it with access_denied.
    body += "<form method=\"get\" action=\"/o/oauth2/v2/auth/consent\">" + hiddenInputs(req) +
            "<button type=\"submit\" name=\"decision\" value=\"deny\">Cancel</button></form>";
    return htmlReply(200, "Sign in", body);
  });
}

// Handles the submitted account form. Nothing is remembered on the server between the page and
// this request, so the whole authorization request is checked again before a code is granted.
Reply consent(Context& context, const httplib::Request& req) {
  return context.store.with([&](Data& data) {
    auto checked = checkAuthorization(context, data, req);
    if (auto* reply = std::get_if<Reply>(&checked)) return *reply;
    const auto& request = std::get<AuthRequest>(checked);
    const User* user = data.findUser(param(req, "user"));
    // The user may have been removed, or the mode switched to Refuse, after the page was shown;
    // both end like a cancelled sign-in.
    if (param(req, "decision") != "allow" || !user || data.signInMode == SignInMode::Refuse) {
      return redirectError(request, "access_denied");
    }
    return grantCode(data, request, user->email);
  });
}

// OAuth clients expect "error" as a string at the top level, unlike the nested object that
// apiError() builds.
Reply oauthError(int status, const std::string& error, const std::string& description) {
  Reply reply = jsonReply(status, Json{{"error", error}, {"error_description", description}});
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

// `nonce`: the authorization request's, for the ID token of its code exchange.
Reply tokenReply(const Context& context, Data& data, const std::string& email, const std::string& scope,
                 const std::string& refreshKey, bool newRefresh, std::string refreshToken,
                 const std::optional<std::string>& nonce = std::nullopt) {
  const User* user = data.findUser(email);
  auto [access, refresh] = data.issue(email, data.clientId, scope, refreshKey, newRefresh);
  if (!refresh.empty()) refreshToken = refresh;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  const std::string& accounts = context.urls.authorizationEndpoint;
  Json claims{{"iss", accounts.substr(0, accounts.find('/', std::string_view("https://").size()))},
              {"aud", data.clientId},
              {"azp", data.clientId},
              {"sub", user ? user->subject : email},
              {"email", email},
              {"email_verified", user ? user->emailVerified : false},
              {"name", user ? user->displayName : email},
              {"iat", now},
              {"exp", now + data.tokenLifetime.count()}};
  if (nonce) claims["nonce"] = *nonce;
  Json body{{"access_token", access},
            {"token_type", "Bearer"},
            {"expires_in", data.tokenLifetime.count()},
            {"scope", scope},
            {"id_token", crypto::signEs256Jwt(context.idTokenKey.get(), context.idTokenKeyId, claims.dump())}};
  if (!refreshToken.empty()) body["refresh_token"] = refreshToken;
  Reply reply = jsonReply(200, body);
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.headers.emplace_back("Pragma", "no-cache");
  return reply;
}

Reply token(Context& context, const httplib::Request& req) {
  return context.store.with([&](Data& data) {
    if (param(req, "client_id") != data.clientId) return oauthError(401, "invalid_client", "Unknown client");
    const std::string grant = param(req, "grant_type");
    const auto now = Clock::now();
    if (grant == "authorization_code") {
      const std::string code = param(req, "code");
      const std::string verifier = param(req, "code_verifier");
      const std::string redirect = param(req, "redirect_uri");
      if (code.empty() || verifier.empty() || redirect.empty()) {
        return oauthError(400, "invalid_request", "code, code_verifier and redirect_uri are required");
      }
      // A code is spent by its first presentation, whatever comes of it.
      const auto it = data.authCodes.find(crypto::sha256(code));
      if (it == data.authCodes.end()) return oauthError(400, "invalid_grant", "Unknown or used code");
      const AuthCode grantCode = it->second;
      data.authCodes.erase(it);
      if (now >= grantCode.expiry) return oauthError(400, "invalid_grant", "Expired code");
      if (grantCode.clientId != data.clientId || grantCode.redirectUri != redirect) {
        return oauthError(400, "invalid_grant", "The code was issued for another client or redirect URI");
      }
      if (verifier.size() < 43 || verifier.size() > 128 ||
          !crypto::secretsEqual(crypto::base64UrlEncode(crypto::sha256(verifier)), grantCode.codeChallenge)) {
        return oauthError(400, "invalid_grant", "The code verifier does not match the challenge");
      }
      return tokenReply(context, data, grantCode.email, grantCode.scope, {}, true, {}, grantCode.nonce);
    }
    if (grant == "refresh_token") {
      if (data.refuseRefreshes) {
        ++data.refusedRefreshes;
        return oauthError(400, "invalid_grant", "The refresh token was revoked or has expired");
      }
      const std::string refresh = param(req, "refresh_token");
      const auto it = data.refreshTokens.find(crypto::sha256(refresh));
      if (refresh.empty() || it == data.refreshTokens.end() || it->second.clientId != data.clientId) {
        return oauthError(400, "invalid_grant", "Unknown refresh token");
      }
      const RefreshGrant grantRefresh = it->second;
      return tokenReply(context, data, grantRefresh.email, grantRefresh.scope, it->first, false, refresh);
    }
    if (grant == kDeviceGrantType) {
      const auto it = data.deviceCodes.find(crypto::sha256(param(req, "code")));
      if (it == data.deviceCodes.end()) return oauthError(400, "invalid_grant", "Unknown device code");
      if (now >= it->second.expiry) {
        data.deviceCodes.erase(it);
        return oauthError(400, "expired_token", "The device code expired");
      }
      if (it->second.pendingPollsLeft > 0) {
        --it->second.pendingPollsLeft;
        return oauthError(400, "authorization_pending", "The user has not approved yet");
      }
      const std::string scope = it->second.scope;
      data.deviceCodes.erase(it);
      if (data.users.empty()) return oauthError(400, "access_denied", "No user to sign in");
      return tokenReply(context, data, data.users.front().email, scope, {}, true, {});
    }
    return oauthError(400, "unsupported_grant_type", "Unsupported grant_type");
  });
}

// Both maps are keyed by the hash of the token, so one key serves for both. Revoking an access
// token leaves its refresh token usable; the reverse case also clears the access tokens.
Reply revoke(Context& context, const httplib::Request& req) {
  return context.store.with([&](Data& data) {
    const std::string key = crypto::sha256(param(req, "token"));
    if (data.accessTokens.erase(key) > 0) return jsonReply(200, Json::object());
    if (data.refreshTokens.erase(key) > 0) {
      // Revoking a refresh token ends the access tokens it produced as well.
      for (auto it = data.accessTokens.begin(); it != data.accessTokens.end();) {
        // erase() returns the next valid iterator; advancing an erased one would be undefined.
        it = it->second.refreshKey == key ? data.accessTokens.erase(it) : std::next(it);
      }
      return jsonReply(200, Json::object());
    }
    return oauthError(400, "invalid_token", "Unknown token");
  });
}

Reply userInfo(Context& context, const httplib::Request& req) {
  const std::string bearer = bearerToken(req);
  return context.store.with([&](Data& data) {
    const auto email = bearer.empty() ? std::nullopt : data.userForAccessToken(bearer, Clock::now());
    const User* user = email ? data.findUser(*email) : nullptr;
    // A missing bearer, a token that yields no user and a user since removed all get the same 401.
    if (!user) return oauthError(401, "invalid_token", "Invalid access token");
    return jsonReply(200, Json{{"sub", user->subject},
                               {"email", user->email},
                               {"email_verified", user->emailVerified},
                               {"name", user->displayName}});
  });
}

Reply deviceCode(Context& context, const httplib::Request& req, const std::string& verificationUrl) {
  return context.store.with([&](Data& data) {
    if (param(req, "client_id") != data.clientId) return oauthError(401, "invalid_client", "Unknown client");
    const std::string device = crypto::randomToken();
    // 6 random bytes are 48 bits, or exactly 8 base64 characters, which the two groups of four
    // below rely on.
    std::string userCode = crypto::randomToken(6);
    // Letters are put in upper case and everything else becomes X: "aB3-x_9Q" turns into
    // "ABXXXXXQ" and is shown as "ABXX-XXXQ".
    std::transform(userCode.begin(), userCode.end(), userCode.begin(), [](char c) {
      return std::isalpha(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : 'X';
    });
    userCode = userCode.substr(0, 4) + "-" + userCode.substr(4, 4);
    // The number of pending polls is copied into the grant, so changing the setting later affects
    // new device codes only.
    data.deviceCodes[crypto::sha256(device)] =
        DeviceGrant{data.clientId, param(req, "scope"), userCode, data.devicePendingPolls, Clock::now() + kDeviceLifetime};
    return jsonReply(200, Json{{"device_code", device},
                               {"user_code", userCode},
                               {"verification_url", verificationUrl},
                               {"expires_in", std::chrono::duration_cast<std::chrono::seconds>(kDeviceLifetime).count()},
                               {"interval", data.deviceInterval}});
  });
}

// Adds the browser pages to one listener. The handlers outlive this call and hold a pointer to the
// context, which must therefore outlive the listener.
void installPages(Listener& listener, Context& context) {
  Context* c = &context;
  // httplib matches the pattern against the whole path, so this route does not take the consent
  // path below.
  listener.route("GET", "/o/oauth2/v2/auth", [c](const auto& req) { return authorizationPage(*c, req); });
  listener.route("GET", "/o/oauth2/v2/auth/consent", [c](const auto& req) { return consent(*c, req); });
  listener.route("GET", "/device", [](const auto&) {
    return htmlReply(200, "Device sign-in",
                     "<p>Enter the code shown on your device. (This stand-in approves device sign-ins by itself.)</p>");
  });
}

}  // namespace

// The https listener must be bound before this call, because the verification URL is built from
// its port. The optional http listener gets just the browser pages; it shares the context, so a
// code granted there can be redeemed at the https token endpoint.
void installIdentity(Listener& https, Listener* http, Context& context) {
  Context* c = &context;
  installPages(https, context);
  if (http) {
    installPages(*http, context);
    http->fallback([](const auto&) { return htmlReply(404, "Not found", ""); });
  }
  const std::string verification = https.origin() + "/device";
  https.route("POST", "/oauth2/v4/token", [c](const auto& req) { return token(*c, req); });
  https.route("POST", "/o/oauth2/revoke", [c](const auto& req) { return revoke(*c, req); });
  https.route("GET", "/oauth2/v3/userinfo", [c](const auto& req) { return userInfo(*c, req); });
  https.route("POST", "/o/oauth2/device/code", [c, verification](const auto& req) { return deviceCode(*c, req, verification); });
  // Comes last so that it catches only what the routes above left. Unknown paths get OAuth-style
  // JSON here, while the http listener answers with an HTML page.
  https.fallback([](const auto&) { return oauthError(404, "not_found", "Not found"); });
}

}  // namespace lumora_standin
