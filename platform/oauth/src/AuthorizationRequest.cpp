/*
 * Builds the authorization request of a sign-in with PKCE and turns it into the URL the user is
 * sent to. convenienceFields() fills in fresh random values and the challenge, create() checks the
 * configuration and registers the archive decoders, and authorizationRequestURL() writes the
 * fields as query parameters. The code verifier stays in the record and its archive, because the
 * later token exchange has to present it. Decoding repeats the configuration check, as it
 * constructs the object without create().
 */
#include "platform/oauth/AuthorizationRequest.h"

#include <stdexcept>

#include "ArchiveHelpers.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/crypto.h"
#include "platform/oauth/ArchiveClasses.h"

namespace platform::oauth {
namespace {

// Shared by the verifier, the state and the nonce.
constexpr std::size_t kRandomBytes = 32;

}  // namespace

std::string AuthorizationRequest::generateCodeVerifier() {
  // 32 bytes give 43 base64url characters: the shortest verifier RFC 7636 §4.1
  // allows, with 256 bits of entropy.
  return base64URLEncode(secureRandomBytes(kRandomBytes));
}

std::string AuthorizationRequest::codeChallengeS256ForVerifier(std::string_view verifier) {
  // The S256 method of RFC 7636: the hash covers the verifier's characters as sent, not the random
  // bytes behind them. The 32-byte digest again gives 43 characters.
  return base64URLEncode(sha256(verifier));
}

std::string AuthorizationRequest::generateState() { return base64URLEncode(secureRandomBytes(kRandomBytes)); }

// Joins scopes with single spaces: "openid" and "email" become "openid email". An empty list gives
// none and not an empty string, so the URL carries no scope parameter at all.
std::optional<std::string> AuthorizationRequest::scopesWithArray(const std::vector<std::string>& scopes) {
  if (scopes.empty()) return std::nullopt;
  std::string out;
  for (const auto& scope : scopes) {
    if (!out.empty()) out += ' ';
    out += scope;
  }
  return out;
}

AuthorizationRequest::Fields AuthorizationRequest::convenienceFields(
    ServiceConfigurationRef configuration, std::string clientID, std::optional<std::string> clientSecret,
    const std::vector<std::string>& scopes, std::optional<URL> redirectURL, std::string responseType,
    Parameters additionalParameters) {
  Fields fields;
  fields.configuration = std::move(configuration);
  fields.clientID = std::move(clientID);
  fields.clientSecret = std::move(clientSecret);
  fields.scope = scopesWithArray(scopes);
  fields.redirectURL = std::move(redirectURL);
  fields.responseType = std::move(responseType);
  // State and nonce are drawn separately because they do different jobs: the state ties the
  // redirect to this request, the nonce ties the ID token to it.
  fields.state = generateState();
  fields.nonce = generateState();
  fields.codeVerifier = generateCodeVerifier();
  // Must follow the line above: the challenge is derived from this very verifier, and a server
  // compares the two at the exchange.
  fields.codeChallenge = codeChallengeS256ForVerifier(*fields.codeVerifier);
  fields.codeChallengeMethod = kCodeChallengeMethodS256;
  fields.additionalParameters = std::move(additionalParameters);
  return fields;
}

AuthorizationRequestRef AuthorizationRequest::create(ServiceConfigurationRef configuration, std::string clientID,
                                                     std::optional<std::string> clientSecret,
                                                     const std::vector<std::string>& scopes,
                                                     std::optional<URL> redirectURL, std::string responseType,
                                                     Parameters additionalParameters) {
  return create(convenienceFields(std::move(configuration), std::move(clientID), std::move(clientSecret), scopes,
                                  std::move(redirectURL), std::move(responseType), std::move(additionalParameters)));
}

// The overload above ends here too. Fields are taken as given: no state, nonce or verifier is
// generated for a caller that leaves them out.
AuthorizationRequestRef AuthorizationRequest::create(Fields fields) {
  // The URL and the description dereference the configuration without a check, so none may be
  // missing from here on.
  if (!fields.configuration) throw std::invalid_argument("an authorization request needs a configuration");
  registerArchiveClasses();
  return std::shared_ptr<const AuthorizationRequest>(new AuthorizationRequest(std::move(fields)));
}

// Unset optional fields add no parameter. Neither the client secret nor the code verifier is
// written to the URL, which passes through the browser; only the challenge is.
URL AuthorizationRequest::authorizationRequestURL() const {
  QueryUtilities query;
  query.addParameter("response_type", fields_.responseType);
  query.addParameter("client_id", fields_.clientID);
  if (fields_.redirectURL) query.addParameter("redirect_uri", fields_.redirectURL->absoluteString());
  if (fields_.scope) query.addParameter("scope", *fields_.scope);
  if (fields_.state) query.addParameter("state", *fields_.state);
  if (fields_.nonce) query.addParameter("nonce", *fields_.nonce);
  if (fields_.codeChallenge) query.addParameter("code_challenge", *fields_.codeChallenge);
  if (fields_.codeChallengeMethod) query.addParameter("code_challenge_method", *fields_.codeChallengeMethod);
  // Added after the standard parameters.
  query.addParameters(fields_.additionalParameters);
  // Appends to the endpoint's query, so an endpoint may already carry parameters of its own.
  return query.URLByAppendingToQuery(fields_.configuration->authorizationEndpoint());
}

// These key names are the archive format and must match decodeFields(); renaming one makes
// existing archives lose that field. The client secret and the verifier are written too, so the
// archive is as confidential as they are.
void AuthorizationRequest::encodeBaseKeys(archive::KeyedArchiver& coder) const {
  coder.encodeObject(fields_.configuration, "configuration");
  coder.encodeString(fields_.clientID, "clientID");
  coder.encodeString(fields_.clientSecret, "clientSecret");
  coder.encodeString(fields_.scope, "scope");
  coder.encodeURL(fields_.redirectURL, "redirectURL");
  coder.encodeString(fields_.responseType, "responseType");
  coder.encodeString(fields_.state, "state");
  coder.encodeString(fields_.nonce, "nonce");
  coder.encodeString(fields_.codeVerifier, "codeVerifier");
  coder.encodeString(fields_.codeChallenge, "codeChallenge");
  coder.encodeString(fields_.codeChallengeMethod, "codeChallengeMethod");
  detail::encodeParameters(coder, fields_.additionalParameters, "additionalParameters");
}

void AuthorizationRequest::encodeWithCoder(archive::KeyedArchiver& coder) const { encodeBaseKeys(coder); }

std::optional<AuthorizationRequest::Fields> AuthorizationRequest::decodeFields(archive::KeyedUnarchiver& coder) {
  Fields fields;
  fields.configuration =
      coder.decodeObjectOfClass<ServiceConfiguration>(ServiceConfiguration::kArchiveClassName, "configuration");
  auto clientID = coder.decodeString("clientID");
  // Only these two are required. Without them the coder is failed and no fields are returned.
  if (!fields.configuration || !clientID) {
    coder.failWithReason("an authorization request needs its configuration and client");
    return std::nullopt;
  }
  fields.clientID = std::move(*clientID);
  fields.clientSecret = coder.decodeString("clientSecret");
  fields.scope = coder.decodeString("scope");
  fields.redirectURL = coder.decodeURL("redirectURL");
  // An archive without a response type is read as a code request.
  fields.responseType = coder.decodeString("responseType").value_or(kResponseTypeCode);
  fields.state = coder.decodeString("state");
  fields.nonce = coder.decodeString("nonce");
  fields.codeVerifier = coder.decodeString("codeVerifier");
  fields.codeChallenge = coder.decodeString("codeChallenge");
  fields.codeChallengeMethod = coder.decodeString("codeChallengeMethod");
  // A value that is not a string fails the coder, while the fields are still returned with an
  // empty map.
  fields.additionalParameters = detail::decodeParameters(coder, "additionalParameters");
  return fields;
}

std::shared_ptr<archive::Codable> AuthorizationRequest::decodeWithCoder(archive::KeyedUnarchiver& coder) {
  auto fields = decodeFields(coder);
  if (!fields) return nullptr;
  // The constructor is used directly, which is sound because decodeFields() has already made sure
  // of the configuration.
  return std::shared_ptr<AuthorizationRequest>(new AuthorizationRequest(std::move(*fields)));
}

// Leaves out the client secret, state, nonce and verifier, so the text does not expose them in a
// log.
std::string AuthorizationRequest::description() const {
  return "<AuthorizationRequest endpoint: " + fields_.configuration->authorizationEndpoint().absoluteString() +
         " clientID: " + fields_.clientID + " scope: " + fields_.scope.value_or("") + ">";
}

}  // namespace platform::oauth
