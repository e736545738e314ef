#pragma once

// A relay on 127.0.0.1 between one client and a server's port that tells when the
// client has sent a request of a given method: a test can then act while that request
// waits for its reply. Every wait is bounded; the relay stops with its object.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/LoopbackSockets.h"

namespace xbtest {

class WatchedRelay {
 public:
  WatchedRelay(int serverPort, const std::string& method)
      : serverPort_(serverPort), field_(std::string(1, '\0') + method + std::string(1, '\0')) {
    listener_ = ondrelxb::testing::ListenOnLoopback(1, port_, "relay");
    thread_ = std::thread([this] { Run(); });
  }
  ~WatchedRelay() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  WatchedRelay(const WatchedRelay&) = delete;
  WatchedRelay& operator=(const WatchedRelay&) = delete;

  int Port() const { return port_; }

  // True once a request of the method has passed towards the server.
  bool WaitForRequest(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [this] { return seen_; });
  }

 private:
  static sockaddr_in Loopback(int port) { return ondrelxb::testing::LoopbackAddress(port); }

  void Run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int client = -1;
    while (client < 0 && !stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) == 1) client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    const int server = client >= 0 ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    const sockaddr_in to = Loopback(serverPort_);
    if (server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
      std::string sent;  // what the client sent so far: a field may span two reads
      bool open = true;
      while (open && !stop_ && std::chrono::steady_clock::now() < deadline) {
        pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(both, 2, 20) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
          if (both[i].revents == 0) continue;
          char buf[65536];
          const ssize_t n = ::recv(both[i].fd, buf, sizeof buf, 0);
          open = n > 0 && ::send(both[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
          if (open && i == 0) Watch(sent, std::string(buf, static_cast<std::size_t>(n)));
        }
      }
    }
    for (int fd : {client, server}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Marks the request seen once its frame has gone on to the server.
  void Watch(std::string& sent, const std::string& more) {
    sent += more;
    if (sent.find(field_) == std::string::npos) return;
    std::lock_guard lock(mutex_);
    seen_ = true;
    cv_.notify_all();
  }

  const int serverPort_;
  const std::string field_;  // the method as the frame's field: NUL on both sides
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool seen_ = false;
  std::thread thread_;
};

}  // namespace xbtest
