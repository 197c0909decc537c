#pragma once
// A plain libcurl client for talking to the stand-in from tests: no redirects
// followed, the stand-in's CA trusted, everything else as libcurl does it.
#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

namespace standin_test {

struct HttpResponse {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case

  [[nodiscard]] std::string header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpRequest {
  HttpRequest(std::string m, std::string u, std::string b = {}, std::vector<std::string> h = {})
      : method(std::move(m)), url(std::move(u)), body(std::move(b)), headers(std::move(h)) {}
  std::string method;
  std::string url;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
};

// Thread-safe: each call uses its own easy handle.
[[nodiscard]] HttpResponse perform(const HttpRequest& request, const std::string& caFile);

// "a=b&c=d" with each value percent-encoded.
[[nodiscard]] std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);
[[nodiscard]] std::string percentEncode(const std::string& text);
// The value of `name` in the query of `url`, percent-decoded; empty when absent.
[[nodiscard]] std::string queryValue(const std::string& url, const std::string& name);

}  // namespace standin_test
