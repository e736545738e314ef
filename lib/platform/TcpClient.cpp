#include "platform/TcpClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <thread>

#include "platform/Errors.h"
#include "platform/EventHost.h"

namespace ondrelxb {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
const char* const kClosedHere = "Disconnected.";
const char* const kClosedByPeer = "Connection Closed Gracefully.";

std::string ErrorText(int error) { return std::strerror(error); }

// Closing a socket with unread bytes (a TLS 1.3 server's session tickets that nobody
// reads) makes the kernel reset the connection and drop what it has not sent yet: the
// tail of the last writes and the closing alert. So the write side is ended, whatever
// comes is discarded, and the socket is closed once the peer has acknowledged every
// byte or ended its side, or the bound has passed. After Shutdown a read reports the
// end at once, which then says nothing about the peer.
constexpr int kCloseLingerMs = 500;

void DiscardUntilDelivered(int fd, bool readSideOpen) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseLingerMs);
  for (int stepMs = 1;; stepMs = std::min(stepMs * 2, 20)) {
    char sink[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
    }
    if (n == 0 && readSideOpen) return;  // the peer ended: nothing more can come
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;  // reset: nothing to save
    int unacknowledged = 0;
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // Arrivals wake the wait; acknowledgements have no event, so it is short.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, n == 0 ? 0 : 1, static_cast<int>(std::min<long long>(stepMs, left.count())));
  }
}

}  // namespace

TTcpClient::~TTcpClient() { Close(); }

std::vector<TSocketAddress> TTcpClient::SystemResolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) throw SocketError("Could not resolve host '" + host + "': " + ::gai_strerror(rc));
  std::vector<TSocketAddress> addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    TSocketAddress address;
    std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

namespace {

// Dials that outlived their caller's time-out finish alone. The program's exit waits a
// moment for them, so that none is cut off while it frees what it holds (its TLS state).
struct TDialsUnderWay {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};

TDialsUnderWay& DialsUnderWay() {
  static TDialsUnderWay* const dials = new TDialsUnderWay;  // never destroyed: a dial may end after exit began
  return *dials;
}

struct TDialCount {
  TDialCount() {
    std::lock_guard lock(DialsUnderWay().mutex);
    ++DialsUnderWay().count;
  }
  ~TDialCount() {
    {
      std::lock_guard lock(DialsUnderWay().mutex);
      --DialsUnderWay().count;
    }
    DialsUnderWay().ended.notify_all();
  }
  TDialCount(const TDialCount&) = delete;
  TDialCount& operator=(const TDialCount&) = delete;
};

struct TWaitForDialsAtExit {
  ~TWaitForDialsAtExit() {
    std::unique_lock lock(DialsUnderWay().mutex);
    DialsUnderWay().ended.wait_for(lock, std::chrono::seconds(2), [] { return DialsUnderWay().count == 0; });
  }
};

}  // namespace

namespace {

// One connect, shared by the waiting caller and the thread doing the work, so that a
// caller that gave up leaves the rest (and the socket, if one comes) to that thread.
struct ConnectAttempt {
  std::mutex mutex;
  std::atomic<bool> finished{false};
  bool abandoned = false;  // the caller is gone; a late socket is closed here
  const char* phase = "host lookup";  // what the caller names on a time-out
  bool resolving = true;
  int fd = -1;
  std::shared_ptr<TTlsSession> tls;
  std::string error;

  void Finish(int socket, std::string text, std::shared_ptr<TTlsSession> session = nullptr) {
    {
      std::lock_guard lock(mutex);
      if (abandoned) {
        session.reset();
        if (socket >= 0) ::close(socket);
      } else {
        fd = socket;
        tls = std::move(session);
        error = std::move(text);
      }
      finished.store(true);
    }
    TEventHost::WakeWaiters();
  }
};

// The socket, connected within the deadline; -1 with errno set otherwise.
int ConnectOne(const TSocketAddress& address, TEventHost::Clock::time_point deadline, bool keepNonBlocking) {
  const int fd = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return -1;
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      error = ETIMEDOUT;
      for (;;) {
        int waitMs = -1;
        if (deadline != TEventHost::Clock::time_point::max()) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TEventHost::Clock::now());
          if (left.count() <= 0) break;
          waitMs = static_cast<int>(std::min<long long>(left.count(), 60 * 60 * 1000));
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
          error = errno;
          break;
        }
        if (ready == 0) continue;  // re-checks the deadline
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        break;
      }
    }
  }
  if (error == 0 && !keepNonBlocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::string DurationText(int milliseconds) {
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  return std::to_string(milliseconds) + " ms";
}

}  // namespace

