#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "SimTestUtil.h"

namespace ondrelxb::xbsim::testing {
namespace {

// GoogleTest builds a new fixture for each test, so each starts with a fresh server and what it
// asserts about topic lists and session numbers does not depend on test order.
class XbsimPubSub : public ::testing::Test {
 protected:
  SimServer server_;
};

TEST_F(XbsimPubSub, UpdatesGoOneAfterTheOtherEachAfterItsConfirmation) {
  RawClient sub(server_.Port()), pub(server_.Port());
  ASSERT_TRUE(sub.Login("joe"));
  ASSERT_TRUE(pub.Login("jack"));
  const std::string subId = Subscribe(sub, "<key oid='news' />");
  EXPECT_TRUE(subId.starts_with("__subId:"));
  EXPECT_NE(Publish(pub, "news", "first").find("<rcvTimestamp nanos='"), std::string::npos);
  Publish(pub, "news", "second");

  const auto first = sub.NextInvocation();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->method, "update");
  EXPECT_EQ(first->sessionId, "cbid-0123456789");  // the callback address's session id
  // Session numbers run across clients, so the login order matters here: joe logs in first and is
  // -2, jack second and is -3, as the sender below shows.
  EXPECT_TRUE(std::regex_match(first->requestId, std::regex("client/joe/-2:update:\\d+"))) << first->requestId;
  ASSERT_EQ(first->units.size(), 1u);
  EXPECT_EQ(first->units[0].content, "first");
  EXPECT_EQ(first->units[0].key, "<key oid='news' contentMime='text/plain'/>");
  EXPECT_NE(first->units[0].qos.find("<subscribe id='" + subId + "'/>"), std::string::npos);
  EXPECT_NE(first->units[0].qos.find("<sender>jack/-3</sender>"), std::string::npos);

  // Unconfirmed: the second update is held back. The server wrote everything it
  // would before this reply, so nothing may come ahead of it.
  ASSERT_TRUE(sub.Get("news"));
  EXPECT_TRUE(sub.Invocations().empty());
  // An update is counted once it is confirmed, not when it is sent: the first one has been
  // delivered here and the count is still 0.
  EXPECT_EQ(sub.Admin("client/joe/-2/?numUpdate"), "0");

  sub.Confirm(*first);
  const auto second = sub.NextInvocation();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->units[0].content, "second");
  EXPECT_NE(second->requestId, first->requestId);
  sub.Confirm(*second);
  EXPECT_EQ(pub.Admin("client/joe/-2/?numUpdate"), "2");
}

TEST_F(XbsimPubSub, FullCallbackQueueDropsFurtherUpdates) {
  RawClient sub(server_.Port()), pub(server_.Port());
  std::string qos = ConnectQos("joe", "username", "s3cret");
  const std::string from = "<queue relating=\"callback\" maxEntries=\"1000\"";
  // The text must match what ConnectQos writes, character for character. If it is not found,
  // replace throws out_of_range, so the test cannot run on with the default limit of 1000.
  qos.replace(qos.find(from), from.size(), "<queue relating=\"callback\" maxEntries=\"2\"");
  ASSERT_EQ(sub.LoginWithQos(qos)->type, 'R');
  ASSERT_TRUE(pub.Login("jack"));
  Subscribe(sub, "<key oid='q' />");
  for (int i = 1; i <= 5; ++i) Publish(pub, "q", std::to_string(i));
  // One in flight plus two queued; 4 and 5 found the queue full.
  for (const char* expected : {"1", "2", "3"}) {
    const auto u = sub.NextInvocation();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->units.at(0).content, expected);
    // Without this the next queued update would not be sent, and the following turn of the loop
    // would time out.
    sub.Confirm(*u);
  }
  ASSERT_TRUE(sub.Get("q"));
  EXPECT_TRUE(sub.Invocations().empty());
}

