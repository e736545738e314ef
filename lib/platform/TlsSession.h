#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

using SSL_CTX = struct ssl_ctx_st;
using SSL = struct ssl_st;

namespace ondrelxb {

// TLS for the TCP client. Verification of the server's certificate and of its name or
// address is always on; there is deliberately no switch to turn it off.
struct TTlsSettings {
  bool enabled = false;
  std::string caFile;    // PEM; empty: the system's trust store
  std::string certFile;  // client certificate (chain), PEM; empty: none
  std::string keyFile;   // its private key, PEM; empty: taken from certFile
};

// A loaded client context: trust anchors and the client certificate. Loading raises
// SocketError naming the file and the reason.
class TTlsContext {
 public:
  explicit TTlsContext(const TTlsSettings& settings);
  ~TTlsContext();
  TTlsContext(const TTlsContext&) = delete;
  TTlsContext& operator=(const TTlsContext&) = delete;
  SSL_CTX* Native() const noexcept { return ctx_; }

 private:
  SSL_CTX* ctx_ = nullptr;
};

// One TLS connection over a connected non-blocking socket. Every SSL call runs under
// one lock, and nobody holds it while waiting in poll, so one thread may read while
// others write or shut down. The socket stays owned by the caller.
class TTlsSession {
 public:
  using Clock = std::chrono::steady_clock;

  TTlsSession(std::shared_ptr<const TTlsContext> context, int fd, const std::string& host);
  ~TTlsSession();
  TTlsSession(const TTlsSession&) = delete;
  TTlsSession& operator=(const TTlsSession&) = delete;

  // Runs the handshake until the deadline. SocketError with the reason ("certificate verify
  // failed: ...") on failure; TTlsTimeout when the deadline passed first.
  void Handshake(Clock::time_point deadline);

  // Frees the calling thread's TLS library state now instead of at the thread's exit, for a
  // detached thread whose caller may end the program as soon as it is woken.
  static void ReleaseThreadState();

  static constexpr long kTimedOut = -1;
  static constexpr long kFailed = -2;
  // Bytes read (> 0); 0 when the peer closed the connection; kTimedOut when nothing came
  // within timeoutMs (< 0: no limit, 0: no wait); kFailed with the reason in error.
  long Read(char* out, std::size_t size, int timeoutMs, std::string& error);
  // Writes every byte, blocking; SocketError with the reason on failure.
  // Until the deadline: WriteTimeoutError when the bytes are not all out by then.
  void Write(std::string_view data, Clock::time_point deadline = Clock::time_point::max());
  // Sends the closing alert once, without waiting for the peer's; does nothing after a failure.
  void SendCloseNotify() noexcept;

  // "TLSv1.3" and the like.
  std::string Version() const;

 private:
  // The reason of a failed SSL call: the verification result or OpenSSL's error text.
  std::string FailureText(int sslError, int sysError) const;
  // Under the lock, after a failed write: why the peer ended the connection, as its
  // alert told (a refused client certificate shows only so on TLS 1.3); "" when unknown.
  std::string PeerReasonLocked();

  std::shared_ptr<const TTlsContext> context_;
  int fd_;
  mutable std::mutex mutex_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;     // a fatal error: no close_notify any more
  bool closeSent_ = false;
  std::string readFailure_;  // the reason a read failed, for a write failing after it
  // What a read found behind the bytes it returned, for the next read: 0 (the peer's
  // closing alert) or kFailed; kNoEnd while nothing.
  static constexpr long kNoEnd = 1;
  long endPending_ = kNoEnd;
  // Records or an end are buffered already: the next read needs no wait. Set by whatever
  // may take records in (a read, the handshake, a peek, a write that reads); only the
  // reading thread waits on it.
  std::atomic<bool> readable_{false};
};

class TTlsTimeout : public std::exception {
 public:
  const char* what() const noexcept override { return "TLS handshake time-out"; }
};

}  // namespace ondrelxb
