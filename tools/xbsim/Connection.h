#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Clock.h"

using SSL = struct ssl_st;

namespace ondrelxb::xbsim {

// Bytes held back until their time (the reply delay).
struct Outgoing {
  Clock::time_point due;
  std::string bytes;
  bool closeAfter = false;  // the connection ends once these are out
};

// One client connection's socket and buffers. Sends never block: what the socket
// does not take waits in `out` for the poll loop.
struct Connection {
  int id = 0;
  int fd = -1;
  std::string in;
  std::size_t inOff = 0;
  std::string out;
  std::size_t outOff = 0;
  std::deque<Outgoing> delayed;
  Clock::time_point received{};  // when the last bytes came in
  std::vector<std::string> secrets;  // sessions logged in on this connection, in login order
  std::uint64_t requests = 0;
  bool closeWhenFlushed = false;
  std::optional<Clock::time_point> closeAt;
  bool resetOnClose = false;  // the close resets the connection instead of ending it in order
  bool dead = false;
  SSL* ssl = nullptr;  // TLS: owned here, freed by Close
  bool handshaking = false;
  bool tlsFailed = false;  // no closing alert after a fatal error
  bool wantWrite = false;  // TLS waits for the socket to take bytes
  std::string tlsError;    // why the handshake or a read failed

  std::string_view Pending() const { return std::string_view(in).substr(inOff); }
  std::size_t Unsent() const { return out.size() - outOff; }
  bool Drained() const { return delayed.empty() && outOff >= out.size(); }

  void Flush();
  void Write(const std::string& bytes);
  // Sends at once, or behind earlier held-back bytes, or after delayMs.
  void Queue(std::string bytes, bool closeAfter, int delayMs);
  // Holds the bytes until due, behind what is held already; sends what is due now.
  void QueueUntil(std::string bytes, bool closeAfter, Clock::time_point due);
  // Writes what was held back and is due now.
  void ReleaseDue(Clock::time_point now);
  // Appends what the socket has; marks the connection dead at its end or on an error.
  // False when nothing came in.
  bool Receive();
  // Marks `length` pending bytes as handled and trims the input buffer.
  void Consumed(std::size_t length) { inOff += length; }
  void CompactInput();
  // Shuts down the sending side (after TLS's closing alert), drops unread input and
  // closes the socket; or resets it, with resetOnClose.
  void Close();

 private:
  bool ReceiveTls();
  // Runs the handshake on; false while it is not done.
  bool Handshake();
};

}  // namespace ondrelxb::xbsim
