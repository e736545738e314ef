// A lost connection: final without Options::reconnect; with it the client logs in
// again, subscribes again and sends what waited offline.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ondrelxb/xb.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "xb/CuttableRelay.h"
#include "xb/Mailbox.h"
#include "xb/XbOptions.h"

namespace {

using namespace std::chrono_literals;
using ondrelxb::testing::XbsimServer;
using xbtest::At;
using xbtest::Name;
using xbtest::Reconnecting;
using xbtest::Mailbox;

// A server on the port of the one before: a restart.
std::unique_ptr<XbsimServer> RestartOn(int port) {
  return std::make_unique<XbsimServer>(std::vector<std::string>{"--port", std::to_string(port)});
}

TEST(XbReconnect, WithoutItALostConnectionIsFinalAndEndsTheSubscriptions) {
  auto server = std::make_unique<XbsimServer>();
  const int port = server->Port();
  Mailbox states;  // outlives the client, whose closed state it still hears
  xb::Client c(At(port));
  c.on_state([&](xb::State s, std::error_code) { states.Put(Name(s)); });
  xb::Subscription sub = c.subscribe("r.final", [](const xb::Message&) {});
  ASSERT_TRUE(sub.active());
  server.reset();
  ASSERT_TRUE(states.WaitFor([](const auto& v) { return v.size() >= 2; }));
  EXPECT_EQ(states.Values(), (std::vector<std::string>{"connected", "lost"}));
  EXPECT_FALSE(sub.active());
  server = RestartOn(port);
  try {
    c.publish("r.final", "x");
    FAIL() << "published";
  } catch (const xb::error& e) {
    EXPECT_EQ(e.code(), xb::errc::connection_lost) << e.what();
  }
}

TEST(XbReconnect, AfterAServerRestartTheClientLogsInAgainAndSubscribesAgain) {
  auto server = std::make_unique<XbsimServer>();
  const int port = server->Port();
  Mailbox states, got;
  xb::Client c(Reconnecting(port));
  c.on_state([&](xb::State s, std::error_code) { states.Put(Name(s)); });
  xb::Subscription sub = c.subscribe("r.topic", [&](const xb::Message& m) { got.Put(m.content); });
  c.publish("r.topic", "before");
  ASSERT_TRUE(got.WaitForCount(1));

  server.reset();
  ASSERT_TRUE(states.WaitFor([](const auto& v) { return v.size() >= 2; }));
  EXPECT_EQ(states.Values()[1], "reconnecting");
  EXPECT_FALSE(c.connected());
  EXPECT_TRUE(sub.active());  // it will be made again
  server = RestartOn(port);
  ASSERT_TRUE(states.WaitFor([](const auto& v) { return v.size() >= 3; }, 10s));
  EXPECT_EQ(states.Values(), (std::vector<std::string>{"connected", "reconnecting", "connected"}));
  EXPECT_TRUE(c.connected());
  EXPECT_TRUE(sub.active());
  EXPECT_FALSE(sub.id().empty());

  xb::Client publisher(At(port));
  publisher.publish("r.topic", "after");
  ASSERT_TRUE(got.WaitFor([](const auto& v) { return v.size() >= 2 && v.back() == "after"; }));
}

TEST(XbReconnect, CallsWhileReconnectingWaitTheirOwnTimeOutOrGoToTheOfflineQueue) {
  auto server = std::make_unique<XbsimServer>();
  const int port = server->Port();
  xb::Options o = Reconnecting(port);
  o.offline_queue = 2;
  Mailbox states;
  xb::Client c(o);
  c.on_state([&](xb::State s, std::error_code) { states.Put(Name(s)); });
  server.reset();
  ASSERT_TRUE(states.WaitFor([](const auto& v) { return v.size() >= 2; }));

  EXPECT_EQ(c.publish("r.queued", "one").state, "QUEUED");
  auto second = c.publish_async("r.queued", "two");
  // The queue is full: this one waits for the connection, at most its time-out.
  const auto start = std::chrono::steady_clock::now();
  try {
    c.publish("r.queued", "three", {.timeout = 300ms});
    FAIL() << "published";
  } catch (const xb::error& e) {
    EXPECT_EQ(e.code(), xb::errc::connection_lost) << e.what();
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 3s);
  try {
    (void)c.get("r.queued", 200ms);
    FAIL() << "got";
  } catch (const xb::error& e) {
    EXPECT_EQ(e.code(), xb::errc::connection_lost) << e.what();
  }

  server = RestartOn(port);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get().state, "OK");
  ASSERT_TRUE(states.WaitFor([](const auto& v) { return v.size() >= 3; }, 10s));
  // In order: the topic keeps the last.
  const std::vector<xb::Message> stored = c.get("r.queued");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].content, "two");
}

TEST(XbReconnect, CloseDuringAReconnectEndsItAndWhatWaitsOffline) {
  auto server = std::make_unique<XbsimServer>();
  xb::Options o = Reconnecting(server->Port());
  o.offline_queue = 4;
  Mailbox states;
  auto c = std::make_unique<xb::Client>(o);
  c->on_state([&](xb::State s, std::error_code) { states.Put(Name(s)); });
  server.reset();
  ASSERT_TRUE(states.WaitFor([](const auto& v) { return v.size() >= 2; }));
  auto queued = c->publish_async("r.closed", "x");
  const auto start = std::chrono::steady_clock::now();
  c->close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_EQ(queued.wait_for(5s), std::future_status::ready);
  try {
    queued.get();
    FAIL() << "sent";
  } catch (const xb::error& e) {
    EXPECT_EQ(e.code(), xb::errc::not_connected) << e.what();
  }
  EXPECT_TRUE(states.WaitFor([](const auto& v) { return !v.empty() && v.back() == "closed"; }));
}

// A resumable session: the server keeps it, and what is published while the link is
// cut, for the next login; nothing is lost and nothing comes twice.
TEST(XbReconnect, AResumableSessionLosesNothingWhileItsLinkIsCut) {
  XbsimServer server;
  xbtest::CuttableRelay relay(server.Port());
  Mailbox states, got;
  xb::Options o = Reconnecting(relay.Port());
  o.resumable = true;
  o.reconnect.first_delay = 300ms;  // long enough for the publishes to land while it is away
  xb::Client c(o);
  c.on_state([&](xb::State s, std::error_code) { states.Put(Name(s)); });
  xb::Subscription sub = c.subscribe("k.topic", [&](const xb::Message& m) { got.Put(m.content); });
  const std::string id = sub.id();
  xb::Client publisher(At(server));
  publisher.publish("k.topic", "0");
  ASSERT_TRUE(got.WaitForCount(1));

  relay.Cut();
  ASSERT_TRUE(states.WaitFor([](const auto& v) { return v.size() >= 2; }));
  for (int i = 1; i <= 50; ++i) publisher.publish("k.topic", std::to_string(i));
  ASSERT_TRUE(states.WaitFor([](const auto& v) { return v.size() >= 3; }, 10s));
  EXPECT_EQ(states.Values(), (std::vector<std::string>{"connected", "reconnecting", "connected"}));
  ASSERT_TRUE(got.WaitForCount(51));
  std::vector<std::string> expected;
  for (int i = 0; i <= 50; ++i) expected.push_back(std::to_string(i));
  std::this_thread::sleep_for(200ms);  // a duplicate would come now
  EXPECT_EQ(got.Values(), expected);
  EXPECT_EQ(sub.id(), id);  // the server kept it: not subscribed again
  EXPECT_EQ(relay.Connections(), 2);
}

}  // namespace
