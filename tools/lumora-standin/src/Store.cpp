#include "Store.h"

#include "Crypto.h"

#include <ctime>

namespace lumora_standin {

// The result points into the users vector, so it is good only until that vector changes; use it
// while the store's lock is held.
const User* Data::findUser(const std::string& email) const {
  for (const auto& user : users) {
    if (user.email == email) return &user;
  }
  return nullptr;
}

std::optional<std::string> Data::userForAccessToken(const std::string& token, Clock::time_point now) const {
  const auto it = accessTokens.find(crypto::sha256(token));
  // Expiry is exclusive: a token is refused from the very instant it expires. The stale entry
  // stays in the map.
  if (it == accessTokens.end() || now >= it->second.expiry) return std::nullopt;
  return it->second.email;
}

std::pair<std::string, std::string> Data::issue(const std::string& email, const std::string& client,
                                                const std::string& scope, const std::string& refreshKey,
                                                bool withRefresh) {
  std::string refreshToken;
  std::string key = refreshKey;
  // A non-empty refreshKey ties the new access token to an existing grant, and the returned
  // refresh token is empty. With no key and no withRefresh, the access grant is stored with an
  // empty key.
  if (key.empty() && withRefresh) {
    refreshToken = crypto::randomToken();
    key = crypto::sha256(refreshToken);
    refreshTokens[key] = RefreshGrant{email, client, scope};
  }
  std::string access = crypto::randomToken();
  accessTokens[crypto::sha256(access)] = AccessGrant{email, Clock::now() + tokenLifetime, key};
  return {access, refreshToken};
}

std::optional<Fault> Data::takeFault(Endpoint endpoint, const std::string& method, const std::string& path,
                                     const std::string& body, bool reusedConnection) {
  const auto now = Clock::now();
  for (auto it = faults.begin(); it != faults.end();) {
    const Fault& f = it->fault;
    if (it->outageEnd && now >= *it->outageEnd) {
      it = faults.erase(it);
      continue;
    }
    const bool matches = (f.endpoint == Endpoint::Any || f.endpoint == endpoint) &&
                         (f.method.empty() || f.method == method) &&
                         (f.pathContains.empty() || path.find(f.pathContains) != std::string::npos) &&
                         (f.bodyContains.empty() || body.find(f.bodyContains) != std::string::npos) &&
                         (f.kind != Fault::Kind::CloseAfterRead || reusedConnection);
    if (!matches) {
      ++it;
      continue;
    }
    if (it->skipLeft > 0) {
      --it->skipLeft;
      ++it;
      continue;
    }
    Fault taken = f;
    ++faultsApplied;
    if (f.lasting.count() > 0) {
      if (!it->outageEnd) it->outageEnd = now + f.lasting;
    } else if (it->countLeft >= 0 && --it->countLeft <= 0) {
      faults.erase(it);
    }
    return taken;
  }
  return std::nullopt;
}

void Data::clearService() {
  authCodes.clear();
  deviceCodes.clear();
  projects.clear();
  files.clear();
  uploads.clear();
  faults.clear();
  storagePosts = 0;
  faultsApplied = 0;
}

std::string rfc3339(Clock::time_point time) {
  // Whole seconds feed the calendar fields and the remainder becomes the fraction: 1500 ms gives
  // 1970-01-01T00:00:01.500Z.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

}  // namespace lumora_standin
