#include "Connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ondrelxb::xbsim {

void Connection::Flush() {
  while (outOff < out.size()) {
    const ssize_t n = ::send(fd, out.data() + outOff, out.size() - outOff, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR) continue;
      dead = true;
      return;
    }
    outOff += static_cast<std::size_t>(n);
  }
  out.clear();
  outOff = 0;
  if (closeWhenFlushed && delayed.empty()) dead = true;
}

void Connection::Write(const std::string& bytes) {
  if (dead) return;
  out += bytes;
  Flush();
}

void Connection::Queue(std::string bytes, bool closeAfter, int delayMs) {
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
    delayed.pop_front();
    if (next.closeAfter) closeWhenFlushed = true;
    Write(next.bytes);
  }
}

bool Connection::Receive() {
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
    in.erase(0, inOff);
    inOff = 0;
  }
}

void Connection::Close() {
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  ::close(fd);
}

}  // namespace ondrelxb::xbsim
