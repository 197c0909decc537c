#pragma once
// An in-memory cookie jar: replaces every operation of the platform's cookie
// storage, so a URL session whose configuration names the jar keeps the
// cookies servers set here and nowhere else (no disk, no sharing with the
// process-wide platform storage, gone when the process ends).
//
// Cookies are kept in one list in order of last storing; a cookie is
// identified by its name, domain and path (exact, case-sensitive). Expired
// cookies are purged by every lookup and every store of a list. Every
// operation is safe from any thread: one lock per jar guards the list and the
// policy, and no callback runs under it.

#include <memory>
#include <optional>

#include "platform/dispatch/RecursiveLock.h"
#include "platform/url_session/HTTPCookieStorage.h"

class PKFSessionCookieStorage : public platform::HTTPCookieStorage {
 public:
  PKFSessionCookieStorage();
  [[nodiscard]] static std::shared_ptr<PKFSessionCookieStorage> create();

  // A copy of the list; expired cookies are not purged.
  [[nodiscard]] platform::HTTPCookieList cookies() const override;
  // Nothing for no cookie or under policy Never. An invalid cookie (empty
  // name, domain or path) is logged and ignored; an expired one only removes
  // its stored namesake.
  void setCookie(const platform::HTTPCookieRef& cookie) override;
  // Purges expired cookies, then sets each cookie in list order.
  void setCookies(const platform::HTTPCookieList& cookies) override;
  // Decides by the policy: Never stores nothing; OnlyFromMainDocumentDomain
  // stores only when the main document URL has a host that the response URL's
  // host ends with; otherwise stores.
  void setCookies(const platform::HTTPCookieList& cookies, const std::optional<platform::URL>& url,
                  const std::optional<platform::URL>& mainDocumentURL) override;
  void deleteCookie(const platform::HTTPCookieRef& cookie) override;
  void removeAllCookies() override;
  // The matching cookies in list order; nullopt (not an empty list) for none.
  // A cookie whose domain starts with "." goes to that domain and its
  // subdomains, one without (host-only) to that host alone; paths match as
  // RFC 6265 §5.1.4 says ("/a" goes to "/a" and "/a/b", not "/ab"). Loopback
  // names receive the cookies of any loopback name.
  [[nodiscard]] std::optional<platform::HTTPCookieList> cookiesForURL(const platform::URL& url) const override;
  // The cookies of a response of `task` (its current request's URL, no main
  // document URL).
  void storeCookies(const platform::HTTPCookieList& cookies,
                    const std::shared_ptr<platform::URLSessionTask>& task) override;
  // Runs the handler at once, on the calling thread and outside the lock,
  // with the cookies for the task's current request URL.
  void getCookiesForTask(const std::shared_ptr<platform::URLSessionTask>& task,
                         CookiesHandler completionHandler) override;
  [[nodiscard]] platform::HTTPCookieAcceptPolicy cookieAcceptPolicy() const override;
  void setCookieAcceptPolicy(platform::HTTPCookieAcceptPolicy policy) override;

  // True when the cookie's expiry date (or a date under its "Expires"
  // property) lies strictly before now.
  [[nodiscard]] static bool hasCookieExpired(const platform::HTTPCookie& cookie);

 private:
  void internalSetCookie(const platform::HTTPCookieRef& cookie) PK_REQUIRES(lock_);
  [[nodiscard]] platform::HTTPCookieRef cookieMatchingCookie(const platform::HTTPCookie& cookie) const
      PK_REQUIRES(lock_);
  void removeExpiredCookies() const PK_REQUIRES(lock_);

  mutable platform::RecursiveLock lock_;
  mutable platform::HTTPCookieList cookies_ PK_GUARDED_BY(lock_);  // lookups purge expired cookies
  platform::HTTPCookieAcceptPolicy policy_ PK_GUARDED_BY(lock_) = platform::HTTPCookieAcceptPolicy::Always;
};

// The localhost test shared with the fetcher's insecure-scheme check: a name
// is local when it is "localhost" in any letter case, or exactly "::1" or
// "127.0.0.1".
[[nodiscard]] bool PKFIsLocalhost(const std::string* host);
