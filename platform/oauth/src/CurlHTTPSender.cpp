/*
 * Sends HTTP requests with libcurl, one fresh easy handle per request, on the global dispatch
 * queue. send copies the options and hands the job to perform, which blocks its worker until the
 * transfer ends and then passes the result to the completion. While curl runs, onHeader and onBody
 * fill a Transfer on perform's stack. An HTTP error status still counts as a response; failures of
 * the transfer itself become errors in the URL error domain.
 */
#include "platform/oauth/CurlHTTPSender.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/error.h"

namespace platform::oauth {
namespace {

// State shared by the two curl callbacks during one transfer. overLimit records that onBody itself
// stopped the transfer, which curl's result code alone does not tell.
struct Transfer {
  std::size_t limit = 0;
  bool overLimit = false;
  HTTPResponse response;
};

// Called by curl once for each chunk of the body. The limit is inclusive: with a limit of 10 and 8
// bytes held, a chunk of 2 is kept and a chunk of 3 ends the transfer, with nothing of that chunk
// stored.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  if (transfer->response.body.size() + bytes > transfer->limit) {
    transfer->overLimit = true;
    return 0;  // ends the transfer
  }
  transfer->response.body.insert(transfer->response.body.end(), data, data + bytes);
  return bytes;
}

// Curl passes one complete header line at a time, not terminated by a zero byte, so the length
// must be used. Lines without a colon, such as the blank one that ends the headers, are skipped.
// Repeated names stay separate entries in the order received.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->response.headers.clear();  // a new response (after an interim one)
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    std::size_t start = colon + 1;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
    transfer->response.headers.emplace_back(line.substr(0, colon), line.substr(start));
  }
  // Any other value than the full count would make curl abort the transfer.
  return bytes;
}

// Maps curl's codes to the platform's URL error codes. A write error means that onBody refused
// data, which is why it counts as a bad server response.
std::int64_t urlErrorCode(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return url_error::kTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST: return url_error::kCannotFindHost;
    case CURLE_COULDNT_CONNECT: return url_error::kCannotConnectToHost;
    case CURLE_PEER_FAILED_VERIFICATION: return url_error::kServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR: return url_error::kSecureConnectionFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return url_error::kNetworkConnectionLost;
    case CURLE_UNSUPPORTED_PROTOCOL: return url_error::kUnsupportedURL;
    case CURLE_URL_MALFORMAT: return url_error::kBadURL;
    case CURLE_WRITE_ERROR: return url_error::kBadServerResponse;
    default: return url_error::kUnknown;
  }
}

Result<HTTPResponse> perform(const CurlHTTPSender::Options& options, const HTTPRequest& request) {
  static std::once_flag once;
  // curl_global_init has to run before other curl use and is not thread-safe in every build, while
  // perform may run on several workers at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return Error::withDescription(url_error::kDomain, url_error::kUnknown, "libcurl could not start");
  Transfer transfer;
  transfer.limit = options.maxResponseBytes;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // A name with nothing after the colon removes curl's own header. Without this, curl may announce
  // a larger POST with "Expect: 100-continue" and wait for the server's go-ahead.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, request.url.absoluteString().c_str());
  // Other schemes fail with CURLE_UNSUPPORTED_PROTOCOL, which urlErrorCode reports as an
  // unsupported URL.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is returned to the caller as a plain 3xx response, so a request's body and headers
  // are not sent on to another address.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Transfers run on worker threads, where curl must not use signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Loopback hosts are reached directly even when the environment names a proxy.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name; the peer check above covers the
  // certificate chain.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.caFile) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile->c_str());
  // Covers the whole transfer, connecting included; 2.5 seconds become 2500 ms.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutSeconds * 1000));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // Curl keeps this pointer without copying the bytes, so the request must outlive
    // curl_easy_perform. The size is set separately because the body may hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body.data()));
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // The status has to be read before the handle is cleaned up, and the header list may be freed
  // only after the transfer.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    Dictionary details;
    details[Error::kLocalizedDescriptionKey] =
        Value(std::string(transfer.overLimit ? "The response is too large." : curl_easy_strerror(code)));
    // The query is left out because it may carry parameters that do not belong in an error or a
    // log.
    details[Error::kFailingURLStringKey] = Value(request.url.withoutQuery().absoluteString());
    return Error::make(url_error::kDomain, urlErrorCode(code), std::move(details));
  }
  transfer.response.statusCode = static_cast<int>(status);
  // The response is a member of a local, so it would be copied without the explicit move.
  return std::move(transfer.response);
}

}  // namespace

std::shared_ptr<CurlHTTPSender> CurlHTTPSender::create() { return create(Options{}); }

std::shared_ptr<CurlHTTPSender> CurlHTTPSender::create(Options options) {
  return std::make_shared<CurlHTTPSender>(std::move(options));
}

void CurlHTTPSender::send(HTTPRequest request, Completion completion) {
  // The job owns its options, request and completion, so it does not need this sender to live
  // until the transfer ends. The completion runs on the worker thread, and callers that want
  // another queue must switch themselves.
  DispatchQueue::global()->async([options = options_, request = std::move(request), completion = std::move(completion)] {
    completion(perform(options, request));
  });
}

}  // namespace platform::oauth
