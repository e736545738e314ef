// A link delay holds every reply back from its request's arrival, each on its own, so
// requests sent together come back together and in order.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "SimTestUtil.h"

namespace ondrelxb::xbsim::testing {
namespace {

TEST(XbsimLinkDelay, OptionIsReadAndChecked) {
  const char* good[] = {"xbsim", "--link-delay-ms", "4"};
  const ParsedArgs ok = ParseArgs(3, good);
  ASSERT_EQ(ok.error, "");
  EXPECT_EQ(ok.options.linkDelayMs, 4);
  const char* bad[] = {"xbsim", "--link-delay-ms", "two"};
  EXPECT_NE(ParseArgs(3, bad).error, "");
}

TEST(XbsimLinkDelay, RepliesInFlightTogetherEachTakeTheDelayOnce) {
  constexpr auto kDelay = 300ms;
  constexpr int kRequests = 10;
  Options o = TestOptions();
  o.linkDelayMs = static_cast<int>(kDelay.count());
  SimServer server(o);
  RawClient client(server.Port());
  const auto loginStart = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Login("joe"));
  EXPECT_GE(std::chrono::steady_clock::now() - loginStart, kDelay);

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> sent;
  for (int i = 0; i < kRequests; ++i) {
    sent.push_back(client.SendRequest("get", client.SessionId(), {{"<qos/>", "<key oid='__cmd:?nodeId' />", ""}}));
  }
  std::vector<std::string> received;
  for (int i = 0; i < kRequests; ++i) {
    const auto reply = client.ReadFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->units.at(0).content, "node1");
    received.push_back(reply->requestId);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(received, sent);
  EXPECT_GE(elapsed, kDelay);
  // One after another they would take kRequests times the delay.
  EXPECT_LT(elapsed, kDelay * 3);
}

}  // namespace
}  // namespace ondrelxb::xbsim::testing
