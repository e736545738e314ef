// A close while another thread's write is stuck behind a server that stopped reading:
// the close keeps to its logout time-out and the stuck call ends as not connected.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ondrelxb/xb.hpp>
#include <string>

#include "support/LoopbackPeer.h"
#include "support/WireHelpers.h"
#include "xb/XbOptions.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ondrelxb::testing::ServerFrame;
using ondrelxb::testing::SplitFrame;
using ondrelxb::testing::Unit;

TEST(XbStuckWrite, CloseKeepsToItsLogoutTimeOutAndEndsTheStuckPublish) {
  ondrelxb::testing::LoopbackPeer peer;
  auto login = std::async(std::launch::async, [&peer] {
    if (!peer.Accept()) return false;
    const std::string frame = peer.ReadFrame();
    if (frame.empty()) return false;
    peer.Send(ServerFrame('R', SplitFrame(frame).requestId, "connect", "",
                          Unit("<qos><session sessionId='s-1'/></qos>", "", "")));
    return true;  // and reads nothing more
  });
  xb::Options options = xbtest::At(peer.Port());
  options.request_timeout = 8s;  // also every write's bound
  xb::Client client(options);
  ASSERT_TRUE(login.get());

  auto publish = std::async(std::launch::async, [&client] {
    try {
      client.publish("big", std::string(std::size_t{64} << 20, 'x'));
    } catch (const xb::error& e) {
      return e.code();
    }
    return std::error_code();
  });
  ASSERT_EQ(publish.wait_for(300ms), std::future_status::timeout) << "the write did not stick";

  const auto start = Clock::now();
  client.close(300ms);
  const auto took = Clock::now() - start;
  ASSERT_EQ(publish.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(publish.get(), xb::errc::not_connected);
  // The logout's 300 ms and the close's pause, not the stuck write's 8 s.
  EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

}  // namespace
