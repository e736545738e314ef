#pragma once

// The simulator's own frame codec, kept apart from the client library so that a
// codec fault cannot hide on both sides of a test.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ondrelxb::xbsim {

struct MsgUnit {
  std::string qos;
  std::string key;
  std::string content;
};

struct Frame {
  char type = 'I';  // 'I' invoke, 'R' reply, 'E' exception reply
  std::string requestId;
  std::string method;
  std::string sessionId;
  std::vector<MsgUnit> units;
};

class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kLengthFieldSize = 10;
inline constexpr std::size_t kFlagsSize = 6;
// Flags, request id, method, session id and the empty field: the shortest body.
inline constexpr std::size_t kMinFrameSize = kLengthFieldSize + kFlagsSize + 4;

// Whole frame, length field included. With padBlanks the length is right-aligned
// with blanks ("       196") instead of zero-padded.
std::string EncodeFrame(const Frame& frame, bool padBlanks = false);

// The 10-byte length field: decimal digits, optionally led by blanks or zeros.
// Empty optional when it is not a length field at all.
std::optional<std::size_t> ParseLengthField(std::string_view field);

// A frame without its length field. Throws FrameError when it is malformed.
Frame DecodeBody(std::string_view body);

}  // namespace ondrelxb::xbsim