TEST_F(XbsimPubSub, InitialUpdateXPathGetUnsubscribeAndErase) {
  RawClient c(server_.Port());
  ASSERT_TRUE(c.Login("joe"));
  Publish(c, "sensors/a", "1");
  Publish(c, "sensors/b", "2");
  Publish(c, "other", "3");

  // The quotes in the XPath are written as entities here and plainly in the erase further down;
  // both forms have to select the same two topics.
  const auto xp = c.Call("get", c.SessionId(),
                         {{"<qos/>", "<key oid='' queryType='XPATH'>//key[starts-with(@oid,&apos;sensors/&apos;)]</key>", ""}});
  ASSERT_TRUE(xp);
  ASSERT_EQ(xp->units.size(), 2u);
  EXPECT_EQ(xp->units[0].content, "1");
  EXPECT_EQ(xp->units[1].content, "2");
  const auto one = c.Get("other");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->units.size(), 1u);
  EXPECT_EQ(one->units[0].content, "3");

  // A subscription to an existing topic gets its current message at once, unless told not to.
  const std::string withInitial = Subscribe(c, "<key oid='other' />");
  const auto initial = c.NextInvocation();
  ASSERT_TRUE(initial);
  EXPECT_EQ(initial->units[0].content, "3");
  c.Confirm(*initial);
  const std::string quiet = Subscribe(c, "<key oid='other' />", "<qos><initialUpdate>false</initialUpdate></qos>");
  // An id chosen by the client is taken over as it stands. Topic x has no message yet, so this
  // subscription brings no initial update, and the check for silence below covers both it and the
  // quiet one.
  const std::string wanted = Subscribe(c, "<key oid='x' />", "<qos><subscribe id='my-sub'/><id>my-sub</id></qos>");
  EXPECT_EQ(wanted, "my-sub");
  ASSERT_TRUE(c.Get("other"));
  EXPECT_TRUE(c.Invocations().empty());
  // The list follows the order of subscribing, so the three ids can be compared as one string.
  EXPECT_EQ(c.Admin("?subscriptionList"), withInitial + "," + quiet + ",my-sub");

  // Unsubscribing by topic removes both subscriptions of it, one reply unit each.
  const auto unsub = c.Call("unSubscribe", c.SessionId(), {{"<qos/>", "<key oid='other' />", ""}});
  ASSERT_TRUE(unsub);
  ASSERT_EQ(unsub->units.size(), 2u);
  EXPECT_EQ(unsub->units[0].qos, "<qos><state id='OK'/><subscribe id='" + withInitial + "'/></qos>");
  const auto byId = c.Call("unSubscribe", c.SessionId(), {{"<qos/>", "<key oid='my-sub' />", ""}});
  ASSERT_EQ(byId->units.size(), 1u);
  // Repeating an unsubscribe is not an error: the reply is still a normal one, with no units
  // because nothing was removed.
  EXPECT_EQ(c.Call("unSubscribe", c.SessionId(), {{"<qos/>", "<key oid='my-sub' />", ""}})->units.size(), 0u);
  EXPECT_EQ(c.Admin("?subscriptionList"), "");

  const auto erased = c.Call("erase", c.SessionId(), {{"<qos><erase forceDestroy='false'/></qos>",
                                                       "<key queryType='XPATH'>//key[starts-with(@oid,'sensors/')]</key>", ""}});
  ASSERT_TRUE(erased);
  ASSERT_EQ(erased->units.size(), 2u);
  EXPECT_EQ(c.Admin("?topicList"), "other");
  EXPECT_TRUE(c.Get("sensors/a")->units.empty());
}

TEST_F(XbsimPubSub, PublishRepliesPerUnitAndPointToPoint) {
  RawClient a(server_.Port()), b(server_.Port());
  ASSERT_TRUE(a.Login("joe"));
  ASSERT_TRUE(b.Login("jack"));
  // The third unit names a receiver in its QoS. The other client has not subscribed to anything,
  // so the update it reads can only come from that destination.
  const auto reply = a.Call("publish", a.SessionId(),
                            {{"<qos/>", "<key oid='m1'/>", "x"}, {"<qos/>", "<key oid='m2'/>", "y"},
                             {"<qos><destination queryType='EXACT'>jack</destination></qos>", "<key oid='ptp'/>", "hi"}});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->units.size(), 3u);
  EXPECT_NE(reply->units[1].qos.find("<key oid='m2'/>"), std::string::npos);
  const auto ptp = b.NextInvocation();
  ASSERT_TRUE(ptp);
  EXPECT_EQ(ptp->units[0].content, "hi");

  // Three ways for a key to be refused: markup that is not closed, an element that is not a key,
  // and an oid in the administrative command space.
  for (const char* key : {"<key oid='m1'", "<notakey/>", "<key oid='__cmd:?uptime'/>"}) {
    const auto bad = a.Call("publish", a.SessionId(), {{"<qos/>", key, "x"}});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->type, 'E') << key;
  }
  // A one-way publish stores the message and gets no reply.
  a.SendRequest("publishOneway", a.SessionId(), {{"<qos/>", "<key oid='quiet'/>", "q"}});
  EXPECT_EQ(a.Get("quiet")->units.at(0).content, "q");
}

