#pragma once

// Frames as the server writes them, and the fields of frames the client wrote, through
// the simulator's codec: it is independent of the library's, so a codec fault cannot
// hide on both sides of a test.

#include <string>
#include <string_view>

#include "Frame.h"

namespace ondrelxb::testing {

// One unit as it follows the frame's fields: QoS NUL key NUL length NUL content.
inline std::string Unit(std::string_view qos, std::string_view key, std::string_view content) {
  xbsim::Frame one;
  one.units.push_back({std::string(qos), std::string(key), std::string(content)});
  const std::string frame = xbsim::EncodeFrame(one);
  xbsim::Frame none;
  return frame.substr(xbsim::EncodeFrame(none).size());
}

// A frame as the server writes it: the type, the fields and the units (each made by Unit).
inline std::string ServerFrame(char type, std::string_view requestId, std::string_view method,
                               std::string_view sessionId, std::string_view units) {
  xbsim::Frame header;
  header.type = type;
  header.requestId = requestId;
  header.method = method;
  header.sessionId = sessionId;
  std::string body = xbsim::EncodeFrame(header).substr(xbsim::kLengthFieldSize);
  body.append(units);
  return xbsim::EncodeFrame(xbsim::DecodeBody(body));
}

// Fields of a frame the client wrote.
struct ParsedFrame {
  char type = 0;
  std::string requestId, method, sessionId;
  std::string rest;  // the units, as Unit writes them
};

inline ParsedFrame SplitFrame(const std::string& frame) {
  const xbsim::Frame decoded = xbsim::DecodeBody(std::string_view(frame).substr(xbsim::kLengthFieldSize));
  ParsedFrame f;
  f.type = decoded.type;
  f.requestId = decoded.requestId;
  f.method = decoded.method;
  f.sessionId = decoded.sessionId;
  for (const xbsim::MsgUnit& unit : decoded.units) f.rest += Unit(unit.qos, unit.key, unit.content);
  return f;
}

}  // namespace ondrelxb::testing
