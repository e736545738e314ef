#include "platform/TlsSession.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/Errors.h"

namespace ondrelxb {

namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a connection the
// peer has reset; a library must not change the process's signal handling, so this one
// sends with MSG_NOSIGNAL.
int FdOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

int BioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(FdOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
    return -1;
  }
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* out, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(FdOf(bio), out, static_cast<std::size_t>(size), 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
    return -1;
  }
  return static_cast<int>(n);
}

int BioPuts(BIO* bio, const char* text) { return BioWrite(bio, text, static_cast<int>(std::strlen(text))); }

long BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ondrelxb socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_puts(m, BioPuts);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

std::string ErrorQueueText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  if (ERR_SYSTEM_ERROR(code)) return std::strerror(ERR_GET_REASON(code));
  const char* reason = ERR_reason_error_string(code);
  if (reason != nullptr) return reason;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Waits for the socket; false when the time ran out.
bool WaitFor(int fd, short events, int timeoutMs) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    return r != 0;  // an error or hang-up shows at the next SSL call
  }
}

std::string StoppedReadingText(std::size_t sent, std::size_t size) {
  return "The server stopped reading: " + std::to_string(sent) + " of " + std::to_string(size) +
         " bytes written when the write time-out ran out";
}

int MillisecondsLeft(TTlsSession::Clock::time_point deadline) {
  if (deadline == TTlsSession::Clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TTlsSession::Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

}  // namespace

TTlsContext::TTlsContext(const TTlsSettings& settings) {
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) throw SocketError("Could not set up TLS: " + ErrorQueueText());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // One receive takes whatever records have arrived, rather than two per record (its
  // header, then its body); SSL_has_pending tells what is buffered.
  SSL_CTX_set_read_ahead(ctx_, 1);
  SSL_CTX_set_default_read_buffer_len(ctx_, kReadBuffer);
  // The frames carry their own lengths, so a cut-off stream shows without the closing alert.
  SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  const auto fail = [this](const std::string& what) {
    const std::string reason = ErrorQueueText();
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    throw SocketError(what + (reason.empty() ? std::string() : ": " + reason));
  };
  if (settings.caFile.empty()) {
    if (SSL_CTX_set_default_verify_paths(ctx_) != 1) fail("Could not load the system's trusted certificates");
  } else if (SSL_CTX_load_verify_locations(ctx_, settings.caFile.c_str(), nullptr) != 1) {
    fail("Could not load the TLS CA file '" + settings.caFile + "'");
  }
  // An encrypted key would otherwise make OpenSSL ask for its pass phrase on the terminal.
  SSL_CTX_set_default_passwd_cb(ctx_, [](char*, int, int, void*) { return 0; });
  if (!settings.certFile.empty()) {
    const std::string& keyFile = settings.keyFile.empty() ? settings.certFile : settings.keyFile;
    if (SSL_CTX_use_certificate_chain_file(ctx_, settings.certFile.c_str()) != 1) {
      fail("Could not load the TLS certificate file '" + settings.certFile + "'");
    }
    if (SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      fail("Could not load the TLS key file '" + keyFile + "'");
    }
    if (SSL_CTX_check_private_key(ctx_) != 1) fail("The TLS key file '" + keyFile + "' does not match the certificate");
  } else if (!settings.keyFile.empty()) {
    fail("A TLS key file needs a certificate file");
  }
}

TTlsContext::~TTlsContext() { SSL_CTX_free(ctx_); }

TTlsSession::TTlsSession(std::shared_ptr<const TTlsContext> context, int fd, const std::string& host)
    : context_(std::move(context)), fd_(fd) {
  ERR_clear_error();
  ssl_ = SSL_new(context_->Native());
  BIO* bio = ssl_ != nullptr ? BIO_new(SocketMethod()) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl_);
    throw SocketError("Could not set up TLS: " + ErrorQueueText());
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_connect_state(ssl_);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  // A host the check does not take would leave the name unchecked: refused instead.
  bool checked = false;
  if (IsAddressLiteral(host)) {
    checked = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    checked = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
    SSL_set_tlsext_host_name(ssl_, host.c_str());
  }
  if (!checked) {
    ERR_clear_error();
    SSL_free(ssl_);
    throw SocketError("Could not set up TLS: the host name cannot be verified");
  }
}

TTlsSession::~TTlsSession() { SSL_free(ssl_); }

std::string TTlsSession::FailureText(int sslError, int sysError) const {
  const long verify = SSL_get_verify_result(ssl_);
  if (verify != X509_V_OK) {
    ERR_clear_error();
    return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  }
  std::string text = ErrorQueueText();
  if (!text.empty()) return text;
  if (sslError == SSL_ERROR_SYSCALL && sysError != 0) return std::strerror(sysError);
  return "the peer closed the connection";
}

void TTlsSession::ReleaseThreadState() { OPENSSL_thread_stop(); }

