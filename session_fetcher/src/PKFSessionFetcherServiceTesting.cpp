// Fetcher service: mock services whose fetchers are answered by a test block.

#include "platform/url_session/HTTPURLResponse.h"
#include "session_fetcher/PKFSessionFetcherService.h"

std::shared_ptr<PKFSessionFetcherService> PKFSessionFetcherService::mockFetcherServiceWithFakedData(
    platform::BytesRef fakedData, platform::ErrorRef fakedError) {
  // A reserved domain that never resolves, should a fetch escape the test block.
  auto url = platform::URL::parse("http://mock.fetcher.invalid/");
  auto response = platform::HTTPURLResponse::create(*url, fakedError ? 500 : 200, "HTTP/1.1", {});
  return mockFetcherServiceWithFakedData(std::move(fakedData), std::move(response), std::move(fakedError));
}

std::shared_ptr<PKFSessionFetcherService> PKFSessionFetcherService::mockFetcherServiceWithFakedData(
    platform::BytesRef fakedData, std::shared_ptr<platform::URLResponse> fakedResponse, platform::ErrorRef fakedError) {
  auto service = create();
  service->setAllowedInsecureSchemes(std::vector<std::string>{"http"});
  service->setTestBlock([fakedData, fakedResponse, fakedError](const std::shared_ptr<PKFSessionFetcher>&,
                                                                PKFSessionFetcherTestResponse response) {
    response(fakedResponse, fakedData, fakedError);
  });
  return service;
}
