#pragma once
// Turns a failed transfer into the layer's NSURLErrorDomain error. Kept in a
// header of its own so that tests can drive the mapping (and the -1009 rule)
// without a network.

#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/foundation/url.h"
#include "platform/url_session/NetworkInterfaceProbe.h"

namespace platform::url_session_detail {

// What went wrong, in the layer's own terms (the transfer engine maps its
// result codes onto these).
enum class TransportFailure {
  Cancelled,
  BadURL,
  UnsupportedScheme,
  TimedOut,
  CannotResolveHost,
  CannotConnect,
  ConnectionLost,
  TooManyRedirects,
  BadServerResponse,
  CannotDecodeContent,
  SecureConnectionFailed,
  UntrustedCertificate,
  CannotWriteFile,
  BodyFileUnreadable,
  BodyStreamFailed,
  AnswerTooLarge,
  Unknown,
};

// The error for a failure of a transfer to `url`. osErrno is the socket
// error of a failed connect (0 when none). A resolve or connect failure to a
// host that is not loopback becomes -1009 (not connected to the internet)
// when the probe sees no network beyond loopback, or when the route is
// unreachable (ENETUNREACH, EHOSTUNREACH). `underlying` goes under
// Error::kUnderlyingErrorKey; `description` under the description key.
[[nodiscard]] ErrorRef makeTransportError(TransportFailure failure, const std::optional<URL>& url, int osErrno,
                                          const NetworkInterfaceProbe& probe, const std::string& description = {},
                                          ErrorRef underlying = nullptr);

}  // namespace platform::url_session_detail
