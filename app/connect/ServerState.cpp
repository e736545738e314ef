#include "ServerState.h"

#include <algorithm>

#include "platform/Utf8.h"

namespace ondrelxb {

std::string StatusText(const TServerStatus& status) {
  switch (status.state) {
    case ssConnecting: return "Connecting to " + status.label + " ...";
    case ssConnected:
      return "Connected to " + status.label +
             (status.roundTripMs >= 0 ? " (round trip " + std::to_string(status.roundTripMs) + " ms)" : "");
    case ssLost:
      return "Lost " + status.label + (status.reason.empty() ? "" : ": " + status.reason) +
             (status.reconnectAttempt > 0 ? ", reconnecting (attempt " + std::to_string(status.reconnectAttempt) + ")"
                                          : "");
    case ssDisconnected:
      return status.label.empty() ? "Not connected"
                                  : "Disconnected from " + status.label +
                                        (status.reason.empty() ? "" : ": " + status.reason);
  }
  return {};
}

int ReconnectDelayMs(int attempt) {
  constexpr int kFirstMs = 500;
  constexpr int kMostMs = 10000;
  int delay = kFirstMs;
  for (int i = 1; i < attempt && delay < kMostMs; ++i) delay *= 2;
  return std::min(delay, kMostMs);
}

bool LooksLikeText(std::string_view content) {
  if (!IsValidUtf8(content)) return false;
  for (const char c : content) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters;
    // the cast keeps UTF-8 letters acceptable.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
    if (u == 0x7f) return false;
  }
  return true;
}

}  // namespace ondrelxb
