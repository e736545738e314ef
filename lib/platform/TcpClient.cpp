#include "platform/TcpClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Errors.h"

namespace ondrelxb {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
const char* const kClosedHere = "Disconnected.";
const char* const kClosedByPeer = "Connection Closed Gracefully.";

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace

TTcpClient::~TTcpClient() { Close(); }

void TTcpClient::Connect() {
  Close();
  if (host_.empty()) throw SocketError("Host is not set");
  if (port_ == 0) throw SocketError("Port is not set");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port_);
  const int rc = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    throw SocketError("Could not resolve host '" + host_ + "': " + ::gai_strerror(rc));
  }

  int lastError = ECONNREFUSED;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int rcConnect = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rcConnect != 0 && errno == EINTR) {
      // The connect goes on in the background; wait for its outcome.
      pollfd p{fd, POLLOUT, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      int soError = 0;
      socklen_t len = sizeof soError;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
      rcConnect = soError == 0 ? 0 : -1;
      errno = soError;
    }
    if (rcConnect != 0) {
      lastError = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    throw SocketError("Could not connect to " + host_ + ":" + service + ": " + ErrorText(lastError));
  }

  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bufferPos_ = 0;
  bufferEnd_ = 0;
  receiveTimeoutMs_ = 0;
  peerClosed_.store(false);
  localClosed_.store(false);
  fd_.store(fd);
}

void TTcpClient::Close() noexcept {
  const int fd = fd_.exchange(-1);
  if (fd < 0) return;
  localClosed_.store(true);
  ::close(fd);
}

void TTcpClient::Shutdown() noexcept {
  const int fd = fd_.load();
  if (fd < 0) return;
  localClosed_.store(true);
  ::shutdown(fd, SHUT_RDWR);
}

bool TTcpClient::IsOpen() const noexcept {
  const int fd = fd_.load();
  if (fd < 0 || peerClosed_.load() || localClosed_.load()) return false;
  pollfd p{fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
  return true;
}

void TTcpClient::WaitForData(int timeoutMs) {
  const int fd = fd_.load();
  if (fd < 0 || peerClosed_.load() || localClosed_.load()) return;

  // A receive that waits itself (with the socket's receive time-out) rather than a
  // poll followed by a receive: one system call per arrival instead of two.
  int flags = MSG_DONTWAIT;
  if (timeoutMs > 0) {
    flags = 0;
    if (receiveTimeoutMs_ != timeoutMs) {
      timeval tv{timeoutMs / 1000, static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
      if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) {
        receiveTimeoutMs_ = timeoutMs;
      } else {
        flags = MSG_DONTWAIT;  // cannot bound the wait: do not wait at all
      }
    }
  }

  MakeRoom();
  const ssize_t got = ::recv(fd, buffer_.get() + bufferEnd_, bufferCapacity_ - bufferEnd_, flags);
  if (got > 0) bufferEnd_ += static_cast<std::size_t>(got);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    peerClosed_.store(true);
  }
}

void TTcpClient::MakeRoom() {
  // The unread rest moves to the front; the room behind it is at least one chunk.
  const std::size_t unread = bufferEnd_ - bufferPos_;
  if (bufferPos_ > 0) {
    if (unread > 0) std::memmove(buffer_.get(), buffer_.get() + bufferPos_, unread);
    bufferPos_ = 0;
    bufferEnd_ = unread;
  }
  if (bufferCapacity_ - bufferEnd_ >= kChunk) return;
  const std::size_t capacity = std::max(bufferEnd_ + kChunk, 2 * bufferCapacity_);
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (unread > 0) std::memcpy(grown.get(), buffer_.get(), unread);
  buffer_ = std::move(grown);
  bufferCapacity_ = capacity;
}

std::string TTcpClient::ReadExact(std::ptrdiff_t n) {
  std::string out;
  if (n > 0) ReadExactInto(out, static_cast<std::size_t>(n));
  return out;
}

void TTcpClient::ReadExactInto(std::string& out, std::size_t n) {
  // n usually comes from the peer: room grows with the bytes that arrive, so a
  // length field alone never makes us allocate and touch the whole size.
  const std::size_t fromBuffer = std::min(n, InputBufferSize());
  out.assign(buffer_.get() + bufferPos_, fromBuffer);
  bufferPos_ += fromBuffer;
  std::size_t got = fromBuffer;
  while (got < n) {
    if (out.size() == got) out.resize(std::min(n, std::max(2 * got, got + kChunk)));
    const int fd = fd_.load();
    if (fd < 0 || localClosed_.load()) throw ClosedSocketError(kClosedHere);
    const ssize_t r = ::recv(fd, out.data() + got, out.size() - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;  // the receive time-out of WaitForData only bounds each single receive
    } else {
      RaiseReadFailure(r, errno);
    }
  }
}

void TTcpClient::RaiseReadFailure(long result, int error) {
  if (localClosed_.load()) throw ClosedSocketError(kClosedHere);
  peerClosed_.store(true);
  if (result == 0) throw ConnectionClosedError(kClosedByPeer);
  throw SocketError("Socket error on read: " + ErrorText(error));
}

void TTcpClient::CheckForDisconnect() {
  if (!InputBufferIsEmpty()) return;
  if (fd_.load() < 0 || peerClosed_.load() || localClosed_.load()) {
    throw ConnectionClosedError(kClosedByPeer);
  }
}

void TTcpClient::Write(std::string_view data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const int fd = fd_.load();
    if (fd < 0 || localClosed_.load()) throw ClosedSocketError(kClosedHere);
    const ssize_t r = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (r >= 0) {
      sent += static_cast<std::size_t>(r);
    } else if (errno != EINTR) {
      throw SocketError("Socket error on write: " + ErrorText(errno));
    }
  }
}

}  // namespace ondrelxb
