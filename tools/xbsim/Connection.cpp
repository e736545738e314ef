#include "Connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Tls.h"

namespace ondrelxb::xbsim {

void Connection::Flush() {
  if (ssl != nullptr && handshaking) {
    if (!Handshake()) return;
  }
  wantWrite = false;
  while (outOff < out.size()) {
    if (ssl != nullptr) {
      std::size_t n = 0;
      ERR_clear_error();
      if (SSL_write_ex(ssl, out.data() + outOff, out.size() - outOff, &n) == 1) {
        outOff += n;
        continue;
      }
      const int error = SSL_get_error(ssl, 0);
      if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
        // On WANT_READ the flag stays false: the retry then comes from ReceiveTls, which flushes
        // again while bytes are unsent.
        wantWrite = error == SSL_ERROR_WANT_WRITE;
        return;
      }
      tlsFailed = true;
      dead = true;
      return;
    }
    const ssize_t n = ::send(fd, out.data() + outOff, out.size() - outOff, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      // A full socket buffer is no failure. If 300 of 1000 bytes went out, outOff is 300 and the
      // next Flush resumes there.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR) continue;
      dead = true;
      return;
    }
    outOff += static_cast<std::size_t>(n);
  }
  out.clear();
  outOff = 0;
  // Held-back bytes still have to go out, so the connection does not end before `delayed` is empty
  // too.
  if (closeWhenFlushed && delayed.empty()) dead = true;
}

void Connection::Write(const std::string& bytes) {
  if (dead) return;
  out += bytes;
  Flush();
}

void Connection::Queue(std::string bytes, bool closeAfter, int delayMs) {
  // Even an undelayed reply joins the line when others wait, or it would overtake them: ReleaseDue
  // looks at the front entry only.
  if (delayMs > 0 || !delayed.empty()) {
    delayed.push_back({Clock::now() + std::chrono::milliseconds(delayMs), std::move(bytes), closeAfter});
    return;
  }
  if (closeAfter) closeWhenFlushed = true;
  Write(bytes);
}

void Connection::QueueUntil(std::string bytes, bool closeAfter, Clock::time_point due) {
  if (!delayed.empty()) due = std::max(due, delayed.back().due);
  delayed.push_back({due, std::move(bytes), closeAfter});
  ReleaseDue(Clock::now());
}

void Connection::ReleaseDue(Clock::time_point now) {
  while (!dead && !delayed.empty() && delayed.front().due <= now) {
    Outgoing next = std::move(delayed.front());
    // The entry leaves the queue before Write, because Flush ends the connection only when
    // `delayed` is empty.
    delayed.pop_front();
    if (next.closeAfter) closeWhenFlushed = true;
    Write(next.bytes);
  }
}

bool Connection::Handshake() {
  // SSL_get_error also consults the thread's error queue, so a stale entry from another connection
  // would turn a mere wait into a fatal error.
  ERR_clear_error();
  const int r = SSL_do_handshake(ssl);
  if (r == 1) {
    handshaking = false;
    wantWrite = false;
    return true;
  }
  const int error = SSL_get_error(ssl, r);
  wantWrite = error == SSL_ERROR_WANT_WRITE;
  if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
    const std::string reason = TlsErrorText();
    tlsError = reason.empty() ? "the client closed the connection" : reason;
    tlsFailed = true;
    dead = true;
  }
  return false;
}

bool Connection::ReceiveTls() {
  if (handshaking && !Handshake()) return false;
  bool got = false;
  char buf[65536];
  for (;;) {
    std::size_t n = 0;
    ERR_clear_error();
    if (SSL_read_ex(ssl, buf, sizeof buf, &n) == 1) {
      in.append(buf, n);
      got = true;
      // Nothing buffered: the poll tells when more comes, without a receive that finds nothing.
      if (SSL_has_pending(ssl) != 1) break;
      continue;
    }
    const int error = SSL_get_error(ssl, 0);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
    if (error != SSL_ERROR_ZERO_RETURN) {
      tlsError = TlsErrorText();
      tlsFailed = true;
    }
    dead = true;
    break;
  }
  if (got) received = Clock::now();
  if (Unsent() > 0) Flush();  // a write that waited for the handshake
  return got;
}

bool Connection::Receive() {
  if (ssl != nullptr) return ReceiveTls();
  char buf[65536];
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0) {
    dead = true;
    return false;
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) dead = true;
    return false;
  }
  in.append(buf, static_cast<std::size_t>(n));
  received = Clock::now();
  return true;
}

void Connection::CompactInput() {
  if (inOff == in.size()) {
    in.clear();
    inOff = 0;
  } else if (inOff > 65536) {
    // Erasing moves the unread tail to the front, so it waits until over 64 KiB are consumed.
    // Views from Pending() do not survive it.
    in.erase(0, inOff);
    inOff = 0;
  }
}

void Connection::Close() {
  if (ssl != nullptr) {
    if (!tlsFailed && !handshaking && !resetOnClose) SSL_shutdown(ssl);
    ERR_clear_error();
    SSL_free(ssl);
    ssl = nullptr;
  }
  if (resetOnClose) {
    const linger abort{1, 0};  // the close sends a reset
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
    return;
  }
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  ::close(fd);
}

}  // namespace ondrelxb::xbsim