TEST(XbsimPing, PingsAtTheIntervalAndDropsAnUnansweredSession) {
  Options o = TestOptions();
  o.pingTimeoutMs = 300;
  SimServer server(o);
  RawClient watcher(server.Port());
  ASSERT_TRUE(watcher.Login("watcher"));
  RawClient c(server.Port());
  // Has to be off before pings start, or the client would answer them itself and NextInvocation
  // would not return them.
  c.SetAutoPing(false);
  ASSERT_TRUE(c.Login("joe", "username", "s3cret", 30));

  for (int i = 0; i < 3; ++i) {
    const auto ping = c.NextInvocation(2s);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->type, 'I');
    EXPECT_EQ(ping->method, "ping");
    EXPECT_EQ(ping->sessionId, "");
    ASSERT_EQ(ping->units.size(), 1u);
    EXPECT_EQ(ping->units[0].qos + ping->units[0].key + ping->units[0].content, "");
    EXPECT_TRUE(std::regex_match(ping->requestId, std::regex("client/joe:ping:\\d{19}"))) << ping->requestId;
    c.Confirm(*ping);
  }
  // Now leave one unanswered: no second ping comes while it is open, and the session goes.
  ASSERT_TRUE(c.NextInvocation(2s));
  // The wait lies between two limits: 150 ms is five ping intervals of 30 ms, long enough for
  // another ping to show, yet half the 300 ms ping timeout, so the session is still open.
  EXPECT_FALSE(c.NextInvocation(150ms));
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(watcher.Admin("?clientList"), "__RequestBroker_internal[node1],watcher");
}

TEST(XbsimLoad, TwentyClientsEachPublishAndGetEveryUpdateOnce) {
  SimServer server;
  constexpr int kClients = 20;
  constexpr int kEach = 5;
  // Holds back the publishing until all 20 clients have subscribed. A later subscriber would miss
  // earlier messages and never reach its 100 updates.
  std::latch subscribed(kClients);
  std::mutex mutex;
  std::vector<std::string> failures;
  // Sized before the threads start, and each thread writes only the element of its own index, so
  // no lock is needed. A multiset keeps duplicates, so an update delivered twice in place of
  // another makes the final comparison fail.
  std::vector<std::multiset<std::string>> received(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      try {
        RawClient c(server.Port());
        if (!c.Login("client" + std::to_string(i))) throw std::runtime_error("login");
        Subscribe(c, "<key oid='shared' />");
        subscribed.arrive_and_wait();
        for (int j = 0; j < kEach; ++j) {
          const auto id = c.SendRequest("publish", c.SessionId(),
                                        {{"<qos/>", "<key oid='shared'/>", std::to_string(i) + ":" + std::to_string(j)}});
          // Updates from other clients may come before this reply; ReadReply keeps them, and the
          // loop below takes those first.
          if (!c.ReadReply(id, 10s)) throw std::runtime_error("publish reply");
        }
        // Each client also receives its own messages, so the goal is 20 * 5 = 100 updates.
        while (received[static_cast<std::size_t>(i)].size() < kClients * kEach) {
          const auto u = c.NextInvocation(10s);
          if (!u) throw std::runtime_error("update missing");
          received[static_cast<std::size_t>(i)].insert(u->units.at(0).content);
          c.Confirm(*u);
        }
        // Nothing more may follow: a round trip shows whatever was sent before it.
        c.Get("shared");
        if (!c.Invocations().empty()) throw std::runtime_error("an extra update");
      } catch (const std::exception& e) {
        // GoogleTest assertions are left to the main thread. Workers collect their failures under
        // the lock, and the list is read after all of them are joined.
        const std::lock_guard lock(mutex);
        failures.push_back(std::to_string(i) + ": " + e.what());
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(failures.empty()) << failures.front();
  std::multiset<std::string> expected;
  for (int i = 0; i < kClients; ++i) {
    for (int j = 0; j < kEach; ++j) expected.insert(std::to_string(i) + ":" + std::to_string(j));
  }
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(received[static_cast<std::size_t>(i)], expected) << i;
}

}  // namespace
}  // namespace ondrelxb::xbsim::testing
