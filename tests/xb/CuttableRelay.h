#pragma once

// A relay on 127.0.0.1 in front of a server's port that takes one connection after the
// other and can cut the current one (a reset on both sides), as a broken link would.
// Every wait is bounded; the relay stops with its object.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/LoopbackSockets.h"

namespace xbtest {

class CuttableRelay {
 public:
  explicit CuttableRelay(int serverPort) : serverPort_(serverPort) {
    listener_ = ondrelxb::testing::ListenOnLoopback(4, port_, "relay");
    thread_ = std::thread([this] { Run(); });
  }
  ~CuttableRelay() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  CuttableRelay(const CuttableRelay&) = delete;
  CuttableRelay& operator=(const CuttableRelay&) = delete;

  int Port() const { return port_; }
  // Resets the connection under way; the next one is relayed again.
  void Cut() { cut_ = true; }
  int Connections() const { return connections_.load(); }

 private:
  static sockaddr_in Loopback(int port) { return ondrelxb::testing::LoopbackAddress(port); }

  static void Reset(int fd) { ondrelxb::testing::ResetAndClose(fd); }

  void Run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in to = Loopback(serverPort_);
      if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (server >= 0) ::close(server);
        ::close(client);
        continue;
      }
      connections_.fetch_add(1);
      cut_ = false;
      bool open = true;
      while (open && !stop_ && !cut_ && std::chrono::steady_clock::now() < deadline) {
        pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(both, 2, 20) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
          if (both[i].revents == 0) continue;
          char buf[65536];
          const ssize_t n = ::recv(both[i].fd, buf, sizeof buf, 0);
          open = n > 0 && ::send(both[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
        }
      }
      Reset(client);
      Reset(server);
    }
  }

  const int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace xbtest
