#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ondrelxb {

enum TServerState : std::uint8_t { ssDisconnected, ssConnecting, ssConnected, ssLost };

// What the status bar tells of one server.
struct TServerStatus {
  std::string label;  // host:port
  TServerState state = ssDisconnected;
  long long roundTripMs = -1;  // of the last request answered; -1 before the first
  std::string reason;          // why the connection was lost, or why the login failed
};

std::string StatusText(const TServerStatus& status);

// The bytes as text when they are printable UTF-8, else as hex rows of 16 with their offsets.
bool LooksLikeText(std::string_view content);
std::string HexDump(std::string_view content);

}  // namespace ondrelxb
