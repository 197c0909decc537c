#pragma once
// Forward declarations and the shared-pointer names of the URL-loading layer.

#include <memory>
#include <vector>

namespace platform {

class HTTPHeaderFields;
class URLRequest;
class URLResponse;
class HTTPURLResponse;
class CachedURLResponse;
class URLSessionConfiguration;
class URLSession;
class URLSessionTask;
class URLSessionDataTask;
class URLSessionUploadTask;
class URLSessionDownloadTask;
class URLSessionDelegate;
class URLProtectionSpace;
class URLAuthenticationChallenge;
class URLCredential;
class ServerTrust;
class HTTPCookie;
class HTTPCookieStorage;
class NetworkInterfaceProbe;

using HTTPCookieRef = std::shared_ptr<HTTPCookie>;
using HTTPCookieList = std::vector<HTTPCookieRef>;

// The size a transfer reports when it does not know a total.
inline constexpr long long kURLSessionTransferSizeUnknown = -1;

}  // namespace platform
