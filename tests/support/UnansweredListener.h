#pragma once

// A loopback address whose TCP handshake never completes: a listener with a backlog
// of 0 whose one queue place is taken by a connection nobody accepts. Linux drops
// further SYNs while the accept queue is full, so a connect there waits (retrying)
// until its own time-out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace ondrelxb::testing {

class UnansweredListener {
 public:
  UnansweredListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      Release();
      throw std::runtime_error("unanswered listener: bind/listen failed");
    }
    port_ = ntohs(addr.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      Release();
      throw std::runtime_error("unanswered listener: filler connect failed");
    }
    // Readable once the filler sits in the accept queue: from then on the queue is full.
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) {
      Release();
      throw std::runtime_error("unanswered listener: queue did not fill");
    }
  }
  ~UnansweredListener() { Release(); }
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;

  std::uint16_t Port() const { return port_; }
  // The listening socket: accepting the filler from it lets the next dial in.
  int ListeningSocket() const { return listener_; }

 private:
  void Release() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
    filler_ = listener_ = -1;
  }

  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace ondrelxb::testing