void TTcpClient::Connect() {
  Close();
  if (host_.empty()) throw SocketError("Host is not set");
  if (port_ == 0) throw SocketError("Port is not set");
  const std::string address = host_ + ":" + std::to_string(port_);
  if (port_ < 1 || port_ > 65535) throw SocketError("Could not connect to " + address + ": port outside 1..65535");

  const bool bounded = connectTimeoutMs_ > 0;
  const auto deadline = bounded ? TEventHost::Clock::now() + std::chrono::milliseconds(connectTimeoutMs_)
                                : TEventHost::Clock::time_point::max();
  auto attempt = std::make_shared<ConnectAttempt>();
  std::shared_ptr<const TTlsContext> tlsContext;
  if (tlsSettings_.enabled) {
    tlsContext = std::make_shared<const TTlsContext>(tlsSettings_);
    // Made after the TLS library's start: at exit it waits before that library cleans up.
    static TWaitForDialsAtExit waitAtExit;
  }
  // Neither a lookup nor a handshake can be abandoned halfway: on a time-out the thread
  // finishes alone and closes what it got.
  auto counted = std::make_shared<TDialCount>();
  std::thread([attempt, resolver = resolver_, host = host_, port = port_, address, deadline,
               timeoutMs = connectTimeoutMs_, tlsContext, counted = std::move(counted)]() mutable {
    // Counted until every capture is released: the last statement of the dial drops it.
    const std::shared_ptr<TDialCount> dial = std::exchange(counted, nullptr);
    std::vector<TSocketAddress> addresses;
    try {
      addresses = resolver ? resolver(host, port) : SystemResolve(host, port);
    } catch (const std::exception& e) {
      attempt->Finish(-1, e.what());
      return;
    }
    {
      std::lock_guard lock(attempt->mutex);
      attempt->resolving = false;
      attempt->phase = "no connection";
      if (attempt->abandoned) return;  // the caller gave up during the lookup: dial nobody
    }
    int lastError = ECONNREFUSED;
    for (const TSocketAddress& a : addresses) {
      const int fd = ConnectOne(a, deadline, tlsContext != nullptr);
      if (fd >= 0 && tlsContext) {
        {
          std::lock_guard lock(attempt->mutex);
          attempt->phase = "no TLS handshake";
        }
        // The handshake, verification included, ends before anything of the login is written.
        std::string failure;
        try {
          auto session = std::make_shared<TTlsSession>(tlsContext, fd, host);
          session->Handshake(deadline);
          tlsContext.reset();
          TTlsSession::ReleaseThreadState();
          attempt->Finish(fd, {}, std::move(session));
          return;
        } catch (const TTlsTimeout&) {
          failure = "no TLS handshake within the connect time-out of " + DurationText(timeoutMs);
        } catch (const std::exception& e) {
          failure = std::string("TLS handshake failed: ") + e.what();
        }
        ::close(fd);
        // Released before the caller wakes: it may return and end the program at once.
        tlsContext.reset();
        TTlsSession::ReleaseThreadState();
        attempt->Finish(-1, "Could not connect to " + address + ": " + failure);
        return;
      }
      if (fd >= 0) {
        attempt->Finish(fd, {});
        return;
      }
      lastError = errno;
      if (lastError == ETIMEDOUT && TEventHost::Clock::now() >= deadline) {
        // Our own deadline, seen here before the waiting caller saw it: the same words as there.
        attempt->Finish(-1, "Could not connect to " + address + ": no connection within the connect time-out of " +
                                DurationText(timeoutMs));
        return;
      }
    }
    attempt->Finish(-1, "Could not connect to " + address + ": " + ErrorText(lastError));
  }).detach();

  const auto finished = [&attempt] { return attempt->finished.load(); };
  try {
    TEventHost::PumpUntil(deadline, finished, TEventHost::TPumpScope::AllEvents);
  } catch (...) {
    std::lock_guard lock(attempt->mutex);
    attempt->abandoned = true;
    throw;
  }
  int fd = -1;
  {
    std::lock_guard lock(attempt->mutex);
    if (!attempt->finished.load()) {
      attempt->abandoned = true;
      throw SocketError("Could not connect to " + address + ": " +
                        attempt->phase + " within the connect time-out of " +
                        DurationText(connectTimeoutMs_));
    }
    if (attempt->fd < 0) throw SocketError(attempt->error);
    fd = attempt->fd;
    std::lock_guard tlsLock(tlsMutex_);
    tls_ = std::move(attempt->tls);
  }
  tlsReadFailure_.clear();

  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bufferPos_ = 0;
  bufferEnd_ = 0;
  receiveTimeoutMs_ = 0;
  peerClosed_.store(false);
  readError_.store(0);
  localClosed_.store(false);
  fd_.store(fd);
}

