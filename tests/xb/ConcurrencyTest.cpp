// Many threads on one client: no call waits for another thread's request, and a close
// from any thread ends the calls that wait at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <ondrelxb/xb.hpp>
#include <optional>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "xb/WatchedRelay.h"
#include "xb/XbOptions.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ondrelxb::testing::XbsimServer;

// A blocking get on another thread that waits for a reply the server never sends.
struct WaitingGet {
  WaitingGet(xb::Client& client, std::chrono::milliseconds timeout)
      : thread([this, &client, timeout] {
          try {
            client.get("never.answered", timeout);
          } catch (const xb::error& e) {
            code = e.code();
          }
          took = Clock::now() - start;
          ended = true;
        }) {}
  ~WaitingGet() {
    if (thread.joinable()) thread.join();
  }
  Clock::time_point start = Clock::now();
  std::atomic<bool> ended{false};
  std::error_code code;
  Clock::duration took{};
  std::thread thread;
};

// A server that answers nothing but the login, seen through a relay that tells when a
// get is on its way to it.
struct SilentServer : ::testing::Test {
  XbsimServer server{{"--drop-replies"}};
  xbtest::WatchedRelay relay{server.Port(), "get"};
  xb::Client client{xbtest::At(relay.Port())};
};
using XbConcurrency = SilentServer;

TEST_F(XbConcurrency, PublishAsyncDoesNotWaitForAnotherThreadsGet) {
  WaitingGet get(client, 3s);
  ASSERT_TRUE(relay.WaitForRequest());
  auto receipt = client.publish_async("beside.the.get", "c");
  // Sent and handed back while the get still waits: it holds nothing the publish needs.
  EXPECT_FALSE(get.ended.load());
  client.close(500ms);
  get.thread.join();
  EXPECT_EQ(receipt.wait_for(5s), std::future_status::ready);
}

TEST_F(XbConcurrency, CloseEndsAWaitingCallAtOnceAsNotConnected) {
  WaitingGet get(client, 30s);
  ASSERT_TRUE(relay.WaitForRequest());
  const auto closeStart = Clock::now();
  client.close(500ms);
  const auto closeTook = Clock::now() - closeStart;
  get.thread.join();
  EXPECT_EQ(get.code, xb::errc::not_connected) << get.code.message();
  // Neither waits for the get's own 30 s: the close is bounded by its logout time-out.
  EXPECT_LT(closeTook, 10s);
  EXPECT_LT(get.took, 10s);
}

}  // namespace
