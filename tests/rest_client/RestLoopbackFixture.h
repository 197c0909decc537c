#pragma once
// A REST service pointed at a loopback server of the test's own, and a
// bounded wait that runs the main run loop.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/RunLoop.h"
#include "rest_client/BNXService.h"
#include "test_support/LoopbackServer.h"

class RestLoopbackTest : public ::testing::Test {
 public:
  // The longest any test waits for an answer, in seconds.
  static constexpr double kWait = 60.0;

 protected:
  void SetUp() override {
    service_ = BNXService::create();
    service_->setRootURLString(server_.url("/"));
    service_->setAllowInsecureQueries(true);
  }

  static bool runUntil(const std::function<bool()>& done, double timeout = kWait) {
    return platform::RunLoop::main().runUntil(done, timeout);
  }

  static test_support::Response json(int status, std::string body) {
    return test_support::Response::text(status, std::move(body), "application/json; charset=UTF-8");
  }

  test_support::LoopbackServer server_;
  std::shared_ptr<BNXService> service_;
};
