// The edges of a client's life: calls after close, a stop request at each stage, and
// handlers run by a user's executor on threads of its own while the client goes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ondrelxb/xb.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using ondrelxb::testing::XbsimServer;
using Clock = std::chrono::steady_clock;

xb::Options At(int port) {
  return {.port = static_cast<std::uint16_t>(port),
          .user = "username",
          .password = XbsimServer::kPassword,
          .request_timeout = 5s,
          .connect_timeout = 5s};
}

// A callback form called after close() must not leave its caller waiting for a call
// that never comes: it either throws not_connected or hears not_connected.
TEST(XbLifetime, CallbackFormsAfterCloseFailWithNotConnected) {
  XbsimServer server;
  xb::Client c(At(server.Port()));
  c.close();
  struct Case {
    const char* name;
    std::function<void(std::function<void(std::error_code)>)> call;
  };
  const std::vector<Case> cases = {
      {"publish_async", [&](auto heard) {
         c.publish_async("t", "x", {}, xb::Client::Callback<xb::PublishReceipt>(
                                           [heard](std::error_code code, xb::PublishReceipt) { heard(code); }));
       }},
      {"get_async callback", [&](auto heard) {
         c.get_async("t", 1s, xb::Client::Callback<std::vector<xb::Message>>(
                                  [heard](std::error_code code, std::vector<xb::Message>) { heard(code); }));
       }},
      {"get_async completion", [&](auto heard) {
         c.get_async("t", 1s,
                     xb::Client::Completion<std::vector<xb::Message>>([heard](std::exception_ptr f, std::vector<xb::Message>) {
                       std::error_code code;
                       try {
                         if (f) std::rethrow_exception(f);
                       } catch (const xb::error& e) {
                         code = e.code();
                       }
                       heard(code);
                     }));
       }},
  };
  for (const Case& k : cases) {
    auto heard = std::make_shared<std::promise<std::error_code>>();
    std::future<std::error_code> outcome = heard->get_future();
    std::error_code code;
    try {
      k.call([heard](std::error_code e) { heard->set_value(e); });
      ASSERT_EQ(outcome.wait_for(2s), std::future_status::ready) << k.name << ": the callback never ran";
      code = outcome.get();
    } catch (const xb::error& e) {
      code = e.code();
    }
    EXPECT_EQ(code, xb::errc::not_connected) << k.name;
  }
}

// A stop request while nothing waits ends the connection; the logout that follows is
// skipped rather than waited for.
TEST(XbLifetime, StopThenCloseSkipsTheLogout) {
  XbsimServer silent({"--drop-replies"});
  std::stop_source stop;
  xb::Options o = At(silent.Port());
  o.stop = stop.get_token();
  o.logout_timeout = 3s;
  xb::Client c(o);
  stop.request_stop();
  const auto start = Clock::now();
  c.close();
  EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
