// What becomes of a session when its socket goes: kept and resumed, ended, timed out,
// killed; and a server that restarts on the same port.

#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "SimTestUtil.h"
#include "support/ChildProcess.h"

namespace ondrelxb::xbsim::testing {
namespace {

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no '" + from + "' in the QoS");
  text.replace(at, from.size(), to);
}

// A login that asks the server to keep its session: callback retries -1. Without a
// timeout the session element names none.
std::string KeptQos(const std::string& session, const std::string& callbackId = "cbid-first",
                    std::optional<std::string> timeout = "86400000", const std::string& password = "s3cret") {
  std::string qos = ConnectQos(session, "username", password, 0, callbackId);
  Replace(qos, "<callback type=\"SOCKET\"", "<callback type=\"SOCKET\" retries=\"-1\"");
  Replace(qos, " timeout=\"86400000\"", timeout ? " timeout=\"" + *timeout + "\"" : "");
  return qos;
}

std::string ReplyQos(const std::optional<Frame>& reply) {
  if (!reply || reply->type != 'R' || reply->units.empty()) return "no reply";
  return reply->units[0].qos;
}

// Bounded: true once the check holds.
template <typename Check>
bool WaitFor(Check check, ms bound = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool Listed(RawClient& watcher, const std::string& client) {
  return watcher.Admin("?clientList").find(client) != std::string::npos;
}

TEST(XbsimKeptSession, ANewLoginGetsWhatWasQueuedTheFirstUpdateAheadOfTheReply) {
  for (const bool replyFirst : {false, true}) {
    SCOPED_TRACE(replyFirst ? "--connect-reply-first" : "default");
    Options o = TestOptions();
    o.connectReplyFirst = replyFirst;
    SimServer server(o);
    RawClient pub(server.Port());
    ASSERT_TRUE(pub.Login("jack"));
    std::string secret, subId;
    {
      RawClient first(server.Port());
      const auto reply = first.LoginWithQos(KeptQos("joe/7"));
      EXPECT_NE(ReplyQos(reply).find("<reconnected>false</reconnected>"), std::string::npos) << ReplyQos(reply);
      secret = first.SessionId();
      subId = Subscribe(first, "<key oid='news' />");
      Publish(pub, "news", "a");
      ASSERT_TRUE(first.NextInvocation());  // and left unconfirmed
    }
    ASSERT_TRUE(WaitFor([&] { return pub.Admin("client/joe/7/?connectionState") == "POLLING"; }));
    Publish(pub, "news", "b");
    Publish(pub, "news", "c");
    EXPECT_EQ(pub.Admin("client/joe/7/?cbQueueNumMsgs"), "3");  // the unconfirmed one is sent again

    RawClient second(server.Port());
    const auto reply = second.LoginWithQos(KeptQos("joe/7", "cbid-second"));
    EXPECT_NE(ReplyQos(reply).find("<reconnected>true</reconnected>"), std::string::npos) << ReplyQos(reply);
    EXPECT_NE(ReplyQos(reply).find("client/joe/7' sessionId='" + secret + "'"), std::string::npos);
    EXPECT_EQ(second.SessionId(), secret);
    EXPECT_EQ(second.Invocations().size(), replyFirst ? 0u : 1u);
    for (const auto& [content, size] : {std::pair{"a", 3}, {"b", 2}, {"c", 1}}) {
      const auto update = second.NextInvocation();
      ASSERT_TRUE(update);
      EXPECT_EQ(update->method, "update");
      EXPECT_EQ(update->sessionId, "cbid-second");  // the new login's callback
      ASSERT_EQ(update->units.size(), 1u);
      EXPECT_EQ(update->units[0].content, content);
      const std::string& qos = update->units[0].qos;
      EXPECT_NE(qos.find("<queue index='0' size='" + std::to_string(size) + "'/>"), std::string::npos) << qos;
      EXPECT_NE(qos.find("<subscribe id='" + subId + "'/>"), std::string::npos) << qos;
      second.Confirm(*update);
    }
    EXPECT_EQ(second.Admin("client/joe/7/?connectionState"), "ALIVE");
    EXPECT_EQ(second.Admin("client/joe/?numSessions"), "1");

    // A login of the name while it is still connected takes it over; the old socket closes.
    RawClient third(server.Port());
    EXPECT_NE(ReplyQos(third.LoginWithQos(KeptQos("joe/7", "cbid-third"))).find("<reconnected>true</reconnected>"),
              std::string::npos);
    EXPECT_TRUE(second.WaitClosed());
    Publish(pub, "news", "d");
    const auto next = third.NextInvocation();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sessionId, "cbid-third");
    EXPECT_EQ(next->units.at(0).content, "d");
    EXPECT_NE(next->units[0].qos.find("<queue index='0' size='1'/>"), std::string::npos) << next->units[0].qos;
  }
}

TEST(XbsimKeptSession, WithoutRetriesOrAPositiveIdTheSessionEndsWithItsSocket) {
  const struct {
    const char* name;
    std::string qos;
    const char* again;  // the session name of the next login
  } cases[] = {
      {"no retries", ConnectQos("joe/7", "username", "s3cret"), "joe/7"},
      {"no public id", KeptQos("joe"), "joe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimServer server;
    RawClient pub(server.Port());
    ASSERT_TRUE(pub.Login("jack"));
    {
      RawClient first(server.Port());
      ASSERT_EQ(first.LoginWithQos(c.qos)->type, 'R');
      Subscribe(first, "<key oid='news' />");
    }
    ASSERT_TRUE(WaitFor([&] { return !Listed(pub, "joe"); }));
    Publish(pub, "news", "lost");
    RawClient again(server.Port());
    EXPECT_NE(ReplyQos(again.LoginWithQos(KeptQos(c.again))).find("<reconnected>false</reconnected>"),
              std::string::npos);
    EXPECT_EQ(again.Admin("?subscriptionList"), "");
    ASSERT_TRUE(again.Get("news"));  // a round trip: whatever was sent before it is here
    EXPECT_TRUE(again.Invocations().empty());
  }
}

TEST(XbsimKeptSession, WhileAwayItsQueueHoldsUpToTheLimit) {
  Options o = TestOptions();
  o.keptQueueMax = 2;
  SimServer server(o);
  RawClient pub(server.Port());
  ASSERT_TRUE(pub.Login("jack"));
  {
    RawClient first(server.Port());
    ASSERT_TRUE(first.LoginWithQos(KeptQos("joe/7")));
    Subscribe(first, "<key oid='news' />");
  }
  ASSERT_TRUE(WaitFor([&] { return pub.Admin("client/joe/7/?connectionState") == "POLLING"; }));
  for (const char* content : {"1", "2", "3"}) Publish(pub, "news", content);
  EXPECT_EQ(pub.Admin("client/joe/7/?cbQueueNumMsgs"), "2");
  RawClient second(server.Port());
  ASSERT_TRUE(second.LoginWithQos(KeptQos("joe/7")));
  for (const char* content : {"1", "2"}) {
    const auto update = second.NextInvocation();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->units.at(0).content, content);
    second.Confirm(*update);
  }
  ASSERT_TRUE(second.Get("news"));
  EXPECT_TRUE(second.Invocations().empty());
}

TEST(XbsimKeptSession, EndsItsTimeOutAfterTheSocketWent) {
  const struct {
    const char* name;
    std::optional<std::string> timeout;  // in the connect QoS
    long long optionMs;
  } cases[] = {
      {"the connect QoS's", "300", 86400000},
      {"the default", std::nullopt, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = TestOptions();
    o.sessionTimeoutMs = c.optionMs;
    SimServer server(o);
    RawClient watcher(server.Port());
    ASSERT_TRUE(watcher.Login("watcher"));
    auto gone = std::chrono::steady_clock::now();
    {
      RawClient first(server.Port());
      EXPECT_NE(ReplyQos(first.LoginWithQos(KeptQos("joe/7", "cb", c.timeout))).find(" timeout='300' "),
                std::string::npos);
      Subscribe(first, "<key oid='news' />");
      gone = std::chrono::steady_clock::now();
    }
    ASSERT_TRUE(WaitFor([&] { return !Listed(watcher, "joe"); }));
    EXPECT_GE(std::chrono::steady_clock::now() - gone, 300ms);
    RawClient again(server.Port());
    EXPECT_NE(ReplyQos(again.LoginWithQos(KeptQos("joe/7"))).find("<reconnected>false</reconnected>"),
              std::string::npos);
    EXPECT_EQ(again.Admin("?subscriptionList"), "");
  }
}

TEST(XbsimKillSession, TheVictimsSocketIsResetAfterTheDelay) {
  Options o = TestOptions();
  o.killResetMs = 300;
  SimServer server(o);
  RawClient admin(server.Port());
  ASSERT_TRUE(admin.Login("admin"));
  RawClient victim(server.Port());
  ASSERT_TRUE(victim.LoginWithQos(KeptQos("victim/7")));
  Subscribe(victim, "<key oid='news' />");
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_EQ(admin.Admin("client/victim/7/?killSession"), "/node/node1/client/victim/7 killed");
  // Until the reset the socket stays open, but the session is gone.
  const auto refused = victim.Get("news");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->type, 'E');
  EXPECT_TRUE(victim.WaitClosed());
  EXPECT_GE(std::chrono::steady_clock::now() - killed, 300ms);
  EXPECT_TRUE(victim.WasReset());
  // A killed session is not kept, whatever its login asked.
  RawClient again(server.Port());
  EXPECT_NE(ReplyQos(again.LoginWithQos(KeptQos("victim/7"))).find("<reconnected>false</reconnected>"),
            std::string::npos);
  EXPECT_EQ(again.Admin("?subscriptionList"), "");
}

// Sessions live in memory only: a restart on the same port, right after a kill that left
// a connection behind, serves again and knows none of them.
TEST(XbsimRestart, ANewProcessListensOnTheSamePortAtOnce) {
  std::optional<ondrelxb::testing::XbsimServer> sim(std::in_place);
  const auto port = static_cast<std::uint16_t>(sim->Port());
  const std::string password = ondrelxb::testing::XbsimServer::kPassword;
  RawClient before(port);
  ASSERT_NE(ReplyQos(before.LoginWithQos(KeptQos("joe/7", "cb", "86400000", password))), "no reply");
  Subscribe(before, "<key oid='news' />");
  sim.reset();  // SIGKILL: the kernel closes the server's side first, which waits in TIME_WAIT
  EXPECT_TRUE(before.WaitClosed());
  before.Close();

  sim.emplace(std::vector<std::string>{"--port", std::to_string(port)});
  ASSERT_EQ(sim->Port(), port);
  RawClient after(port);
  EXPECT_NE(ReplyQos(after.LoginWithQos(KeptQos("joe/7", "cb", "86400000", password))).find("<reconnected>false<"),
            std::string::npos);
  EXPECT_EQ(after.Admin("?subscriptionList"), "");
}

}  // namespace
}  // namespace ondrelxb::xbsim::testing
