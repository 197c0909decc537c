#pragma once
// Fetchers wired for loopback servers: an https server with the test CA, a
// configuration block that trusts that CA, and a fetcher with its callbacks
// on a serial queue and its session events on a one-operation queue.

#include <memory>
#include <string>

#include "fetcher_fixtures.h"
#include "test_support/LoopbackServer.h"

namespace fetcher_test {

inline std::unique_ptr<test_support::LoopbackServer> tlsServer() {
  test_support::ServerOptions options;
  options.mode = test_support::ServerOptions::Mode::TLS;
  options.maxRunSeconds = 30;
  return std::make_unique<test_support::LoopbackServer>(options);
}

// A configuration block for fetchers and services: trust the test CA.
inline void trustLoopbackCA(const std::shared_ptr<PKFSessionFetcher>&, platform::URLSessionConfiguration& c) {
  c.setTrustAnchorsPEM(test_support::LoopbackServer::caCertificatePEM());
}

inline std::shared_ptr<PKFSessionFetcher> fetcherFor(const std::string& url,
                                                     std::shared_ptr<ManualTimeSource> clock = nullptr) {
  auto fetcher = PKFSessionFetcher::fetcherWithURLString(url);
  fetcher->setCallbackQueue(platform::DispatchQueue::createSerial("fetcher.loopback.callbacks"));
  auto delegateQueue = platform::OperationQueue::create("fetcher.loopback.delegate");
  delegateQueue->setMaxConcurrentOperationCount(1);
  fetcher->setSessionDelegateQueue(delegateQueue);
  fetcher->setConfigurationBlock(trustLoopbackCA);
  if (clock) fetcher->setTimeSource(clock);
  return fetcher;
}

}  // namespace fetcher_test
