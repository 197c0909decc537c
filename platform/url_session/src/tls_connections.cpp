// TLS handshakes of a session's connections and their trust decisions.

#include "tls_connections.h"

#include <openssl/async.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <climits>

#include "session_core.h"

namespace platform::url_session_detail {

namespace {

using Disposition = URLSessionAuthChallengeDisposition;

long sslVersion(TLSProtocolVersion v) {
  switch (v) {
    case TLSProtocolVersion::TLSv1_0: return CURL_SSLVERSION_TLSv1_0;
    case TLSProtocolVersion::TLSv1_1: return CURL_SSLVERSION_TLSv1_1;
    case TLSProtocolVersion::TLSv1_2: return CURL_SSLVERSION_TLSv1_2;
    case TLSProtocolVersion::TLSv1_3: return CURL_SSLVERSION_TLSv1_3;
  }
  return CURL_SSLVERSION_TLSv1_2;
}

Bytes derOf(X509* cert) {
  unsigned char* out = nullptr;
  int n = i2d_X509(cert, &out);
  Bytes b;
  if (n > 0) b.assign(out, out + n);
  OPENSSL_free(out);
  return b;
}

// The leaf first, then the rest of what the server presented.
std::vector<Bytes> chainOf(X509* leaf, STACK_OF(X509)* presented) {
  std::vector<Bytes> chain;
  if (leaf) chain.push_back(derOf(leaf));
  for (int i = 0; presented && i < sk_X509_num(presented); ++i) {
    X509* c = sk_X509_value(presented, i);
    if (!leaf || X509_cmp(c, leaf) != 0) chain.push_back(derOf(c));
  }
  return chain;
}

// What an answer to the challenge decides. The standard check runs on the
// thread that answers, not on the I/O thread.
TrustOutcome outcomeOf(Disposition disposition, const std::shared_ptr<URLCredential>& credential,
                       const std::shared_ptr<ServerTrust>& trust) {
  if (disposition == Disposition::CancelAuthenticationChallenge) return TrustOutcome::Cancelled;
  if (disposition == Disposition::UseCredential && credential && credential->serverTrust() == trust) {
    return TrustOutcome::Accepted;  // the delegate accepted exactly this chain
  }
  ServerTrustEvaluation evaluation = trust->evaluate();
  bool trusted = evaluation.status == 0 &&
                 (evaluation.result == ServerTrustResult::Unspecified || evaluation.result == ServerTrustResult::Proceed);
  return trusted ? TrustOutcome::Accepted : TrustOutcome::Rejected;
}

// Raises the challenge of the connection t's handle is opening; the answer
// sets t.trustOutcome on the I/O thread. Without a delegate the standard
// check decides at once.
void askForTrust(Transfer& t, std::shared_ptr<ServerTrust> trust) {
  SessionCore& s = *t.session;
  if (!s.delegate()) {
    t.trustOutcome = outcomeOf(Disposition::PerformDefaultHandling, nullptr, trust);
    return;
  }
  t.trustOutcome = TrustOutcome::Pending;
  auto decided = s.answerHandler<TrustOutcome>("didReceiveChallenge", t, [](Transfer& t, TrustOutcome outcome) {
    if (t.trustOutcome == TrustOutcome::Pending) t.trustOutcome = outcome;
  });
  URLSessionDelegate::ChallengeHandler handler = [trust, decided](Disposition d, std::shared_ptr<URLCredential> c) {
    decided(outcomeOf(d, c, trust));
  };
  const URL& url = *t.hopRequest->url();
  auto space = std::make_shared<URLProtectionSpace>(url.host(), url.port().value_or(443), std::string("https"),
                                                    std::nullopt, kURLAuthenticationMethodServerTrust, false, trust);
  auto challenge = std::make_shared<URLAuthenticationChallenge>(space, nullptr, 0, nullptr, nullptr, nullptr);
  auto self = s.shared_from_this();
  s.emitFor(t, [self, session = t.core->publicSession, task = t.task, challenge, handler] {
    if (auto d = self->delegate()) {
      d->didReceiveChallenge(session, task, challenge, handler);
    } else {
      handler(Disposition::PerformDefaultHandling, nullptr);
    }
  });
}

// Inside the handshake, which runs as an OpenSSL job: the decision for this
// chain, the handshake suspended until it is in.
bool decide(Transfer& t, std::vector<Bytes> chain) {
  auto trust = std::make_shared<ServerTrust>(std::move(chain), t.hopRequest->url()->host(), t.session->trustAnchors());
  askForTrust(t, std::move(trust));
  while (t.trustOutcome == TrustOutcome::Pending) {
    if (!ASYNC_get_current_job()) {
      log::error("URLSession: the TLS handshake cannot be suspended for the trust decision; the connection is refused");
      t.trustOutcome = TrustOutcome::Rejected;
      break;
    }
    t.handshakeSuspended = true;
    ASYNC_pause_job();  // back in curl_multi_perform; a later turn resumes here
    t.handshakeSuspended = false;
  }
  t.lastActivity = std::chrono::steady_clock::now();
  if (t.trustOutcome != TrustOutcome::Accepted) return false;
  t.trustOutcome = TrustOutcome::None;  // a later connection of the transfer is judged afresh
  return true;
}

// A full handshake: the chain the server presents.
int onChain(X509_STORE_CTX* store, void* userdata) {
  Transfer& t = *static_cast<Transfer*>(userdata);
  bool accepted = decide(t, chainOf(X509_STORE_CTX_get0_cert(store), X509_STORE_CTX_get0_untrusted(store)));
  if (!accepted) X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return accepted ? 1 : 0;
}

// A resumed handshake presents no chain: when the server's Finished
// arrives, the session's stored chain is judged. A refusal leaves a failed
// verification on the connection, which curl (peer verification on) turns
// into a failed handshake before any request.
void onMessage(int writing, int, int contentType, const void* message, size_t length, SSL* ssl, void* userdata) {
  if (writing || contentType != SSL3_RT_HANDSHAKE || length == 0 ||
      *static_cast<const unsigned char*>(message) != SSL3_MT_FINISHED || !SSL_session_reused(ssl)) {
    return;
  }
  Transfer& t = *static_cast<Transfer*>(userdata);
  if (!decide(t, chainOf(SSL_get0_peer_certificate(ssl), SSL_get_peer_cert_chain(ssl)))) {
    SSL_set_verify_result(ssl, X509_V_ERR_APPLICATION_VERIFICATION);
  }
}

CURLcode onContext(CURL*, void* sslContext, void* userdata) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_mode(ctx, SSL_MODE_ASYNC);
  // A chain presented after the handshake would reach a transfer that may
  // be gone, and no decision is due then.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, &onChain, userdata);
  SSL_CTX_set_msg_callback(ctx, &onMessage);
  SSL_CTX_set_msg_callback_arg(ctx, userdata);
  return CURLE_OK;
}

SSL* sslOf(CURL* easy) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_OPENSSL) {
    return nullptr;
  }
  return static_cast<SSL*>(info->internals);
}

}  // namespace

