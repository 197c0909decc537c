/*
 * Starts a server of its own for each test and stops it afterwards, lending derived tests its CA
 * text, its count of issued access tokens and a sender. The order in SetUp matters: options are
 * final before the server is built, and caPEM() reads a file whose path comes from the running
 * server.
 */
#pragma once
// One identity-provider stand-in per test on 127.0.0.1, and an HTTP sender
// that trusts its CA.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "lumora_standin/LumoraStandin.h"
#include "platform/oauth/URLSessionHTTPSender.h"

namespace auth_test {

class StandinTest : public ::testing::Test {
 protected:
  // Called after the defaults are set and before the server is built, so an override can replace
  // them.
  virtual void configure(lumora_standin::StandinOptions&) {}

  void SetUp() override {
    static int serial = 0;
    // The process id keeps test binaries apart, the serial number the tests within one.
    dir = std::filesystem::temp_directory_path() /
          ("auth-standin-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    lumora_standin::StandinOptions options;
    options.certDir = dir;
    options.keepAliveTimeout = std::chrono::seconds(1);  // stop() waits for idle connections at most this long
    configure(options);
    standin = std::make_unique<lumora_standin::LumoraStandin>(options);
    standin->start();
    platform::oauth::URLSessionHTTPSender::Options senderOptions;
    senderOptions.trustAnchorsPEM = caPEM();
    sender = platform::oauth::URLSessionHTTPSender::create(senderOptions);
  }
  void TearDown() override {
    standin->stop();
    std::filesystem::remove_all(dir);
  }

  [[nodiscard]] std::string caPEM() const {
    std::ifstream in(standin->urls().caFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  [[nodiscard]] long long issuedAccessTokens() const {
    return standin->state()["counters"]["accessTokens"].get<long long>();
  }

  std::filesystem::path dir;
  std::unique_ptr<lumora_standin::LumoraStandin> standin;
  std::shared_ptr<platform::oauth::URLSessionHTTPSender> sender;
};

}  // namespace auth_test
