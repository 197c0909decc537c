#pragma once
// Cookie storage. The URL-loading layer calls exactly two operations on the
// storage of a session's configuration: storeCookies(cookies, task) with the
// cookies of each response (the task's currentRequest() is that hop's
// request), and getCookiesForTask(task, completionHandler) before each hop
// (currentRequest() is the hop's request); the layer waits for the
// completion, which may run at once on the calling thread or later on any
// thread, exactly once. Both are called on the session's I/O thread, never
// under a lock of the layer.
//
// This base class is itself a working, process-local store (RFC 6265 §5.4
// matching); subclasses such as the fetcher's in-memory jar override the
// operations. Every operation is thread-safe.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/url.h"
#include "platform/url_session/Forward.h"
#include "platform/url_session/HTTPCookie.h"

namespace platform {

// The platform's accept policies; other values are kept as given.
enum class HTTPCookieAcceptPolicy : unsigned { Always = 0, Never = 1, OnlyFromMainDocumentDomain = 2 };

class HTTPCookieStorage : public Object, public std::enable_shared_from_this<HTTPCookieStorage> {
 public:
  using CookiesHandler = std::function<void(std::optional<HTTPCookieList>)>;

  HTTPCookieStorage() = default;
  ~HTTPCookieStorage() override = default;
  HTTPCookieStorage(const HTTPCookieStorage&) = delete;
  HTTPCookieStorage& operator=(const HTTPCookieStorage&) = delete;

  // The process-wide storage, made on first use and never released.
  [[nodiscard]] static std::shared_ptr<HTTPCookieStorage> sharedHTTPCookieStorage();

  [[nodiscard]] virtual HTTPCookieList cookies() const;
  // A cookie of the same name, domain (host-only or not) and path is
  // replaced in its place, so it keeps its creation order (RFC 6265 §5.3
  // step 11); an expired one only removes it.
  virtual void setCookie(const HTTPCookieRef& cookie);
  virtual void setCookies(const HTTPCookieList& cookies);
  virtual void setCookies(const HTTPCookieList& cookies, const std::optional<URL>& url,
                          const std::optional<URL>& mainDocumentURL);
  virtual void deleteCookie(const HTTPCookieRef& cookie);
  virtual void removeAllCookies();
  // nullopt when no cookie matches.
  [[nodiscard]] virtual std::optional<HTTPCookieList> cookiesForURL(const URL& url) const;

  // The two operations the layer calls (see above). Defaults: setCookies
  // with the task's current request URL and main-document URL; cookiesForURL
  // of the task's current request URL, answered at once.
  virtual void storeCookies(const HTTPCookieList& cookies, const std::shared_ptr<URLSessionTask>& task);
  virtual void getCookiesForTask(const std::shared_ptr<URLSessionTask>& task, CookiesHandler completionHandler);

  [[nodiscard]] virtual HTTPCookieAcceptPolicy cookieAcceptPolicy() const;
  virtual void setCookieAcceptPolicy(HTTPCookieAcceptPolicy policy);

 private:
  mutable std::mutex mutex_;
  HTTPCookieList cookies_;
  HTTPCookieAcceptPolicy policy_ = HTTPCookieAcceptPolicy::Always;
};

}  // namespace platform
