#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "admin/HexDump.h"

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

// True when the bytes show as text (printable UTF-8); else the view shows HexDump's plain rows.
bool LooksLikeText(std::string_view content);

}  // namespace ondrelxb
