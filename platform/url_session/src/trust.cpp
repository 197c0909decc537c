// Server trust, credentials, protection spaces and challenges.

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <mutex>
#include <unordered_map>

#include "platform/url_session/ServerTrust.h"
#include "platform/url_session/URLAuthenticationChallenge.h"
#include "platform/url_session/URLCredential.h"
#include "platform/url_session/URLProtectionSpace.h"

namespace platform {

// Chains that checked out, by host and chain, with the moment the first
// certificate of their verified chain expires.
struct TrustAnchors::Trusted {
  // Bounds the memory used, since each key holds a whole certificate chain.
  static constexpr std::size_t kMostRemembered = 256;
  std::mutex mutex;
  std::unordered_map<std::string, std::time_t> until;

  // The length before each certificate keeps the boundaries unambiguous: host "a.b" with one
  // 3-byte certificate gives "a.b", a newline, "3:" and the 3 bytes. Any change of host,
  // certificate or order makes a different key.
  static std::string key(const std::string& host, const std::vector<Bytes>& chain) {
    std::string k = host;
    for (const Bytes& der : chain) {
      k += '\n' + std::to_string(der.size()) + ':';
      k.append(der.begin(), der.end());
    }
    return k;
  }
  // An entry counts only strictly before its expiry second. A stale one stays in the map until it
  // is overwritten or the map is emptied, but no longer matches.
  bool contains(const std::string& k) {
    std::lock_guard lock(mutex);
    auto it = until.find(k);
    return it != until.end() && std::time(nullptr) < it->second;
  }
  void add(std::string k, std::time_t expiry) {
    std::lock_guard lock(mutex);
    // With 256 entries present, the next add empties the map and leaves just its own entry. The
    // dropped chains merely go through a full verification again.
    if (until.size() >= kMostRemembered) until.clear();
    until[std::move(k)] = expiry;
  }
};

namespace {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr fromDER(const Bytes& der) {
  // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local copy.
  // Unreadable data gives a null result.
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// When the first certificate of a verified chain expires.
std::time_t firstExpiry(STACK_OF(X509)* chain) {
  // Expiries of 300, 100 and 200 give 100. A null or empty chain, or a date that cannot be read,
  // gives 0, which lies in the past, so such a chain is never answered from memory.
  std::time_t first = 0;
  for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
    std::tm tm{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(sk_X509_value(chain, i)), &tm) != 1) return 0;
    // The parsed time is in UTC, so timegm is used; mktime would shift it by the local time zone.
    std::time_t expiry = timegm(&tm);
    if (i == 0 || expiry < first) first = expiry;
  }
  return first;
}

bool isIPAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Loads the anchors: the given PEM certificates, else the system store.
bool loadAnchors(X509_STORE* store, const std::optional<std::string>& pem) {
  if (!pem) return X509_STORE_set_default_paths(store) == 1;
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return false;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The store takes its own reference to the certificate, so the one read here is released
    // either way.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // the loop ends on a "no start line" error
  BIO_free(bio);
  return added > 0;
}

}  // namespace

// If no anchors can be loaded the store becomes null, and verify() then answers "trust store
// unavailable" instead of checking against an empty store.
TrustAnchors::TrustAnchors(const std::optional<std::string>& anchorsPEM)
    : store_(X509_STORE_new()), trusted_(std::make_unique<Trusted>()) {
  if (store_ && !loadAnchors(store_, anchorsPEM)) {
    X509_STORE_free(store_);
    store_ = nullptr;
  }
  ERR_clear_error();
}

TrustAnchors::~TrustAnchors() { X509_STORE_free(store_); }

// Builds anchors for this object alone. Objects given the same TrustAnchors through the other
// constructor also share its remembered chains.
ServerTrust::ServerTrust(std::vector<Bytes> chainDER, std::string host, const std::optional<std::string>& anchorsPEM)
    : ServerTrust(std::move(chainDER), std::move(host), std::make_shared<const TrustAnchors>(anchorsPEM)) {}

ServerTrust::ServerTrust(std::vector<Bytes> chainDER, std::string host, std::shared_ptr<const TrustAnchors> anchors)
    : chain_(std::move(chainDER)), host_(std::move(host)), anchors_(std::move(anchors)) {}

