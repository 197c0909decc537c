// lumora-standin: runs the local Lumora stand-in until SIGINT/SIGTERM or the
// time limit, after writing its certificates and the file of its URLs.
#include "lumora_standin/LumoraStandin.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <string>
#include <time.h>

namespace {

const char* kUsage =
    "usage: lumora-standin --cert-dir DIR [--urls-file FILE] [options]\n"
    "  --api-port N --storage-port N --identity-port N --web-port N   (0 = free port, the default)\n"
    "  --plain-http-pages [--identity-http-port N --web-http-port N]  authorization and web pages on http too\n"
    "  --time-limit SECONDS     stop by itself after this long (default 3600)\n"
    "  --users FILE             JSON array of {\"email\",\"sub\",\"name\",\"emailVerified\"} (default: demo users)\n"
    "  --client-id ID           OAuth client identifier (default lumora-demo-client)\n"
    "  --token-lifetime S       access token lifetime in seconds (default 3600)\n"
    "  --sign-in MODE           automatic | page | refuse (default automatic)\n"
    "  --scope-prefix URL       prefix of the two scopes (default: the identity provider's root)\n"
    "  --page-cap N             largest page any list answers (default: no cap)\n"
    "  --refuse-refreshes       answer every refresh with invalid_grant (revoked or expired refresh tokens)\n"
    "  --log-requests           one line per request on stderr (no queries, no tokens)\n";

// Never returns, which is why callers need no return or else after it. Exit status 2 marks a bad
// command line, while a failed start gives 1.
[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "lumora-standin: " << problem << "\n" << kUsage;
  std::exit(2);
}

// Accepts 0 to 1000000000, a range that fits an int, so the cast below loses nothing.
int number(const std::string& text, const std::string& flag) {
  try {
    std::size_t used = 0;
    const long value = std::stol(text, &used);
    // stol stops at the first character it cannot use: "80x" gives 80 with used = 2 but size 3,
    // and is refused here.
    if (used != text.size() || value < 0 || value > 1000000000) usage("bad value for " + flag);
    return static_cast<int>(value);
  } catch (const std::exception&) {
    // Reached when stol throws, for text with no leading number (an empty one included) or a value
    // too large for long.
    usage("bad value for " + flag);
  }
}

std::vector<lumora_standin::User> readUsers(const std::string& file) {
  std::ifstream in(file);
  // With exceptions off, bad JSON gives a discarded value. A file that cannot be opened reads as
  // empty input and ends in the same message.
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_array() || json.empty()) usage("--users needs a non-empty JSON array");
  std::vector<lumora_standin::User> users;
  for (const auto& item : json) {
    if (!item.is_object() || !item.contains("email") || !item["email"].is_string()) usage("each user needs an email");
    const std::string email = item["email"];
    // Only the email is required: sub and name fall back to it, and emailVerified to true.
    users.push_back({email, item.value("sub", email), item.value("name", email), item.value("emailVerified", true)});
  }
  return users;
}

}  // namespace

int main(int argc, char** argv) {
  lumora_standin::StandinOptions options;
  std::string urlsFile;
  int timeLimit = 3600;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Captures i by reference so that taking a value also moves the loop past it: for "--api-port
    // 8080" at i = 1 it returns argv[2] and leaves i at 2, and the loop goes on at 3.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--cert-dir") options.certDir = value();
    else if (flag == "--urls-file") urlsFile = value();
    else if (flag == "--api-port") options.apiPort = number(value(), flag);
    else if (flag == "--storage-port") options.storagePort = number(value(), flag);
    else if (flag == "--identity-port") options.identityPort = number(value(), flag);
    else if (flag == "--web-port") options.webPort = number(value(), flag);
    else if (flag == "--identity-http-port") options.identityHttpPort = number(value(), flag);
    else if (flag == "--web-http-port") options.webHttpPort = number(value(), flag);
    else if (flag == "--plain-http-pages") options.plainHttpPages = true;
    else if (flag == "--time-limit") timeLimit = number(value(), flag);
    else if (flag == "--users") options.users = readUsers(value());
    else if (flag == "--client-id") options.clientId = value();
    else if (flag == "--token-lifetime") options.tokenLifetime = std::chrono::seconds(number(value(), flag));
    else if (flag == "--scope-prefix") options.scopePrefix = value();
    else if (flag == "--page-cap") options.pageCap = static_cast<std::size_t>(number(value(), flag));
    else if (flag == "--log-requests") options.logRequests = true;
    else if (flag == "--refuse-refreshes") options.refuseRefreshes = true;
    else if (flag == "--sign-in") {
      const std::string mode = value();
      if (mode == "automatic") options.signInMode = lumora_standin::SignInMode::Automatic;
      else if (mode == "page") options.signInMode = lumora_standin::SignInMode::Page;
      else if (mode == "refuse") options.signInMode = lumora_standin::SignInMode::Refuse;
      else usage("--sign-in takes automatic, page or refuse");
    } else if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      usage("unknown option " + flag);
    }
  }
  if (options.certDir.empty()) usage("--cert-dir is required");
  // number() lets 0 through because it means a free port for the port options, so the time limit
  // needs its own check.
  if (timeLimit <= 0) usage("--time-limit must be positive");

  // Block the stop signals in every thread; this one waits for them below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // New threads inherit this mask, so it has to be set before start(). Otherwise a signal could be
  // delivered to a server thread and kill the process without stop(). One that arrives during
  // startup stays pending until the wait below takes it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  lumora_standin::LumoraStandin standin(options);
  try {
    standin.start();
    if (!urlsFile.empty()) standin.writeUrlsFile(urlsFile);
  } catch (const std::exception& error) {
    std::cerr << "lumora-standin: " << error.what() << '\n';
    return 1;
  }
  std::cerr << "lumora-standin: serving " << standin.urls().apiRoot << " (CA " << standin.urls().caFile << ")"
            << (urlsFile.empty() ? "" : ", URLs in " + urlsFile) << " for at most " << timeLimit << " s\n";

  timespec limit{timeLimit, 0};
  // Gives the signal number, or -1 when the time runs out, hence the test for > 0 below.
  const int received = sigtimedwait(&signals, nullptr, &limit);
  std::cerr << "lumora-standin: " << (received > 0 ? "stopping on signal" : "time limit reached, stopping") << '\n';
  standin.stop();
  return 0;
}
