// What a publish's reply says reaches the receipt as it is, blocking or not; a
// reply that cannot be read is an error, never a success.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ondrelxb/xb.hpp>
#include <string>

#include "support/LoopbackPeer.h"
#include "support/WireHelpers.h"
#include "xb/ScriptedPeer.h"

namespace {

using namespace std::chrono_literals;
using ondrelxb::testing::LoopbackPeer;
using ondrelxb::testing::Unit;

// Logs in, answers the publish with the units given, then the logout.
std::future<void> Serve(LoopbackPeer& peer, std::string publishUnits) {
  return std::async(std::launch::async, [&peer, units = std::move(publishUnits)] {
    if (!xbtest::AcceptLogin(peer)) return;
    xbtest::AnswerNext(peer, units);
    xbtest::AnswerNext(peer, Unit("<qos/>", "", ""));
  });
}

TEST(XbPublishReply, TheReceiptTellsWhatTheReplySaysAndAnUnreadableReplyIsAnError) {
  struct Case {
    const char* name;
    std::string units;
    bool ok;
  };
  const Case cases[] = {
      {"state and time",
       Unit("<qos><state id='WARNING' info='queued'/><rcvTimestamp "
            "nanos='1700000000123456789'/></qos>",
            "", ""),
       true},
      {"no unit", "", false},
      {"empty QoS", Unit("", "", ""), false},
      {"not XML", Unit("<qos><state id='OK'", "", ""), false},
      {"a key in place of the QoS", Unit("<key oid='t'/>", "", ""), false},
  };
  for (const Case& c : cases) {
    for (const bool async : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (async ? ", async" : ", blocking"));
      LoopbackPeer peer;
      auto served = Serve(peer, c.units);
      {
        xb::Client client({.port = static_cast<std::uint16_t>(peer.Port()),
                           .password = "x",
                           .request_timeout = 5s,
                           .connect_timeout = 5s,
                           .logout_timeout = 1s});
        try {
          const xb::PublishReceipt receipt = async ? client.publish_async("t", "c").get() : client.publish("t", "c");
          EXPECT_TRUE(c.ok) << "reported as success: " << receipt.state;
          EXPECT_EQ(receipt.state, "WARNING");
          EXPECT_EQ(receipt.state_info, "queued");
          EXPECT_EQ(receipt.received.time_since_epoch(), std::chrono::nanoseconds(1700000000123456789LL));
        } catch (const xb::error& e) {
          EXPECT_FALSE(c.ok) << e.what();
          EXPECT_EQ(e.code(), xb::errc::protocol_error) << e.what();
        }
      }
      EXPECT_EQ(served.wait_for(10s), std::future_status::ready);
    }
  }
}

}  // namespace
