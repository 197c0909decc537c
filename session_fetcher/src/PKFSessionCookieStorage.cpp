#include "session_fetcher/PKFSessionCookieStorage.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/url_session/HTTPCookie.h"
#include "platform/url_session/URLRequest.h"
#include "platform/url_session/URLSessionTask.h"
#include "session_fetcher/PKFSessionSyncMonitorInternal.h"

namespace {

std::string lowercased(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool isNever(platform::HTTPCookieAcceptPolicy policy) { return policy == platform::HTTPCookieAcceptPolicy::Never; }

std::optional<platform::URL> currentURLOf(const std::shared_ptr<platform::URLSessionTask>& task) {
  auto request = task ? task->currentRequest() : nullptr;
  return request ? request->url() : std::nullopt;
}

}  // namespace

bool PKFIsLocalhost(const std::string* host) {
  if (!host) return false;
  return platform::equalsIgnoringCase(*host, "localhost") || *host == "::1" || *host == "127.0.0.1";
}

PKFSessionCookieStorage::PKFSessionCookieStorage() { PKFSessionSyncMonitorInternal::install(); }

std::shared_ptr<PKFSessionCookieStorage> PKFSessionCookieStorage::create() {
  return std::make_shared<PKFSessionCookieStorage>();
}

platform::HTTPCookieList PKFSessionCookieStorage::cookies() const {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionCookieStorage::cookies");
  return cookies_;
}

void PKFSessionCookieStorage::setCookie(const platform::HTTPCookieRef& cookie) {
  if (!cookie || isNever(cookieAcceptPolicy())) return;
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionCookieStorage::setCookie");
  internalSetCookie(cookie);
}

void PKFSessionCookieStorage::setCookies(const platform::HTTPCookieList& cookies) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionCookieStorage::setCookies");
  removeExpiredCookies();
  for (const auto& cookie : cookies) internalSetCookie(cookie);
}

void PKFSessionCookieStorage::setCookies(const platform::HTTPCookieList& cookies,
                                         const std::optional<platform::URL>& url,
                                         const std::optional<platform::URL>& mainDocumentURL) {
  bool store = false;
  {
    platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionCookieStorage::setCookiesForURL");
    switch (policy_) {
      case platform::HTTPCookieAcceptPolicy::Never:
        break;
      case platform::HTTPCookieAcceptPolicy::OnlyFromMainDocumentDomain: {
        const std::string mainHost = mainDocumentURL ? mainDocumentURL->host() : std::string();
        store = !mainHost.empty() && url && url->host().ends_with(mainHost);
        break;
      }
      default:
        store = true;
        break;
    }
  }
  if (store) setCookies(cookies);
}

void PKFSessionCookieStorage::deleteCookie(const platform::HTTPCookieRef& cookie) {
  if (!cookie) return;
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionCookieStorage::deleteCookie");
  if (auto stored = cookieMatchingCookie(*cookie)) std::erase(cookies_, stored);
}

void PKFSessionCookieStorage::removeAllCookies() {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionCookieStorage::removeAllCookies");
  cookies_.clear();
}

std::optional<platform::HTTPCookieList> PKFSessionCookieStorage::cookiesForURL(const platform::URL& url) const {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionCookieStorage::cookiesForURL");
  removeExpiredCookies();
  const std::string host = lowercased(url.host());
  const bool local = PKFIsLocalhost(&host);
  const bool secureScheme = platform::equalsIgnoringCase(url.scheme(), "https");
  platform::HTTPCookieList selected;
  for (const auto& cookie : cookies_) {
    bool domainOK;
    if (local) {
      const std::string domain = lowercased(cookie->domain());
      domainOK = PKFIsLocalhost(&domain) || domain == "localhost.local";
    } else {
      // Host-only cookies stay on their host; the URL layer's one test.
      domainOK = platform::HTTPCookie::domainMatches(cookie->domain(), host);
    }
    const bool pathOK = platform::HTTPCookie::pathMatches(cookie->path(), url.path());
    const bool secureOK = !cookie->isSecure() || secureScheme;
    if (domainOK && pathOK && secureOK) selected.push_back(cookie);
  }
  if (selected.empty()) return std::nullopt;
  return selected;
}

void PKFSessionCookieStorage::storeCookies(const platform::HTTPCookieList& cookies,
                                           const std::shared_ptr<platform::URLSessionTask>& task) {
  setCookies(cookies, currentURLOf(task), std::nullopt);
}

void PKFSessionCookieStorage::getCookiesForTask(const std::shared_ptr<platform::URLSessionTask>& task,
                                                CookiesHandler completionHandler) {
  if (!completionHandler) return;
  auto url = currentURLOf(task);
  // The handler is called even without a URL, and after cookiesForURL() has released its guard.
  completionHandler(url ? cookiesForURL(*url) : std::nullopt);
}

platform::HTTPCookieAcceptPolicy PKFSessionCookieStorage::cookieAcceptPolicy() const {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionCookieStorage::cookieAcceptPolicy");
  return policy_;
}

void PKFSessionCookieStorage::setCookieAcceptPolicy(platform::HTTPCookieAcceptPolicy policy) {
  platform::RecursiveLock::Guard guard(lock_, this, "PKFSessionCookieStorage::setCookieAcceptPolicy");
  policy_ = policy;
}

bool PKFSessionCookieStorage::hasCookieExpired(const platform::HTTPCookie& cookie) {
  std::optional<platform::Date> expires = cookie.expiresDate();
  // The Expires property is a fallback for a missing date. A cookie with neither does not expire.
  if (!expires) {
    auto entry = cookie.properties().find(platform::kHTTPCookieExpires);
    if (entry != cookie.properties().end()) expires = entry->second.date();
  }
  return expires && *expires < platform::Date::now();
}

void PKFSessionCookieStorage::internalSetCookie(const platform::HTTPCookieRef& cookie) {
  PKFSessionCheckSynchronized(this, "internalSetCookie:");
  if (isNever(policy_) || !cookie) return;
  if (cookie->name().empty() || cookie->domain().empty() || cookie->path().empty()) {
    platform::log::warning("invalid cookie: " + cookie->description());
    return;
  }
  // Removal comes before the expiry test, so a cookie that arrives already expired acts as a
  // deletion: the stored one goes and nothing replaces it.
  if (auto stored = cookieMatchingCookie(*cookie)) std::erase(cookies_, stored);
  if (!hasCookieExpired(*cookie)) cookies_.push_back(cookie);
}

platform::HTTPCookieRef PKFSessionCookieStorage::cookieMatchingCookie(const platform::HTTPCookie& cookie) const {
  PKFSessionCheckSynchronized(this, "cookieMatchingCookie:");
  if (cookie.name().empty() || cookie.domain().empty() || cookie.path().empty()) {
    platform::log::warning("Invalid stored cookie (name:" + cookie.name() + " domain:" + cookie.domain() +
                           " path:" + cookie.path() + ")");
  }
  // The comparison respects case, unlike the domain match in cookiesForURL().
  for (const auto& stored : cookies_) {
    if (stored->name() == cookie.name() && stored->domain() == cookie.domain() && stored->path() == cookie.path()) {
      return stored;
    }
  }
  return nullptr;
}

void PKFSessionCookieStorage::removeExpiredCookies() const {
  PKFSessionCheckSynchronized(this, "removeExpiredCookies");
  // Going backwards keeps the indexes still to be visited valid after an erase, and testing before
  // the decrement handles an empty list without wrapping the unsigned index.
  for (auto i = cookies_.size(); i-- > 0;) {
    if (hasCookieExpired(*cookies_[i])) cookies_.erase(cookies_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}
