#pragma once
// The TLS side of a session's connections (I/O thread only).
//
// Every new connection gets its server-trust decision before its first
// request goes out, also one that resumes an earlier TLS session: it is
// judged by the chain that session was established with. Handshakes run in
// OpenSSL's asynchronous mode, so one that waits for the delegate's answer
// is suspended inside its handshake (its job paused) while the I/O thread
// goes on driving the session's other transfers; the answer wakes the loop
// and the next turn resumes the handshake where it stopped.
//
// curl makes a TLS context per connection (libcurl 7.88 has no way to hand
// it one of ours); the session's part in it is kept to a few settings: the
// anchors are the session's (loaded once) and curl loads no CA store.

#include <curl/curl.h>

namespace platform::url_session_detail {

struct Transfer;

class TLSConnections {
 public:
  TLSConnections() = default;
  ~TLSConnections() { release(); }
  TLSConnections(const TLSConnections&) = delete;
  TLSConnections& operator=(const TLSConnections&) = delete;

  // Sets up the handle of an https hop of `t`.
  void configure(CURL* easy, Transfer& t);
  // The connection of `easy` is ready for its request: its handshake is
  // over, so it needs neither the asynchronous mode nor our hooks any more.
  static void connectionReady(CURL* easy);
  // Before `t`'s handle is removed: a handshake suspended in its trust wait
  // is refused and run to its end, so OpenSSL lets go of the suspended job.
  static void settle(Transfer& t, CURLM* multi);
  // Drops the cached TLS sessions, once no handle uses them (end of the
  // I/O thread, while the TLS library is still there).
  void release();

 private:
  CURLSH* share_ = nullptr;  // the TLS sessions the session's handles resume
};

}  // namespace platform::url_session_detail