void TTcpClient::Close() noexcept {
  std::shared_ptr<TTlsSession> tls;
  {
    std::lock_guard lock(tlsMutex_);
    tls.swap(tls_);
  }
  // Under the lock: a Shutdown from another thread must not reach the number once it is free.
  std::lock_guard lock(fdMutex_);
  const int fd = fd_.exchange(-1);
  if (fd < 0) return;
  // Marked closed first: a read that fails once the alert is out is then our own doing.
  const bool wasOpen = !localClosed_.exchange(true);
  if (tls && wasOpen) tls->SendCloseNotify();
  if (tls) DiscardUntilDelivered(fd, wasOpen);
  ::close(fd);
}

void TTcpClient::Shutdown() noexcept {
  std::lock_guard lock(fdMutex_);
  const int fd = fd_.load();
  if (fd < 0) return;
  const bool wasOpen = !localClosed_.exchange(true);
  if (const auto tls = Tls(); tls && wasOpen) tls->SendCloseNotify();
  ::shutdown(fd, SHUT_RDWR);
}

std::shared_ptr<TTlsSession> TTcpClient::Tls() const {
  std::lock_guard lock(tlsMutex_);
  return tls_;
}

std::string TTcpClient::TlsVersion() const {
  const auto tls = Tls();
  return tls ? tls->Version() : std::string();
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
  if (const auto tls = Tls()) return WaitForTlsData(*tls, timeoutMs);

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
    // A reset is no graceful close: the reason names it.
    if (got < 0) readError_.store(errno);
    peerClosed_.store(true);
  }
}

void TTcpClient::WaitForTlsData(TTlsSession& tls, int timeoutMs) {
  MakeRoom();
  // One wait; the read takes every record received so far, and what comes later
  // the next wait finds without a receive that would only say "not yet".
  const long got =
      tls.Read(buffer_.get() + bufferEnd_, bufferCapacity_ - bufferEnd_, std::max(timeoutMs, 0), tlsReadFailure_);
  if (got == TTlsSession::kTimedOut) return;
  if (got <= 0) {
    peerClosed_.store(true);
    return;
  }
  bufferEnd_ += static_cast<std::size_t>(got);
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
  const auto tls = got < n ? Tls() : nullptr;
  while (got < n) {
    if (out.size() == got) out.resize(std::min(n, std::max(2 * got, got + kChunk)));
    const int fd = fd_.load();
    if (fd < 0 || localClosed_.load()) throw ClosedSocketError(kClosedHere);
    if (tls) {
      const long r = tls->Read(out.data() + got, out.size() - got, -1, tlsReadFailure_);
      if (r > 0) {
        got += static_cast<std::size_t>(r);
        continue;
      }
      if (localClosed_.load()) throw ClosedSocketError(kClosedHere);
      peerClosed_.store(true);
      if (r == TTlsSession::kFailed) throw SocketError("TLS error on read: " + tlsReadFailure_);
      throw ConnectionClosedError(kClosedByPeer);
    }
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
    if (!tlsReadFailure_.empty() && !localClosed_.load()) throw SocketError("TLS error on read: " + tlsReadFailure_);
    if (const int error = readError_.load(); error != 0 && !localClosed_.load()) {
      throw SocketError("Socket error on read: " + ErrorText(error));
    }
    throw ConnectionClosedError(kClosedByPeer);
  }
}

void TTcpClient::Write(std::string_view data, int ownLimitMs) {
  const int limitMs = ownLimitMs > 0 ? ownLimitMs : writeTimeoutMs_.load();
  const auto deadline = limitMs > 0 ? std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs)
                                    : std::chrono::steady_clock::time_point::max();
  if (const auto tls = Tls()) {
    if (fd_.load() < 0 || localClosed_.load()) throw ClosedSocketError(kClosedHere);
    tls->Write(data, deadline);
    return;
  }
  std::size_t sent = 0;
  while (sent < data.size()) {
    const int fd = fd_.load();
    if (fd < 0 || localClosed_.load()) throw ClosedSocketError(kClosedHere);
    // Never blocks in the call itself: a peer that stops reading costs at most the time-out.
    const ssize_t r = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) {
      sent += static_cast<std::size_t>(r);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        throw WriteTimeoutError("The server stopped reading: " + std::to_string(sent) + " of " +
                                std::to_string(data.size()) + " bytes written within " + std::to_string(limitMs) +
                                " msec");
      }
      int waitMs = -1;
      if (deadline != std::chrono::steady_clock::time_point::max()) {
        waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
      }
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, waitMs);  // an error or hang-up shows at the next send
    } else if (errno != EINTR) {
      throw SocketError("Socket error on write: " + ErrorText(errno));
    }
  }
}

}  // namespace ondrelxb
