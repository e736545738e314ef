#pragma once

// A relay for the bench programs: on 127.0.0.1 in front of a server's port, it can cut
// the link for a while and show the frames it carries. Every wait is bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "../BenchStats.h"

namespace benchrelay {

using benchstats::Clock;
using ms = std::chrono::milliseconds;
using namespace std::chrono_literals;

// Waits for pred under the lock, at most bound; the bench fails when it does not hold.
template <class Pred>
void Await(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Clock::duration bound, Pred pred,
           const std::string& what) {
  if (!cv.wait_for(lock, bound, pred)) throw std::runtime_error("gave up waiting for " + what);
}

// A relay on 127.0.0.1 in front of a server's port, one connection at a time (a new one
// replaces the last). With an observer it forwards whole frames and shows each one's
// type, request id, method and first content. Cut() resets the connection and refuses
// new ones for a while, as an unreachable server would.
class Relay {
 public:
  struct Seen {
    bool toClient;
    char type;
    std::string_view requestId, method, content;
  };
  using Observer = std::function<void(const Seen&)>;

  explicit Relay(int serverPort, Observer observer = {}) : serverPort_(serverPort), observer_(std::move(observer)) {
    Listen();
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    ResetPair();
    if (listener_ >= 0) ::close(listener_);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int Port() const { return port_; }

  // Resets the connection and refuses new ones for span; returns once the reset is done.
  void Cut(ms span) {
    std::unique_lock lock(mutex_);
    cutSpan_ = span;
    cutEnd_.reset();
    cutRequested_ = true;
    Await(lock, cv_, 5s, [&] { return !cutRequested_; }, "the relay's cut");
  }
  // When the cut ended and connections were taken again.
  Clock::time_point CutEnd(Clock::duration bound) {
    std::unique_lock lock(mutex_);
    Await(lock, cv_, bound, [&] { return cutEnd_.has_value(); }, "the end of the relay's cut");
    return *cutEnd_;
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
  }
  static void Reset(int& fd) {
    if (fd < 0) return;
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
    fd = -1;
  }

  // On the same port every time, so that the client dials the relay again after a cut.
  void Listen() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = Loopback(port_);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("relay: bind/listen failed");
    }
    port_ = ntohs(addr.sin_port);
  }

  void ResetPair() {
    Reset(fd_[0]);
    Reset(fd_[1]);
    for (int d = 0; d < 2; ++d) {
      in_[d].clear();
      out_[d].clear();
    }
  }

  void Accept() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    ResetPair();
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Loopback(serverPort_);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      if (server >= 0) ::close(server);
      ::close(client);
      return;
    }
    ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
    fd_[0] = client;
    fd_[1] = server;
  }

  void DoCut() {
    ResetPair();
    ::close(listener_);
    listener_ = -1;
    ms span;
    {
      std::lock_guard lock(mutex_);
      span = cutSpan_;
      cutRequested_ = false;
    }
    cv_.notify_all();
    const auto until = Clock::now() + span;
    while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(std::min<Clock::duration>(5ms, until - Clock::now()));
    Listen();
    {
      std::lock_guard lock(mutex_);
      cutEnd_ = Clock::now();
    }
    cv_.notify_all();
  }

  // Moves what came from side d into the buffer towards the other side: whole frames
  // with an observer, else every byte.
  void Frames(int d) {
    std::string& in = in_[d];
    if (!observer_) {
      out_[d] += in;
      in.clear();
      return;
    }
    std::size_t at = 0;
    while (in.size() - at >= 10) {
      std::size_t total = 0;
      for (std::size_t i = 0; i < 10; ++i) {
        const char c = in[at + i];
        if (c >= '0' && c <= '9') total = total * 10 + static_cast<std::size_t>(c - '0');
      }
      if (total < 16) throw std::runtime_error("relay: not a frame");
      if (in.size() - at < total) break;
      const std::string_view frame(in.data() + at, total);
      std::string_view rest = frame.substr(16);
      const auto field = [&rest] {
        const std::size_t nul = rest.find('\0');
        if (nul == std::string_view::npos) return std::string_view();
        const std::string_view f = rest.substr(0, nul);
        rest.remove_prefix(nul + 1);
        return f;
      };
      Seen seen{d == 1, frame[12], field(), field(), {}};
      field();  // session id
      field();  // the empty field
      field();  // QoS
      field();  // key
      const std::string_view length = field();
      if (!length.empty()) seen.content = rest.substr(0, std::stoul(std::string(length)));
      observer_(seen);
      out_[d].append(frame);
      at += total;
    }
    in.erase(0, at);
  }

  void Run() {
    try {
      Relaying();
    } catch (const std::exception& e) {
      std::cerr << "bench_resilience: relay: " << e.what() << "\n";
      std::_Exit(1);
    }
  }

  void Relaying() {
    constexpr std::size_t kHeld = 4u << 20;  // read no more from a side while this much waits
    char buf[65536];
    while (!stop_) {
      bool cut;
      {
        std::lock_guard lock(mutex_);
        cut = cutRequested_;
      }
      if (cut) {
        DoCut();
        continue;
      }
      pollfd p[3] = {{listener_, POLLIN, 0}, {fd_[0], 0, 0}, {fd_[1], 0, 0}};
      for (int d = 0; d < 2; ++d) {
        if (fd_[d] < 0) continue;
        if (out_[d].size() < kHeld) p[1 + d].events |= POLLIN;
        if (!out_[1 - d].empty()) p[1 + d].events |= POLLOUT;
      }
      if (::poll(p, 3, 10) <= 0) continue;
      if (p[0].revents & POLLIN) Accept();
      bool open = fd_[0] >= 0;
      for (int d = 0; d < 2 && open; ++d) {
        if (p[1 + d].revents & POLLOUT) {
          std::string& out = out_[1 - d];
          const ssize_t n = ::send(fd_[d], out.data(), out.size(), MSG_NOSIGNAL);
          if (n > 0) out.erase(0, static_cast<std::size_t>(n));
          open = n > 0 || errno == EAGAIN;
        }
        if (open && (p[1 + d].revents & (POLLIN | POLLHUP | POLLERR))) {
          const ssize_t n = ::recv(fd_[d], buf, sizeof buf, 0);
          if (n > 0) {
            in_[d].append(buf, static_cast<std::size_t>(n));
            Frames(d);
          }
          open = n > 0 || (n < 0 && errno == EAGAIN);
        }
      }
      if (!open) ResetPair();  // one side went: the other goes with it
    }
  }

  const int serverPort_;
  const Observer observer_;
  int listener_ = -1;
  int port_ = 0;
  int fd_[2] = {-1, -1};  // the client's side, the server's side
  std::string in_[2], out_[2];  // by the side they came from
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool cutRequested_ = false;
  ms cutSpan_{0};
  std::optional<Clock::time_point> cutEnd_;
  std::thread thread_;
};

}  // namespace benchrelay
