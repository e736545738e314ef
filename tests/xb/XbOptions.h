#pragma once

// Options for a test client of xbsim: its test login and bounded waits.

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

}  // namespace xbtest
