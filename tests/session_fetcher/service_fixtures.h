#pragma once
// A fetcher service wired for loopback tests: plain HTTP to 127.0.0.1
// allowed, callbacks on a serial queue, session events on a one-operation
// queue, and a server route whose answers are held until released.

#include <memory>
#include <string>

#include "fetcher_fixtures.h"
#include "session_fetcher/PKFSessionFetcherService.h"
#include "test_support/LoopbackServer.h"

namespace service_test {

using fetcher_test::Completion;
using fetcher_test::ManualTimeSource;
using test_support::LoopbackServer;
using test_support::RecordedRequest;
using test_support::Response;

inline std::shared_ptr<PKFSessionFetcherService> loopbackService(std::shared_ptr<PKFFetcherTimeSource> clock = nullptr) {
  auto service = PKFSessionFetcherService::create(std::move(clock));
  service->setAllowLocalhostRequest(true);
  service->setCallbackQueue(platform::DispatchQueue::createSerial("service.test.callbacks"));
  auto delegateQueue = platform::OperationQueue::create("service.test.delegate");
  delegateQueue->setMaxConcurrentOperationCount(1);
  service->setSessionDelegateQueue(delegateQueue);
  // More connections than the service lets run per host, so the limit is the service's.
  service->setConfigurationBlock([](const std::shared_ptr<PKFSessionFetcher>&, platform::URLSessionConfiguration& c) {
    c.setHTTPMaximumConnectionsPerHost(16);
  });
  return service;
}

// A plain server whose "/hold" answers wait for release("hold"), and whose
// "/ok" answers at once.
inline std::unique_ptr<LoopbackServer> holdingServer() {
  test_support::ServerOptions options;
  options.maxRunSeconds = 30;
  auto server = std::make_unique<LoopbackServer>(options);
  Response held = Response::text(200, "held");
  held.holdKey = "hold";
  server->route("/hold", held);
  server->route("/ok", Response::text(200, "ok"));
  return server;
}

}  // namespace service_test
