/*
 * Turns a transport failure into an error in the URL-loading domain, with a code, a message and a
 * details dictionary. The failure picks a code and a default text, a second step may replace both
 * with the offline error, and the last step packs the result together with the failing URL and the
 * underlying error.
 */
#include <cerrno>

#include "platform/url_session/detail/TransportErrors.h"

namespace platform::url_session_detail {

ErrorRef makeTransportError(TransportFailure failure, const std::optional<URL>& url, int osErrno,
                            const NetworkInterfaceProbe& probe, const std::string& description,
                            ErrorRef underlying) {
  using namespace url_error;
  std::int64_t code = kUnknown;
  std::string text;
  // There is no default case: a value outside the enumerators keeps kUnknown and an empty text.
  switch (failure) {
    case TransportFailure::Cancelled: code = kCancelled, text = "cancelled"; break;
    case TransportFailure::BadURL: code = kBadURL, text = "unsupported URL"; break;
    case TransportFailure::UnsupportedScheme: code = kUnsupportedURL, text = "unsupported URL"; break;
    case TransportFailure::TimedOut: code = kTimedOut, text = "The request timed out."; break;
    case TransportFailure::CannotResolveHost:
      code = kCannotFindHost, text = "A server with the specified hostname could not be found.";
      break;
    case TransportFailure::CannotConnect: code = kCannotConnectToHost, text = "Could not connect to the server."; break;
    case TransportFailure::ConnectionLost:
      code = kNetworkConnectionLost, text = "The network connection was lost.";
      break;
    case TransportFailure::TooManyRedirects: code = kHTTPTooManyRedirects, text = "too many HTTP redirects"; break;
    case TransportFailure::BadServerResponse: code = kBadServerResponse, text = "bad server response"; break;
    case TransportFailure::CannotDecodeContent: code = kCannotDecodeContentData, text = "cannot decode raw data"; break;
    case TransportFailure::SecureConnectionFailed:
      code = kSecureConnectionFailed, text = "An SSL error has occurred and a secure connection to the server cannot be made.";
      break;
    case TransportFailure::UntrustedCertificate:
      code = kServerCertificateUntrusted, text = "The certificate for this server is invalid.";
      break;
    case TransportFailure::CannotWriteFile: code = kCannotWriteToFile, text = "cannot write file"; break;
    case TransportFailure::BodyFileUnreadable: code = kFileDoesNotExist, text = "The file does not exist."; break;
    case TransportFailure::BodyStreamFailed: code = kUnknown, text = "The request body stream failed."; break;
    case TransportFailure::AnswerTooLarge:
      code = kDataLengthExceedsMaximum, text = "The answer is larger than the session allows.";
      break;
    case TransportFailure::Unknown: code = kUnknown, text = "unknown error"; break;
  }
  bool reachFailure = failure == TransportFailure::CannotResolveHost || failure == TransportFailure::CannotConnect;
  // A failure to reach a remote host is reported as offline when errno says the network or host is
  // unreachable, or when no non-loopback interface is active. CannotConnect with ENETUNREACH
  // becomes kNotConnectedToInternet; with ECONNREFUSED and an active interface it stays
  // kCannotConnectToHost. Loopback hosts are exempt because they need no network, and without a
  // URL the check is skipped.
  if (reachFailure && url && !platform::isLoopbackHost(url->host()) &&
      (osErrno == ENETUNREACH || osErrno == EHOSTUNREACH || !probe.hasActiveNonLoopbackInterface())) {
    code = kNotConnectedToInternet;
    text = "The Internet connection appears to be offline.";
  }
  Dictionary details;
  // A caller's description replaces the text only, even the offline one; the code stays as chosen
  // above.
  details[Error::kLocalizedDescriptionKey] = Value(description.empty() ? text : description);
  if (url) details[Error::kFailingURLStringKey] = Value(url->absoluteString());
  // The cast drops const from the pointer type; the same error object stays shared.
  if (underlying) details[Error::kUnderlyingErrorKey] = Value(std::const_pointer_cast<Error>(underlying));
  return Error::make(kDomain, code, std::move(details));
}

}  // namespace platform::url_session_detail
