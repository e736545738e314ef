// An update whose QoS has content the client does not expect still reaches its
// subscription's handler, with what the QoS does tell.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <ondrelxb/xb.hpp>
#include <string>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/WireHelpers.h"
#include "xb/ScriptedPeer.h"

namespace {

using namespace std::chrono_literals;
using ondrelxb::testing::LoopbackPeer;
using ondrelxb::testing::ServerFrame;
using ondrelxb::testing::SplitFrame;
using ondrelxb::testing::Unit;

TEST(XbOddUpdate, AnUpdateWithUnexpectedQosContentReachesItsHandler) {
  // Each QoS is well-formed; one element in it lacks what the client would read from it.
  const std::string oddParts[] = {
      "<expiration/>",             // no lifeTime
      "<rcvTimestamp/>",           // no nanos
      "<priority>high</priority>",  // not a number
      "<expiration lifeTime='x' forceDestroy='maybe'/><rcvTimestamp nanos='soon'/>",
  };
  for (const std::string& odd : oddParts) {
    SCOPED_TRACE(odd);
    LoopbackPeer peer;
    auto served = std::async(std::launch::async, [&peer, &odd] {
      if (!xbtest::AcceptLogin(peer)) return;
      xbtest::AnswerNext(peer, Unit("<qos><subscribe id='__subId:7'/></qos>", "", ""));
      peer.Send(ServerFrame('I', "u-1", "update", "cb",
                            Unit("<qos><sender>alice</sender>" + odd + "<subscribe id='__subId:7'/></qos>",
                                 "<key oid='t'/>", "body")));
      for (std::string frame = peer.ReadFrame(); !frame.empty(); frame = peer.ReadFrame()) {
        const auto request = SplitFrame(frame);
        if (request.type == 'I') peer.Send(ServerFrame('R', request.requestId, request.method, "",
                                                       Unit("<qos/>", "", "")));
      }
    });
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<xb::Message> got;
    {
      xb::Client client({.port = static_cast<std::uint16_t>(peer.Port()),
                         .password = "x",
                         .request_timeout = 5s,
                         .connect_timeout = 5s,
                         .logout_timeout = 1s});
      xb::Subscription sub = client.subscribe("t", [&](const xb::Message& m) {
        std::lock_guard lock(mutex);
        got.push_back(m);
        cv.notify_all();
      });
      std::unique_lock lock(mutex);
      cv.wait_for(lock, 5s, [&] { return !got.empty(); });
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].topic, "t");
      EXPECT_EQ(got[0].content, "body");
      EXPECT_EQ(got[0].sender, "alice");
      EXPECT_EQ(got[0].subscription_id, "__subId:7");
      EXPECT_NE(got[0].received.time_since_epoch().count(), 0);  // the arrival time, for want of the server's
    }
    EXPECT_EQ(served.wait_for(10s), std::future_status::ready);
  }
}

}  // namespace