void TLSConnections::configure(CURL* e, Transfer& t) {
  if (!share_) {
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  curl_easy_setopt(e, CURLOPT_SSLVERSION,
                   sslVersion(t.session->configuration().TLSMinimumSupportedProtocolVersion()) |
                       CURL_SSLVERSION_MAX_DEFAULT);
  // Our callbacks judge every chain (the delegate may accept one the
  // standard check refuses, for another host too); curl only acts on the
  // verdict they leave, also on a resumed connection.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_SHARE, share_);
  // A handshake waits for the trust answer as long as the delegate takes
  // (curl would end it after 300 s); a stalled server is caught by the
  // session's idle timeout, which runs while no answer is awaited.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &onContext);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
}

void TLSConnections::connectionReady(CURL* easy) {
  if (SSL* ssl = sslOf(easy)) {
    SSL_clear_mode(ssl, SSL_MODE_ASYNC);
    SSL_set_msg_callback(ssl, nullptr);
  }
}

void TLSConnections::settle(Transfer& t, CURLM* multi) {
  if (!t.handshakeSuspended) return;
  t.trustOutcome = TrustOutcome::Cancelled;
  // Each turn of curl's loop resumes the handshake; one is enough, a few
  // are allowed.
  for (int turn = 0; turn < 4 && t.handshakeSuspended; ++turn) {
    int running = 0;
    curl_multi_perform(multi, &running);
  }
}

void TLSConnections::release() {
  if (share_) curl_share_cleanup(share_);
  share_ = nullptr;
}

}  // namespace platform::url_session_detail
