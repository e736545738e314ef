#pragma once

// Options for a test client of xbsim: its test login and bounded waits; its states as text.

#include <chrono>
#include <cstdint>
#include <ondrelxb/xb.hpp>

#include "support/ChildProcess.h"

namespace xbtest {

inline xb::Options At(int port) {
  using namespace std::chrono_literals;
  return {.port = static_cast<std::uint16_t>(port),
          .user = "username",
          .password = ondrelxb::testing::XbsimServer::kPassword,
          .request_timeout = 5s,
          .connect_timeout = 5s};
}

inline xb::Options At(const ondrelxb::testing::XbsimServer& server) { return At(server.Port()); }

// The same with a quick reconnect.
inline xb::Options Reconnecting(int port) {
  using namespace std::chrono_literals;
  xb::Options o = At(port);
  o.reconnect = {.enabled = true, .first_delay = 20ms, .backoff = 2.0, .max_delay = 200ms};
  return o;
}

// A state as the tests write it down.
inline const char* Name(xb::State s) {
  switch (s) {
    case xb::State::connected: return "connected";
    case xb::State::reconnecting: return "reconnecting";
    case xb::State::lost: return "lost";
    case xb::State::closed: return "closed";
  }
  return "?";
}

}  // namespace xbtest
