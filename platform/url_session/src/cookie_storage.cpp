// The base cookie store: a list matched by RFC 6265 §5.4.

#include <algorithm>
#include <cctype>

#include "platform/url_session/HTTPCookieStorage.h"
#include "platform/url_session/URLSessionTask.h"

namespace platform {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, so bytes above 127 must pass
  // through unsigned char first.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A cookie without an expiry date does not expire here. The bound is inclusive: an expiry of 100
// at time 100 counts as expired.
bool expired(const HTTPCookie& c, Date now) { return c.expiresDate() && c.expiresDate()->secondsSince1970 <= now.secondsSince1970; }

// Strips one leading dot at most, so ".example.com" and "example.com" compare equal in sameKey.
// The result points into the argument's storage and must not outlive it.
std::string_view withoutDot(std::string_view domain) {
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return domain;
}

// §5.3 step 11: name, domain and path, whether host-only or not, so a
// "Domain=example.com" cookie replaces a host-only one of example.com.
bool sameKey(const HTTPCookie& a, const HTTPCookie& b) {
  return a.name() == b.name() && equalsIgnoringCase(withoutDot(a.domain()), withoutDot(b.domain())) &&
         a.path() == b.path();
}

}  // namespace

std::shared_ptr<HTTPCookieStorage> HTTPCookieStorage::sharedHTTPCookieStorage() {
  static const std::shared_ptr<HTTPCookieStorage> shared = std::make_shared<HTTPCookieStorage>();
  return shared;
}

HTTPCookieList HTTPCookieStorage::cookies() const {
  std::lock_guard lock(mutex_);
  // Copied while the lock is held, so the caller can walk its list while other threads change the
  // store.
  return cookies_;
}

void HTTPCookieStorage::setCookie(const HTTPCookieRef& cookie) {
  if (!cookie) return;
  std::lock_guard lock(mutex_);
  // Checked before the expiry branch, so under Never an already expired cookie does not delete its
  // stored match either.
  if (policy_ == HTTPCookieAcceptPolicy::Never) return;
  // A replacement keeps the place (the creation time) of the cookie it
  // replaces, which orders the Cookie header (§5.3 step 11.3, §5.4 step 2).
  auto old = std::find_if(cookies_.begin(), cookies_.end(), [&](const HTTPCookieRef& c) { return sameKey(*c, *cookie); });
  // Setting an expired cookie is a deletion: the match goes, and the new cookie is not stored.
  if (expired(*cookie, Date::now())) {
    if (old != cookies_.end()) cookies_.erase(old);
  } else if (old != cookies_.end()) {
    *old = cookie;
  } else {
    cookies_.push_back(cookie);
  }
}

void HTTPCookieStorage::setCookies(const HTTPCookieList& cookies) {
  // Each cookie takes the lock by itself, so other threads may see the list partly stored.
  for (const auto& c : cookies) setCookie(c);
}

void HTTPCookieStorage::setCookies(const HTTPCookieList& cookies, const std::optional<URL>& url,
                                   const std::optional<URL>& mainDocumentURL) {
  // The lock is released again before setCookie takes it; setCookie rechecks for Never in case the
  // policy changed meanwhile.
  HTTPCookieAcceptPolicy policy = cookieAcceptPolicy();
  if (policy == HTTPCookieAcceptPolicy::Never) return;
  if (policy == HTTPCookieAcceptPolicy::OnlyFromMainDocumentDomain) {
    // Without both URLs and a main document host the whole list is dropped.
    if (!url || !mainDocumentURL || mainDocumentURL->host().empty()) return;
    std::string host = lower(url->host());
    // For a main document on Example.com the domain tested is ".example.com", against the host of
    // `url`; the cookies' own domains play no part.
    std::string mainDomain = ".";
    mainDomain += lower(mainDocumentURL->host());
    if (!HTTPCookie::domainMatches(mainDomain, host)) return;
  }
  setCookies(cookies);
}

void HTTPCookieStorage::deleteCookie(const HTTPCookieRef& cookie) {
  if (!cookie) return;
  std::lock_guard lock(mutex_);
  std::erase_if(cookies_, [&](const HTTPCookieRef& c) { return sameKey(*c, *cookie); });
}

void HTTPCookieStorage::removeAllCookies() {
  std::lock_guard lock(mutex_);
  cookies_.clear();
}

std::optional<HTTPCookieList> HTTPCookieStorage::cookiesForURL(const URL& url) const {
  std::string host = lower(url.host());
  if (host.empty()) return std::nullopt;
  bool secureScheme = url.scheme() == "https";
  // One instant serves the whole scan. Expired cookies are skipped but stay in the list.
  Date now = Date::now();
  HTTPCookieList out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& c : cookies_) {
      if (expired(*c, now) || !HTTPCookie::domainMatches(c->domain(), host) || !HTTPCookie::pathMatches(c->path(), url.path())) continue;
      if (c->isSecure() && !secureScheme) continue;
      // Gathered in list order: paths "/a", "/docs", "/b" leave the stable sort as "/docs", "/a",
      // "/b".
      out.push_back(c);
    }
  }
  // §5.4 step 2: longer paths first; otherwise in order of creation (the list order).
  std::stable_sort(out.begin(), out.end(),
                   [](const HTTPCookieRef& a, const HTTPCookieRef& b) { return a->path().size() > b->path().size(); });
  if (out.empty()) return std::nullopt;
  return out;
}

void HTTPCookieStorage::storeCookies(const HTTPCookieList& cookies, const std::shared_ptr<URLSessionTask>& task) {
  if (!task) return;
  auto request = task->currentRequest();
  if (!request) return;
  setCookies(cookies, request->url(), request->mainDocumentURL());
}

void HTTPCookieStorage::getCookiesForTask(const std::shared_ptr<URLSessionTask>& task,
                                          CookiesHandler completionHandler) {
  if (!completionHandler) return;
  auto request = task ? task->currentRequest() : nullptr;
  if (!request || !request->url()) {
    completionHandler(std::nullopt);
    return;
  }
  // The handler runs before this method returns, with the lock already released, so it may call
  // the store again.
  completionHandler(cookiesForURL(*request->url()));
}

HTTPCookieAcceptPolicy HTTPCookieStorage::cookieAcceptPolicy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

void HTTPCookieStorage::setCookieAcceptPolicy(HTTPCookieAcceptPolicy policy) {
  std::lock_guard lock(mutex_);
  // Affects later sets only; stored cookies remain and are still returned, even under Never.
  policy_ = policy;
}

}  // namespace platform
