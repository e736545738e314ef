#pragma once

#include <stdexcept>
#include <string>

namespace ondrelxb {

// One catchable class per kind of failure, so callers can react by kind.
// A general error carrying a message is a plain std::runtime_error.

// A text that should hold a number does not (content length field, ...).
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The socket was already closed on this side when it was used.
class ClosedSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The peer closed the connection and no received bytes remain.
class ConnectionClosedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Any other socket-level failure (resolve, connect, read, write).
class SocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write that did not complete in its time: the peer stopped reading. The connection
// cannot be used any more (part of a frame may be out).
class WriteTimeoutError : public SocketError {
 public:
  using SocketError::SocketError;
};

// A broken programming contract; the message ends with the source name.
class AssertionError : public std::logic_error {
 public:
  AssertionError(const std::string& message, const std::string& source)
      : std::logic_error(message + " (" + source + ")") {}
};

// Index outside a list; the message names the index.
class ListIndexError : public std::out_of_range {
 public:
  explicit ListIndexError(long long index)
      : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")") {}
};

}  // namespace ondrelxb
