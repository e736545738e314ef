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
  int reconnectAttempt = 0;    // the login tried next after a loss; 0 when none is tried
};

std::string StatusText(const TServerStatus& status);

// The wait before the given attempt (1, 2, ...) to log in again after a loss: 0.5 s,
// doubling, at most 10 s.
int ReconnectDelayMs(int attempt);

// True when the bytes show as text (printable UTF-8); else the view shows HexDump's plain rows.
bool LooksLikeText(std::string_view content);

}  // namespace ondrelxb
