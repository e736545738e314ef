// Faults an outside review of delivery and reconnect found; each test failed before its fix.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <ondrelxb/xb.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/LoopbackPeer.h"
#include "support/WireHelpers.h"
#include "xb/CuttableRelay.h"
#include "xb/Mailbox.h"
#include "xb/UpdateServer.h"
#include "xb/XbOptions.h"

namespace {

using namespace std::chrono_literals;
using ondrelxb::testing::LoopbackPeer;
using ondrelxb::testing::ParsedFrame;
using ondrelxb::testing::ServerFrame;
using ondrelxb::testing::Unit;
using ondrelxb::testing::XbsimServer;
using xbtest::At;
using xbtest::Name;
using xbtest::Reconnecting;
using xbtest::Has;
using xbtest::Mailbox;
using xbtest::PeerOptions;
using xbtest::Update;
using xbtest::UpdateServer;

std::size_t Confirmations(const std::vector<std::string>& seen) {
  return static_cast<std::size_t>(
      std::count_if(seen.begin(), seen.end(), [](const std::string& s) { return s.rfind("R update ", 0) == 0; }));
}

// Once the ping's answer is back, the client has read every frame sent before it.
bool ReadSoFar(UpdateServer& server, const std::string& pingId) {
  server.Send(ServerFrame('I', pingId, "ping", "cb", Unit("<qos/>", "", "")));
  return server.seen.WaitFor([&](const auto& v) { return Has(v, "R ping " + pingId); });
}

// A server that holds back its reply to the subscribe of "topic.p"; Release sends it,
// with the id "sub-p".
struct HeldSubscribe {
  Mailbox requestIds;
  UpdateServer server{[this](LoopbackPeer&, const ParsedFrame& request) {
    if (request.method != "subscribe" || request.rest.find("topic.p") == std::string::npos) return false;
    requestIds.Put(request.requestId);
    return true;
  }};

  bool Held() { return requestIds.WaitForCount(1); }
  void Release() {
    server.Send(ServerFrame('R', requestIds.Values().at(0), "subscribe", "",
                            Unit("<qos><subscribe id='sub-p'/></qos>", "", "")));
  }
};

std::string ThreadName() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

// The server takes the first reply to an update as the answer for all its messages.
TEST(XbReview, AnUpdateOfSeveralMessagesIsConfirmedOnceEachIsQueuedWithinTheBoundOrHandled) {
  UpdateServer server;
  xb::Options o = PeerOptions(server.peer);
  o.max_queued_messages = 1;
  Mailbox handled;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  xb::Client c(o);
  xb::Subscription sub = c.subscribe("t", [&handled, released](const xb::Message& m) {
    if (m.content == "1") {
      handled.Put("running");
      released.wait_for(10s);
    }
    handled.Put(m.content);
  });
  server.SendUpdate("u-1", Update("sub-1", "t", "1"));
  ASSERT_TRUE(handled.WaitForCount(1));
  // The first finds room in the queue, the second does not.
  server.SendUpdate("u-2", Update("sub-1", "t", "2") + Update("sub-1", "t", "3"));
  ASSERT_TRUE(ReadSoFar(server, "p-1"));
  EXPECT_FALSE(Has(server.seen.Values(), "R update u-2"));
  release.set_value();
  ASSERT_TRUE(handled.WaitForCount(4));
  ASSERT_TRUE(server.seen.WaitFor([](const auto& v) { return Has(v, "R update u-2"); }));
  ASSERT_TRUE(ReadSoFar(server, "p-2"));
  const std::vector<std::string> seen = server.seen.Values();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "R update u-2"), 1);
}

