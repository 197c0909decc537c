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

class ServerTrust : public Object {
 public:
  // chainDER: the leaf first. anchorsPEM: certificates to trust in place of
  // the system store, or nullopt for the system store.
  ServerTrust(std::vector<Bytes> chainDER, std::string host, std::optional<std::string> anchorsPEM);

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
  std::optional<std::string> anchors_;
};

}  // namespace platform
