#pragma once
// Everything the stand-in remembers, behind the one mutex. Handlers lock it
// for the whole of one request's logic (never while sending bytes), so each
// request sees and leaves a consistent state.
#include "lumora_standin/LumoraStandin.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumora_standin {

using Clock = std::chrono::system_clock;
using Json = nlohmann::json;

struct AccessGrant {
  std::string email;
  Clock::time_point expiry;
  std::string refreshKey;  // hash of the refresh token it came from, if any
};

struct RefreshGrant {
  std::string email;
  std::string clientId;
  std::string scope;
};

struct AuthCode {
  std::string email;
  std::string clientId;
  std::string redirectUri;
  std::string codeChallenge;
  std::string scope;
  std::optional<std::string> nonce;  // the authorization request's, for the ID token
  Clock::time_point expiry;
};

struct DeviceGrant {
  std::string clientId;
  std::string scope;
  std::string userCode;
  int pendingPollsLeft = 0;
  Clock::time_point expiry;
};

struct Project {
  Json record;
  std::set<std::string> editors;
  long seq = 0;
};

struct File {
  Json record;
  std::string project;
  long seq = 0;        // creation order
  long changeSeq = 0;  // last change, for the "dashboard" order
};

struct Upload {
  std::string key;
  std::string policy;
  std::string signature;
  std::string url;  // as handed out, query included
  std::string mimeType;
  std::string owner;
  std::string project;
  bool uploaded = false;
  std::string filename;
  std::string bytes;
};

struct FaultSlot {
  Fault fault;
  int skipLeft = 0;
  int countLeft = 0;
  std::optional<Clock::time_point> outageEnd;  // set at the first match of a lasting fault
};

struct Data {
  // Configuration that reset() keeps.
  std::vector<User> users;
  std::string clientId;
  std::chrono::seconds tokenLifetime{3600};
  SignInMode signInMode = SignInMode::Automatic;
  std::size_t pageCap = 0;
  int deviceInterval = 5;
  int devicePendingPolls = 1;
  // Every refresh is answered invalid_grant, as for refresh tokens that were
  // revoked or have expired; counted.
  bool refuseRefreshes = false;
  long refusedRefreshes = 0;

  // Keyed by the SHA-256 of the secret, so no token is kept in clear.
  std::map<std::string, AccessGrant> accessTokens;
  std::map<std::string, RefreshGrant> refreshTokens;
  std::map<std::string, AuthCode> authCodes;
  std::map<std::string, DeviceGrant> deviceCodes;

  std::map<std::string, Project> projects;  // by resource name
  std::map<std::string, File> files;        // by resource name
  std::map<std::string, Upload> uploads;    // by file key
  long nextProject = 1;
  long nextFile = 1;
  long seq = 0;
  long storagePosts = 0;
  long faultsApplied = 0;

  std::vector<FaultSlot> faults;

  [[nodiscard]] const User* findUser(const std::string& email) const;
  // A live access token's user e-mail; none for unknown or expired tokens.
  [[nodiscard]] std::optional<std::string> userForAccessToken(const std::string& token, Clock::time_point now) const;
  // New access token (and a new refresh grant when `refreshKey` is empty and
  // `withRefresh` is set); answers (access token, refresh token or empty).
  std::pair<std::string, std::string> issue(const std::string& email, const std::string& clientId,
                                            const std::string& scope, const std::string& refreshKey,
                                            bool withRefresh);
  // The first fault that matches, counted; none when nothing applies.
  // `reusedConnection`: the request came on a connection that carried an
  // earlier one (only such requests match a CloseAfterRead fault).
  std::optional<Fault> takeFault(Endpoint endpoint, const std::string& method, const std::string& path,
                                 const std::string& body, bool reusedConnection);
  void clearService();
};

class Store {
 public:
  explicit Store(Data initial) : data_(std::move(initial)) {}

  // Runs `f(Data&)` under the mutex and answers its result.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(data_);
  }
  template <typename F>
  auto with(F&& f) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(static_cast<const Data&>(data_));
  }

 private:
  mutable std::mutex mutex_;
  Data data_;
};

// RFC 3339 text in UTC with milliseconds.
[[nodiscard]] std::string rfc3339(Clock::time_point time);

}  // namespace lumora_standin