// A status of -1 means the check could not be carried out; status 0 with trusted false means it
// ran and rejected the chain, with the reason given. Only successes are remembered, so a rejected
// chain is checked afresh each time.
ServerTrust::Verdict ServerTrust::verify() const {
  if (chain_.empty()) return {-1, false, "no certificate"};
  std::string remembered = anchors_ ? TrustAnchors::Trusted::key(host_, chain_) : std::string();
  if (anchors_ && anchors_->trusted_->contains(remembered)) return {0, true, {}};
  X509Ptr leaf = fromDER(chain_.front());
  if (!leaf) return {-1, false, "unreadable certificate"};
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  // Owns the intermediates, because the stack holds bare pointers and sk_X509_free releases the
  // stack alone. It must outlive the verification. Intermediates that cannot be parsed are left
  // out, and the chain is then judged without them.
  std::vector<X509Ptr> keep;
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    if (X509Ptr c = fromDER(chain_[i])) {
      sk_X509_push(untrusted, c.get());
      keep.push_back(std::move(c));
    }
  }
  X509_STORE* store = anchors_ ? anchors_->store_ : nullptr;
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  Verdict verdict{0, false, {}};
  if (!store || !ctx || X509_STORE_CTX_init(ctx, store, leaf.get(), untrusted) != 1) {
    verdict = {-1, false, "trust store unavailable"};
  } else {
    // Applies OpenSSL's server profile, so a certificate not meant for server use is rejected.
    X509_STORE_CTX_set_default(ctx, "ssl_server");
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    // Addresses are matched against a certificate's IP entries and names against its DNS names, so
    // the two need different calls.
    if (isIPAddress(host_)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str());
    } else {
      // Refuses wildcards that cover part of a label, such as "w*.example.com"; "*.example.com"
      // still matches.
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, host_.c_str(), host_.size());
    }
    if (X509_verify_cert(ctx) == 1) {
      verdict.trusted = true;
      STACK_OF(X509)* verified = X509_STORE_CTX_get0_chain(ctx);
      // The verified chain is borrowed from the context, so its expiry is read before the context
      // is freed. It may include an anchor the server did not send, whose expiry counts too.
      anchors_->trusted_->add(std::move(remembered), firstExpiry(verified));
    } else {
      verdict.reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    }
  }
  // OpenSSL's error queue belongs to the thread, and leftovers could be mistaken for the failure
  // of a later call.
  ERR_clear_error();
  X509_STORE_CTX_free(ctx);
  sk_X509_free(untrusted);
  return verdict;
}

ServerTrustEvaluation ServerTrust::evaluate() const {
  Verdict v = verify();
  if (v.status != 0) return {v.status, ServerTrustResult::Invalid};
  // A rejected chain is reported as recoverable, unlike one that could not be checked at all.
  return {0, v.trusted ? ServerTrustResult::Unspecified : ServerTrustResult::RecoverableTrustFailure};
}

// Lists the leaf's subject as a title, if the leaf can be read, then an error entry if
// verification fails. A trusted chain therefore has a title and no error.
Value ServerTrust::properties() const {
  Value list = Value::array();
  if (!chain_.empty()) {
    if (X509Ptr leaf = fromDER(chain_.front())) {
      // A longer subject is cut to fit the buffer, terminator included.
      char subject[512];
      X509_NAME_oneline(X509_get_subject_name(leaf.get()), subject, sizeof subject);
      Value entry = Value::dictionary();
      entry.set("type", "title");
      entry.set("value", std::string(subject));
      list.append(entry);
    }
  }
  Verdict v = verify();
  if (!v.trusted) {
    Value entry = Value::dictionary();
    entry.set("type", "error");
    entry.set("value", v.reason);
    list.append(entry);
  }
  return list;
}

std::shared_ptr<URLCredential> URLCredential::credentialForTrust(std::shared_ptr<ServerTrust> trust) {
  std::shared_ptr<URLCredential> c(new URLCredential());
  c->trust_ = std::move(trust);
  // A trust credential is always kept for the session; the user and password variant lets the
  // caller choose.
  c->persistence_ = URLCredentialPersistence::ForSession;
  return c;
}

std::shared_ptr<URLCredential> URLCredential::credentialWithUser(std::string user, std::string password,
                                                                 URLCredentialPersistence persistence) {
  std::shared_ptr<URLCredential> c(new URLCredential());
  c->user_ = std::move(user);
  c->password_ = std::move(password);
  c->persistence_ = persistence;
  return c;
}

URLProtectionSpace::URLProtectionSpace(std::string host, int port, std::optional<std::string> protocol,
                                       std::optional<std::string> realm, std::string authenticationMethod,
                                       bool isProxy, std::shared_ptr<ServerTrust> serverTrust)
    : host_(std::move(host)),
      port_(port),
      protocol_(std::move(protocol)),
      realm_(std::move(realm)),
      method_(std::move(authenticationMethod)),
      proxy_(isProxy),
      trust_(std::move(serverTrust)) {}

bool URLProtectionSpace::receivesCredentialSecurely() const {
  // The protocol must be exactly "https" in lower case. With no protocol, only the server trust
  // method gives true.
  return method_ == kURLAuthenticationMethodServerTrust || (protocol_ && *protocol_ == "https");
}

URLAuthenticationChallenge::URLAuthenticationChallenge(std::shared_ptr<URLProtectionSpace> protectionSpace,
                                                       std::shared_ptr<URLCredential> proposedCredential,
                                                       std::int64_t previousFailureCount,
                                                       std::shared_ptr<URLResponse> failureResponse, ErrorRef error,
                                                       ObjectRef sender)
    : space_(std::move(protectionSpace)),
      proposed_(std::move(proposedCredential)),
      failures_(previousFailureCount),
      failureResponse_(std::move(failureResponse)),
      error_(std::move(error)),
      sender_(std::move(sender)) {}

}  // namespace platform
