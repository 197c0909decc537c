#pragma once
// The certificate chain a TLS server presented, with the host name it must
// match and the anchors to check it against. Immutable; evaluate() may run on
// any thread, and evaluations may run concurrently.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

namespace platform {

// The outcome kinds of a trust evaluation; the numbers are the platform's.
enum class ServerTrustResult : unsigned {
  Invalid = 0,
  Proceed = 1,
  Deny = 3,
  Unspecified = 4,  // the chain checks out against the anchors
  RecoverableTrustFailure = 5,
  FatalTrustFailure = 6,
  OtherError = 7,
};

struct ServerTrustEvaluation {
  int status = 0;  // 0: the evaluation ran; otherwise it could not run
  ServerTrustResult result = ServerTrustResult::Invalid;
};

// The certificates a chain is checked against, loaded once: loading the
// system store takes tens of milliseconds, so a session loads it for its
// first TLS connection and every later evaluation shares it. Evaluations on
// any threads may share it. It remembers which chains checked out for which
// host, until the first certificate of the verified chain expires, so that
// the connections of a session to one server (each evaluated anew) pay for
// reading and checking the chain once.
class TrustAnchors {
 public:
  // anchorsPEM: certificates to trust in place of the system store, or
  // nullopt for the system store.
  explicit TrustAnchors(const std::optional<std::string>& anchorsPEM);
  ~TrustAnchors();
  TrustAnchors(const TrustAnchors&) = delete;
  TrustAnchors& operator=(const TrustAnchors&) = delete;

 private:
  friend class ServerTrust;
  struct Trusted;
  struct x509_store_st* store_ = nullptr;  // null when none could be loaded
  std::unique_ptr<Trusted> trusted_;
};

class ServerTrust : public Object {
 public:
  // chainDER: the leaf first. anchorsPEM: certificates to trust in place of
  // the system store, or nullopt for the system store.
  ServerTrust(std::vector<Bytes> chainDER, std::string host, const std::optional<std::string>& anchorsPEM);
  // The same with anchors loaded already (shared, e.g. by a session's connections).
  ServerTrust(std::vector<Bytes> chainDER, std::string host, std::shared_ptr<const TrustAnchors> anchors);

  [[nodiscard]] const std::vector<Bytes>& certificateChainDER() const { return chain_; }
  [[nodiscard]] const std::string& host() const { return host_; }

  // Standard check: a chain to a trusted anchor, in date, for the host name
  // (or IP address) of the connection. Unspecified when it passes,
  // RecoverableTrustFailure when it does not; status -1 when the chain
  // cannot be read.
  [[nodiscard]] ServerTrustEvaluation evaluate() const;
  // Why the last standard check fails, for logs: an array of dictionaries
  // {"type": "error", "value": <reason>}, plus the leaf's subject.
  [[nodiscard]] Value properties() const;

 private:
  struct Verdict {
    int status;
    bool trusted;
    std::string reason;
  };
  [[nodiscard]] Verdict verify() const;
  std::vector<Bytes> chain_;
  std::string host_;
  std::shared_ptr<const TrustAnchors> anchors_;
};

}  // namespace platform
