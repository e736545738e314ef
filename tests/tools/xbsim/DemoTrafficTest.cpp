// The demo's live traffic: publishers and a poller that keep the rates moving, a live
// subscriber that gets their updates, the seeded facts that stay, and the switch to stop it.
#include <gtest/gtest.h>

#include "DemoTraffic.h"
#include "SimTestUtil.h"

namespace ondrelxb::xbsim::testing {
namespace {

Options Demo(bool traffic) {
  Options o = TestOptions();
  o.demo = true;
  o.demoTraffic = traffic;
  return o;
}

long long Counter(RawClient& c, const std::string& query) { return std::stoll(c.Admin(query)); }

TEST(XbsimDemoTraffic, PublishersAndAPollerMoveTheRatesAndALiveSubscriberGetsUpdates) {
  SimServer server(Demo(true));
  RawClient watcher(server.Port()), sub(server.Port());
  ASSERT_TRUE(watcher.Login("browser"));
  ASSERT_TRUE(sub.Login("dashboard"));
  Subscribe(sub, "<key oid='sensors/hall-3/temperature'/>", "<qos><initialUpdate>false</initialUpdate></qos>");
  const std::string orders = "client/orders-service/" + watcher.Admin("client/orders-service/?sessionList") + "/";
  const long long published = Counter(watcher, orders + "?numPublish");
  const long long polled = Counter(watcher, "client/monitor/1/?numGet");
  const long long taken = Counter(watcher, "client/monitor/1/?numUpdate");
  const std::string joe = watcher.Admin("client/joe/-2/?numUpdate");

  // Twice a second: within a few seconds every one of them has moved.
  const auto update = sub.NextInvocation(5s);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->method, "update");
  EXPECT_NE(update->units.at(0).key.find("sensors/hall-3/temperature"), std::string::npos);
  sub.Confirm(*update);
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline && Counter(watcher, orders + "?numPublish") == published) std::this_thread::sleep_for(50ms);
  EXPECT_GT(Counter(watcher, orders + "?numPublish"), published);
  EXPECT_GT(Counter(watcher, "client/monitor/1/?numGet"), polled);
  EXPECT_GT(Counter(watcher, "client/monitor/1/?numUpdate"), taken);
  // What a newcomer reads about joe and orders.new stays as seeded.
  EXPECT_EQ(watcher.Admin("client/joe/-2/?numUpdate"), joe);
  const auto order = watcher.Get("orders.new");
  ASSERT_TRUE(order);
  ASSERT_EQ(order->units.size(), 1u);
  EXPECT_EQ(order->units[0].content, "<order id='4711' qty='3'/>");
  EXPECT_EQ(watcher.Admin("?numClients"), "7");  // the five seeded, the internal one and browser: none come and go
}

TEST(XbsimDemoTraffic, OffLeavesTheSeededValues) {
  SimServer server(Demo(false));
  RawClient watcher(server.Port());
  ASSERT_TRUE(watcher.Login("browser"));
  const std::string orders = "client/orders-service/" + watcher.Admin("client/orders-service/?sessionList") + "/";
  const std::string before = watcher.Admin(orders + "?numPublish") + "," + watcher.Admin("client/monitor/1/?numGet");
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * DemoTraffic::kTickMs));
  EXPECT_EQ(watcher.Admin(orders + "?numPublish") + "," + watcher.Admin("client/monitor/1/?numGet"), before);
}

}  // namespace
}  // namespace ondrelxb::xbsim::testing