// Messages waiting for their subscribe's reply are still queued messages.
TEST(XbReview, MessagesWaitingForTheirSubscribeCountInTheBoundAndKeepTheirOrder) {
  HeldSubscribe held;
  xb::Options o = PeerOptions(held.server.peer);
  o.max_queued_messages = 2;
  Mailbox handled;
  xb::Client c(o);
  auto pending = std::async(std::launch::async, [&] {
    return c.subscribe("topic.p", [&](const xb::Message& m) { handled.Put(m.content); });
  });
  ASSERT_TRUE(held.Held());
  for (int i = 1; i <= 4; ++i) {
    held.server.SendUpdate("u-" + std::to_string(i), Update("sub-p", "topic.p", std::to_string(i)));
  }
  ASSERT_TRUE(ReadSoFar(held.server, "p-1"));
  EXPECT_LE(Confirmations(held.server.seen.Values()), 2u);
  EXPECT_TRUE(handled.Values().empty());
  held.Release();
  xb::Subscription sub = pending.get();
  ASSERT_TRUE(handled.WaitForCount(4));
  EXPECT_EQ(handled.Values(), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_TRUE(held.server.seen.WaitFor([](const auto& v) { return Confirmations(v) == 4; }));
}

TEST(XbReview, UnsubscribeWaitsForAHandlerRunningAMessageThatWaitedForItsSubscribe) {
  HeldSubscribe held;
  Mailbox handled;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  xb::Client c(PeerOptions(held.server.peer));
  auto pending = std::async(std::launch::async, [&] {
    return c.subscribe("topic.p", [&handled, released](const xb::Message& m) {
      handled.Put("running " + m.content);
      released.wait_for(10s);
      handled.Put("done " + m.content);
    });
  });
  ASSERT_TRUE(held.Held());
  held.server.SendUpdate("u-1", Update("sub-p", "topic.p", "early"));
  ASSERT_TRUE(ReadSoFar(held.server, "p-1"));
  held.Release();
  xb::Subscription sub = pending.get();
  ASSERT_TRUE(handled.WaitForCount(1));
  auto unsubscribed = std::async(std::launch::async, [&] { sub.unsubscribe(); });
  EXPECT_EQ(unsubscribed.wait_for(300ms), std::future_status::timeout) << "returned while its handler runs";
  release.set_value();
  EXPECT_EQ(unsubscribed.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(handled.Values(), (std::vector<std::string>{"running early", "done early"}));
}

TEST(XbReview, CloseHandsOnMessagesThatWaitedForASubscribeOnlyWithinTheLogoutTimeOut) {
  HeldSubscribe held;
  Mailbox handled;
  xb::Options o = PeerOptions(held.server.peer);
  o.logout_timeout = 300ms;
  xb::Client c(o);
  // The subscribe that close ends leaves its messages to on_message.
  c.on_message([&](const xb::Message& m) {
    std::this_thread::sleep_for(200ms);
    handled.Put(m.content);
  });
  auto pending = std::async(std::launch::async, [&] { return c.subscribe("topic.p", [](const xb::Message&) {}); });
  ASSERT_TRUE(held.Held());
  for (int i = 1; i <= 6; ++i) {
    held.server.SendUpdate("u-" + std::to_string(i), Update("sub-p", "topic.p", std::to_string(i)));
  }
  ASSERT_TRUE(ReadSoFar(held.server, "p-1"));
  c.close();
  EXPECT_THROW((void)pending.get(), xb::error);
  EXPECT_LT(handled.Values().size(), 6u);
}

// on_error runs on the dispatcher like every other handler, also for what the
// reconnect and the offline queue report.
TEST(XbReview, WhatAReconnectReportsReachesOnErrorOnTheDispatcher) {
  auto server = std::make_unique<XbsimServer>();
  const int port = server->Port();
  xb::Options o = Reconnecting(port);
  o.offline_queue = 1;
  Mailbox states, errors;
  xb::Client c(o);
  c.on_state([&](xb::State s, std::error_code) { states.Put(std::string(Name(s)) + " " + ThreadName()); });
  c.on_error([&](std::exception_ptr) { errors.Put(ThreadName()); });
  ASSERT_TRUE(states.WaitForCount(1));
  server.reset();
  ASSERT_TRUE(states.WaitForCount(2));
  EXPECT_EQ(c.publish("r.offline", "x").state, "QUEUED");
  // Back with another password: the next login is refused, the reconnect given up and
  // the queued publish failed.
  server = std::make_unique<XbsimServer>(std::vector<std::string>{"--port", std::to_string(port)}, "other-pw");
  ASSERT_TRUE(errors.WaitForCount(2));
  ASSERT_TRUE(states.WaitFor([](const auto& v) { return v.size() >= 3; }));
  const std::string dispatcher = states.Values()[0].substr(states.Values()[0].find(' ') + 1);
  EXPECT_EQ(errors.Values(), (std::vector<std::string>{dispatcher, dispatcher}));
  EXPECT_EQ(states.Values()[2], "lost " + dispatcher);
}

// A resumable session keeps its subscriptions at the server while the link is down.
TEST(XbReview, ASubscriptionEndedWhileAResumableSessionReconnectsIsEndedAtTheServer) {
  XbsimServer server;
  xbtest::CuttableRelay relay(server.Port());
  xb::Options o = At(relay.Port());
  o.resumable = true;
  o.reconnect = {.enabled = true, .first_delay = 300ms, .backoff = 2.0, .max_delay = 300ms};
  Mailbox states, got, unclaimed;
  xb::Client c(o);
  c.on_state([&](xb::State s, std::error_code) { states.Put(Name(s)); });
  c.on_message([&](const xb::Message& m) { unclaimed.Put(m.topic + " " + m.content); });
  c.on_error([&](std::exception_ptr) { unclaimed.Put("error"); });
  auto ended = std::make_optional(c.subscribe("k.ended", [&](const xb::Message& m) { got.Put(m.content); }));
  xb::Subscription marker = c.subscribe("k.marker", [&](const xb::Message& m) { got.Put(m.content); });
  relay.Cut();
  ASSERT_TRUE(states.WaitFor([](const auto& v) { return Has(v, "reconnecting"); }));
  ended.reset();
  ASSERT_TRUE(states.WaitFor([](const auto& v) { return v.size() >= 3; }, 10s));
  xb::Client publisher(At(server));
  publisher.publish("k.ended", "after");
  publisher.publish("k.marker", "marker");
  ASSERT_TRUE(got.WaitFor([](const auto& v) { return Has(v, "marker"); }));
  EXPECT_EQ(got.Values(), std::vector<std::string>{"marker"});
  EXPECT_TRUE(unclaimed.Values().empty()) << unclaimed.Values()[0];
}

// A program that restarts within the session's time-out gets what its session kept,
// the first message before the login's reply.
TEST(XbReview, WhatAKeptSessionDeliversAtTheFirstLoginReachesOnMessage) {
  XbsimServer server;
  {
    xbtest::CuttableRelay relay(server.Port());
    xb::Options first = At(relay.Port());
    first.session_name = "keeper/3";
    first.resumable = true;
    Mailbox states;
    xb::Client gone(first);
    gone.on_state([&](xb::State s, std::error_code) { states.Put(Name(s)); });
    xb::Subscription sub = gone.subscribe("k.kept", [](const xb::Message&) {});
    relay.Cut();
    ASSERT_TRUE(states.WaitFor([](const auto& v) { return Has(v, "lost"); }));
  }
  xb::Client publisher(At(server));
  for (int i = 1; i <= 3; ++i) publisher.publish("k.kept", std::to_string(i));

  Mailbox got;
  xb::Options again = At(server);
  again.session_name = "keeper/3";
  again.resumable = true;
  again.on_message = [&](const xb::Message& m) { got.Put(m.content); };
  xb::Client c(again);
  ASSERT_TRUE(got.WaitForCount(3, 3s)) << got.Values().size() << " of 3";
  EXPECT_EQ(got.Values(), (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
