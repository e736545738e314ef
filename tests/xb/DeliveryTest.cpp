// Every update reaches the application: a subscription's handler, on_message or
// on_error; and none is confirmed to the server before it is queued within the bound
// or handled.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <ondrelxb/xb.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/WireHelpers.h"
#include "xb/Mailbox.h"
#include "xb/UpdateServer.h"

namespace {

using namespace std::chrono_literals;
using ondrelxb::testing::LoopbackPeer;
using ondrelxb::testing::ParsedFrame;
using ondrelxb::testing::ServerFrame;
using ondrelxb::testing::SplitFrame;
using ondrelxb::testing::Unit;
using xbtest::Has;
using xbtest::Mailbox;
using xbtest::PeerOptions;
using xbtest::Update;
using Server = xbtest::UpdateServer;

TEST(XbDelivery, AMessageNoSubscriptionClaimsGoesToOnMessageElseToOnErrorAndIsConfirmedAfter) {
  Server server;
  Mailbox got;  // outlives the client, as the promise its handler waits on
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  xb::Client c(PeerOptions(server.peer));
  c.on_error([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const xb::error& x) {
      got.Put(std::string(x.code() == xb::errc::unclaimed ? "unclaimed: " : "other: ") + x.text());
    }
  });
  // Point-to-point: the server's own subscription id for it, which no Subscription has.
  server.SendUpdate("u-1", Update("__subId:PtP", "ptp.topic", "first"));
  ASSERT_TRUE(got.WaitForCount(1));
  EXPECT_NE(got.Values()[0].find("unclaimed: "), std::string::npos);
  EXPECT_NE(got.Values()[0].find("ptp.topic"), std::string::npos) << got.Values()[0];
  EXPECT_TRUE(server.seen.WaitFor([](const auto& v) { return Has(v, "R update u-1"); }));

  c.on_message([&got, released](const xb::Message& m) {
    got.Put("message " + m.topic + " " + m.content);
    released.wait_for(5s);
  });
  server.SendUpdate("u-2", Update("__subId:PtP", "ptp.topic", "second"));
  ASSERT_TRUE(got.WaitForCount(2));
  EXPECT_EQ(got.Values()[1], "message ptp.topic second");
  // Queued within the bound, so confirmed already though its handler still runs.
  EXPECT_TRUE(server.seen.WaitFor([](const auto& v) { return Has(v, "R update u-2"); }));
  release.set_value();
}

TEST(XbDelivery, BeyondTheBoundAMessageIsConfirmedOnlyOnceHandled) {
  Server server;
  xb::Options o = PeerOptions(server.peer);
  o.max_queued_messages = 2;
  Mailbox handled;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  xb::Client c(o);
  xb::Subscription sub = c.subscribe("t", [&handled, released](const xb::Message& m) {
    if (m.content == "1") {
      handled.Put("running");
      released.wait_for(10s);
    }
    handled.Put(m.content);
  });
  ASSERT_EQ(sub.id(), "sub-1");
  // 1 runs (and blocks); 2 and 3 fill the queue to its bound; 4 and 5 go beyond it.
  server.SendUpdate("u-1", Update("sub-1", "t", "1"));
  ASSERT_TRUE(handled.WaitForCount(1));
  for (int i = 2; i <= 5; ++i) server.SendUpdate("u-" + std::to_string(i), Update("sub-1", "t", std::to_string(i)));
  ASSERT_TRUE(server.seen.WaitFor([](const auto& v) { return Has(v, "R update u-3"); }));
  std::this_thread::sleep_for(300ms);
  for (const char* held : {"R update u-4", "R update u-5"}) EXPECT_FALSE(Has(server.seen.Values(), held)) << held;
  release.set_value();
  ASSERT_TRUE(handled.WaitForCount(6));
  EXPECT_EQ(handled.Values(), (std::vector<std::string>{"running", "1", "2", "3", "4", "5"}));
  EXPECT_TRUE(server.seen.WaitFor([](const auto& v) { return Has(v, "R update u-4") && Has(v, "R update u-5"); }));
}

TEST(XbDelivery, AnUnclaimedMessageDuringASubscribeHoldsBackNoOtherHandler) {
  std::promise<void> answerB;
  std::shared_future<void> answerNow = answerB.get_future().share();
  std::string heldId;
  Server server([&](LoopbackPeer& peer, const ParsedFrame& request) {
    if (request.method != "subscribe" || request.rest.find("topic.b") == std::string::npos) return false;
    // The reply to B waits on a thread of its own, so that the updates go on meanwhile.
    std::thread([&peer, &answerNow, id = request.requestId] {
      answerNow.wait_for(10s);
      peer.Send(ServerFrame('R', id, "subscribe", "", Unit("<qos><subscribe id='sub-b'/></qos>", "", "")));
    }).detach();
    return true;
  });
  Mailbox got;  // outlives the client
  xb::Client c(PeerOptions(server.peer));
  c.on_message([&](const xb::Message& m) { got.Put("unclaimed " + m.content); });
  xb::Subscription a = c.subscribe("topic.a", [&](const xb::Message& m) { got.Put("a " + m.content); });
  auto b = std::async(std::launch::async, [&] {
    return c.subscribe("topic.b", [&](const xb::Message& m) { got.Put("b " + m.content); });
  });
  ASSERT_TRUE(server.seen.WaitForCount(2));  // the subscribes of a and b
  server.SendUpdate("u-1", Update("sub-b", "topic.b", "early"));   // before B's reply
  server.SendUpdate("u-2", Update("sub-x", "topic.x", "nobody"));  // nobody's
  server.SendUpdate("u-3", Update("sub-1", "topic.a", "now"));
  ASSERT_TRUE(got.WaitFor([](const auto& v) { return Has(v, "a now"); }, 2s));
  EXPECT_EQ(got.Values(), std::vector<std::string>{"a now"});
  answerB.set_value();
  xb::Subscription subB = b.get();
  ASSERT_TRUE(got.WaitForCount(3));
  EXPECT_EQ(got.Values(), (std::vector<std::string>{"a now", "b early", "unclaimed nobody"}));
}

