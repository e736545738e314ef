#pragma once

// Frames as the server writes them, and the fields of frames the client wrote.

#include <string>
#include <string_view>

namespace ondrelxb::testing {

// A frame as the server writes it: length field, flags with the given type, the
// fields and the units (each already encoded as QoS NUL key NUL length NUL content).
inline std::string ServerFrame(char type, std::string_view requestId, std::string_view method,
                               std::string_view sessionId, std::string_view units) {
  std::string body("\0\0", 2);
  body += type;
  body += std::string("\0\0", 2) + "1";
  body.append(requestId).push_back('\0');
  body.append(method).push_back('\0');
  body.append(sessionId).push_back('\0');
  body.push_back('\0');
  body.append(units);
  std::string length = std::to_string(body.size() + 10);
  return std::string(10 - length.size(), '0') + length + body;
}

inline std::string Unit(std::string_view qos, std::string_view key, std::string_view content) {
  std::string out(qos);
  out.push_back('\0');
  out.append(key).push_back('\0');
  out += std::to_string(content.size());
  out.push_back('\0');
  out.append(content);
  return out;
}

// Fields of a frame the client wrote.
struct ParsedFrame {
  char type = 0;
  std::string requestId, method, sessionId;
  std::string rest;  // the units, undecoded
};

inline ParsedFrame SplitFrame(const std::string& frame) {
  ParsedFrame f;
  f.type = frame.at(12);
  std::size_t pos = 16;
  auto field = [&] {
    const std::size_t end = frame.find('\0', pos);
    std::string text = frame.substr(pos, end - pos);
    pos = end + 1;
    return text;
  };
  f.requestId = field();
  f.method = field();
  f.sessionId = field();
  field();
  f.rest = frame.substr(pos);
  return f;
}

}  // namespace ondrelxb::testing