void TTlsSession::Handshake(Clock::time_point deadline) {
  for (;;) {
    int error = 0;
    int sysError = 0;
    {
      std::lock_guard lock(mutex_);
      ERR_clear_error();
      errno = 0;
      const int r = SSL_do_handshake(ssl_);
      if (r == 1) {
        // Records that came in with the handshake's last flight wait in the read-ahead.
        readable_.store(SSL_has_pending(ssl_) == 1, std::memory_order_release);
        return;
      }
      error = SSL_get_error(ssl_, r);
      sysError = errno;
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        failed_ = true;
        throw SocketError(FailureText(error, sysError));
      }
    }
    const int left = MillisecondsLeft(deadline);
    if (left == 0 || !WaitFor(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left)) throw TTlsTimeout();
  }
}

long TTlsSession::Read(char* out, std::size_t size, int timeoutMs, std::string& error) {
  const auto deadline = timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (timeoutMs != 0) {
    // Nothing decrypted or buffered: wait for the socket first, which saves a receive
    // that would only say "not yet" on every idle wait.
    // Read without the lock: a write holding it would make the reader wait and be woken.
    if (!readable_.load(std::memory_order_acquire) && !WaitFor(fd_, POLLIN, timeoutMs)) return kTimedOut;
  }
  for (;;) {
    int sslError = 0;
    {
      std::lock_guard lock(mutex_);
      if (endPending_ != kNoEnd) {
        if (endPending_ == kFailed) {
          failed_ = true;
          error = readFailure_;
        }
        return endPending_;
      }
      ERR_clear_error();
      errno = 0;
      std::size_t got = 0;
      if (SSL_read_ex(ssl_, out, size, &got) == 1) {
        // A record a call: the others already received are taken under the same lock.
        std::size_t more = 0;
        while (got < size && SSL_has_pending(ssl_) == 1) {
          errno = 0;
          if (SSL_read_ex(ssl_, out + got, size - got, &more) == 1) {
            got += more;
            continue;
          }
          // The end or failure behind these bytes is told by the next read.
          const int later = SSL_get_error(ssl_, 0);
          if (later == SSL_ERROR_ZERO_RETURN) {
            endPending_ = 0;
          } else if (later != SSL_ERROR_WANT_READ && later != SSL_ERROR_WANT_WRITE) {
            endPending_ = kFailed;
            readFailure_ = FailureText(later, errno);
          }
          break;
        }
        ERR_clear_error();
        readable_.store(SSL_has_pending(ssl_) == 1 || endPending_ != kNoEnd, std::memory_order_release);
        return static_cast<long>(got);
      }
      readable_.store(false, std::memory_order_release);
      sslError = SSL_get_error(ssl_, 0);
      const int sysError = errno;
      if (sslError == SSL_ERROR_ZERO_RETURN) return 0;
      if (sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE) {
        failed_ = true;
        error = FailureText(sslError, sysError);
        readFailure_ = error;
        return kFailed;
      }
    }
    const int left = MillisecondsLeft(deadline);
    if (left == 0 || !WaitFor(fd_, sslError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left)) return kTimedOut;
  }
}

void TTlsSession::Write(std::string_view data, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    int sslError = 0;
    {
      std::lock_guard lock(mutex_);
      ERR_clear_error();
      errno = 0;
      std::size_t n = 0;
      if (SSL_write_ex(ssl_, data.data() + sent, data.size() - sent, &n) == 1) {
        sent += n;
        continue;
      }
      sslError = SSL_get_error(ssl_, 0);
      const int sysError = errno;
      if (sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE) {
        failed_ = true;
        std::string reason = FailureText(sslError, sysError);
        if (std::string told = PeerReasonLocked(); !told.empty()) reason = std::move(told);
        throw SocketError("Socket error on write: " + reason);
      }
    }
    // The reader may take the bytes a write waits for, so such a wait is short and retried;
    // a write that reads may take in records the reader would else miss.
    if (sslError == SSL_ERROR_WANT_READ) readable_.store(true, std::memory_order_release);
    const int left = MillisecondsLeft(deadline);
    if (left == 0) {
      failed_ = true;  // part of a record may be out: the session cannot go on
      throw WriteTimeoutError(StoppedReadingText(sent, data.size()));
    }
    WaitFor(fd_, sslError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
            sslError == SSL_ERROR_WANT_READ ? (left < 0 ? 10 : std::min(left, 10)) : left);
  }
}

std::string TTlsSession::PeerReasonLocked() {
  // The reader may have taken the alert already; else it waits in the socket ahead of
  // the close that failed this write. A peek leaves application data to the reader.
  if (!readFailure_.empty()) return readFailure_;
  ERR_clear_error();
  char byte = 0;
  std::size_t got = 0;
  readable_.store(true, std::memory_order_release);  // the peek may have taken in what the reader waits for
  if (SSL_peek_ex(ssl_, &byte, 1, &got) == 1) return {};
  const int sslError = SSL_get_error(ssl_, 0);
  std::string reason = sslError == SSL_ERROR_SSL ? ErrorQueueText() : std::string();
  ERR_clear_error();
  return reason;
}

void TTlsSession::SendCloseNotify() noexcept {
  std::lock_guard lock(mutex_);
  if (failed_ || closeSent_ || SSL_is_init_finished(ssl_) != 1) return;
  closeSent_ = true;
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

std::string TTlsSession::Version() const {
  std::lock_guard lock(mutex_);
  return SSL_get_version(ssl_);
}

}  // namespace ondrelxb
