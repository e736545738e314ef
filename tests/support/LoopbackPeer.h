#pragma once

// A scripted TCP peer on 127.0.0.1, port 0, for tests: it listens from construction
// on (so a client can connect at once), accepts one connection, and sends and reads
// bytes exactly as the test says. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ondrelxb::testing {

class LoopbackPeer {
 public:
  using ms = std::chrono::milliseconds;

  LoopbackPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0) {
      throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackPeer() {
    CloseConnection();
    ::close(listener_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::uint16_t Port() const { return port_; }

  // Accepts the next connection (closing the current one); false on time-out.
  bool Accept(ms timeout = ms(5000)) {
    CloseConnection();
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0;
  }

  void Send(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t r = ::send(conn_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (r < 0) throw std::runtime_error("peer send failed");
      sent += static_cast<std::size_t>(r);
    }
  }

  // Up to n bytes: fewer when the time-out passes or the client closes first.
  std::string Read(std::size_t n, ms timeout = ms(5000)) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      const ssize_t r = ::recv(conn_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) break;
      out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
  }

  // One frame as the client wrote it (length field included); "" on time-out.
  std::string ReadFrame(ms timeout = ms(5000)) {
    std::string head = Read(10, timeout);
    if (head.size() != 10) return {};
    const std::size_t total = std::stoul(head);
    return head + Read(total - 10, timeout);
  }

  // Everything that arrives until the line has been quiet for `quiet`.
  std::string ReadUntilQuiet(ms quiet) {
    std::string out;
    for (int i = 0; i < 10000; ++i) {
      std::string more = Read(65536, quiet);
      if (more.empty()) break;
      out += more;
    }
    return out;
  }

  // True when the client closed its side within the time-out (pending bytes are dropped).
  bool WaitForClientClose(ms timeout = ms(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      if (::recv(conn_, buf, sizeof buf, 0) <= 0) return true;
    }
  }

  // Ends the connection with a reset (RST) in place of an orderly close.
  void ResetConnection() {
    if (conn_ < 0) return;
    const linger abort{1, 0};
    ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    CloseConnection();
  }

  void CloseConnection() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
  }

 private:
  int listener_ = -1;
  int conn_ = -1;
  std::uint16_t port_ = 0;
};

// A frame body with its 10-digit length field in front.
inline std::string WithLengthField(std::string_view body) {
  std::string total = std::to_string(body.size() + 10);
  return std::string(10 - total.size(), '0') + total + std::string(body);
}

}  // namespace ondrelxb::testing