TEST(XbDelivery, ASubscribeWhoseReplyCameAfterItsTimeOutIsEndedAtOnce) {
  Server server([](LoopbackPeer& peer, const ParsedFrame& request) {
    if (request.method != "subscribe") return false;
    std::thread([&peer, id = request.requestId] {
      std::this_thread::sleep_for(700ms);
      peer.Send(ServerFrame('R', id, "subscribe", "", Unit("<qos><subscribe id='sub-late'/></qos>", "", "")));
    }).detach();
    return true;
  });
  xb::Options o = PeerOptions(server.peer);
  o.request_timeout = 300ms;
  xb::Client c(o);
  try {
    xb::Subscription s = c.subscribe("slow", [](const xb::Message&) {});
    FAIL() << "subscribed";
  } catch (const xb::error& e) {
    EXPECT_EQ(e.code(), xb::errc::timeout) << e.what();
  }
  EXPECT_TRUE(server.seen.WaitFor([](const auto& v) {
    return std::any_of(v.begin(), v.end(), [](const std::string& s) { return s.rfind("I unSubscribe", 0) == 0; });
  }, 3s));
}

TEST(XbDelivery, AMessageCarriesTheFactsOfItsQos) {
  Server server;
  Mailbox got;  // outlives the client
  xb::Client c(PeerOptions(server.peer));
  std::vector<xb::Message> messages;
  std::mutex mutex;
  xb::Subscription sub = c.subscribe("t", [&](const xb::Message& m) {
    {
      std::lock_guard lock(mutex);
      messages.push_back(m);
    }
    got.Put(m.content);
  });
  server.SendUpdate("u-1", Unit("<qos><state id='OK'/><subscribe id='sub-1'/><priority>HIGH</priority><persistent/>"
                                "<redeliver>2</redeliver>"
                                "<clientProperty name='__isInitialUpdate' type='boolean'>true</clientProperty>"
                                "<clientProperty name='plain'>v 1</clientProperty>"
                                "<clientProperty name='b' encoding='base64'>aMOpbGxv</clientProperty></qos>",
                                "<key oid='t' contentMime='application/json'/>", "{}"));
  server.SendUpdate("u-2", Unit("<qos><state id='ERASED'/><subscribe id='sub-1'/><priority>2</priority></qos>",
                                "<key oid='t'/>", "node/topic/t"));
  ASSERT_TRUE(got.WaitForCount(2));
  std::lock_guard lock(mutex);
  const xb::Message& first = messages[0];
  EXPECT_EQ(first.state, "OK");
  EXPECT_FALSE(first.erased());
  EXPECT_EQ(first.content_type, "application/json");
  EXPECT_EQ(first.priority, 7);
  EXPECT_TRUE(first.persistent);
  EXPECT_EQ(first.redelivered, 2);
  EXPECT_TRUE(first.initial);
  EXPECT_EQ(first.properties, (std::map<std::string, std::string>{
                                  {"__isInitialUpdate", "true"}, {"plain", "v 1"}, {"b", "h\xc3\xa9llo"}}));
  const xb::Message& erased = messages[1];
  EXPECT_TRUE(erased.erased());
  EXPECT_EQ(erased.priority, 2);
  EXPECT_FALSE(erased.persistent);
  EXPECT_FALSE(erased.initial);
  EXPECT_TRUE(erased.properties.empty());
}

TEST(XbDelivery, CloseHandsTheQueuedMessagesToTheirHandlersWithinTheLogoutTimeOut) {
  Server server;
  Mailbox handled;
  {
    xb::Options o = PeerOptions(server.peer);
    o.logout_timeout = 3s;
    xb::Client c(o);
    xb::Subscription sub = c.subscribe("t", [&](const xb::Message& m) {
      std::this_thread::sleep_for(50ms);
      handled.Put(m.content);
    });
    for (int i = 1; i <= 6; ++i) server.SendUpdate("u-" + std::to_string(i), Update("sub-1", "t", std::to_string(i)));
    ASSERT_TRUE(server.seen.WaitFor([](const auto& v) { return Has(v, "R update u-6"); }));
    c.close();
  }
  EXPECT_EQ(handled.Values(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
}

}  // namespace
