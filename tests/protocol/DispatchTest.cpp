// The server's update and ping invocations reaching the events and being confirmed,
// byte for byte, over a real TCP adapter and a scripted peer.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/HandlerFixture.h"

namespace ondrelxb {
namespace {

using namespace std::string_literals;
using testing::ServerFrame;
using testing::Unit;
using testing::WithLengthField;

// The confirmation the client must send for an update or ping with that request id.
std::string Confirmation(const std::string& requestId, const std::string& method) {
  return WithLengthField("\0\0R\0\0"s "1"s + requestId + "\0"s + method + "\0\0\0"s +
                         "<qos><state id='OK'/></qos>\0\0" "0\0"s);
}

class DispatchTest : public testing::HandlerFixture {
 protected:
  void SetUp() override { Login(); }

  // A ping whose confirmation proves that every frame sent before it was handled.
  void Sync(const std::string& id = "client/joe:ping:sync") {
    peer.Send(ServerFrame('I', id, "ping", "", Unit("", "", "sync")));
  }

  struct Update {
    std::string sessionId, key, content, qos;
  };
  std::mutex mutex;
  std::vector<Update> updates;  // filled on the reader thread
  std::vector<std::string> pings;

  void CollectUpdates() {
    handler->SetOnUpdate([this](const std::string& s, const std::string& k, const std::string& c, const std::string& q) {
      std::lock_guard lock(mutex);
      updates.push_back({s, k, c, q});
    });
  }
  void CollectPings() {
    handler->SetOnPing([this](const std::string& content) {
      std::lock_guard lock(mutex);
      pings.push_back(content);
    });
  }
};

TEST_F(DispatchTest, UpdateWithTwoUnitsCallsTheEventTwiceAndConfirmsEach) {
  CollectUpdates();
  const std::string id = "client/joe:update:1797336556626000000";
  peer.Send(ServerFrame('I', id, "update", "callback-session-of-the-frame",
                        Unit("<qos><sender>/node/n/client/x/1</sender></qos>", "<key oid='A'/>", "first") +
                            Unit("<qos/>", "<key oid='B'/>", "sec\0ond"s)));

  EXPECT_EQ(peer.ReadFrame(), Confirmation(id, "update"));
  EXPECT_EQ(peer.ReadFrame(), Confirmation(id, "update"));
  Sync();
  EXPECT_EQ(peer.ReadFrame(), Confirmation("client/joe:ping:sync", "ping"));

  std::lock_guard lock(mutex);
  ASSERT_EQ(updates.size(), 2u);
  // The session id is the login's, not the frame's.
  EXPECT_EQ(updates[0].sessionId, kSessionId);
  EXPECT_EQ(updates[0].key, "<key oid='A'/>");
  EXPECT_EQ(updates[0].content, "first");
  EXPECT_EQ(updates[0].qos, "<qos><sender>/node/n/client/x/1</sender></qos>");
  EXPECT_EQ(updates[1].sessionId, kSessionId);
  EXPECT_EQ(updates[1].content, "sec\0ond"s);
  EXPECT_EQ(log.Count("ONMESSAGE: confirm update", llTrace), 2);
}

TEST_F(DispatchTest, UpdateWithoutEventIsNeitherDeliveredNorConfirmed) {
  peer.Send(ServerFrame('I', "u1", "update", "", Unit("<qos/>", "<key oid='A'/>", "x")));
  Sync();
  // The ping's confirmation is the next frame: nothing went out for the update.
  EXPECT_EQ(peer.ReadFrame(), Confirmation("client/joe:ping:sync", "ping"));
  EXPECT_FALSE(log.Has("ONMESSAGE: confirm update", llTrace));
}

TEST_F(DispatchTest, PingIsConfirmedOnceWhateverItsUnitsAndEvent) {
  // Without an event, then with one, with zero, one and three units.
  struct Case {
    bool event;
    std::string units;
    std::vector<std::string> contents;
  };
  const Case cases[] = {
      {false, "", {}},
      {false, Unit("", "", ""), {}},
      {true, Unit("", "", "a") + Unit("", "", "") + Unit("<qos/>", "<key/>", "c"), {"a", "", "c", "sync"}},  // the sync ping reaches the event too
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    if (c.event) CollectPings();
    const std::string id = "client/joe:ping:" + std::to_string(++n);
    peer.Send(ServerFrame('I', id, "ping", "", c.units));
    Sync();
    EXPECT_EQ(peer.ReadFrame(), Confirmation(id, "ping"));
    EXPECT_EQ(peer.ReadFrame(), Confirmation("client/joe:ping:sync", "ping"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(pings, c.contents);
    pings.clear();
  }
}

TEST_F(DispatchTest, UnknownInvocationIsOnlyLogged) {
  CollectUpdates();
  log.Clear();
  peer.Send(ServerFrame('I', "x1", "somethingElse", "", Unit("<qos/>", "", "")));
  Sync();
  EXPECT_EQ(peer.ReadFrame(), Confirmation("client/joe:ping:sync", "ping"));
  EXPECT_TRUE(log.Has("ONMESSAGE: Received \"somethingElse\" INVOKE", llTrace));
  EXPECT_FALSE(log.Has("ONMESSAGE: Handle \"somethingElse\" INVOKE", llDebug));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(updates.empty());
}

TEST_F(DispatchTest, UpdatesBetweenARequestAndItsReplyAreDelivered) {
  CollectUpdates();
  auto script = Answer([](const testing::ParsedFrame& request) {
    return ServerFrame('I', "u7", "update", "", Unit("<qos/>", "<key oid='T'/>", "meanwhile")) +
           ServerFrame('R', request.requestId, "get", "", Unit("<qos/>", "<key oid='T'/>", "value"));
  });
  IMsgUnitListPtr units = handler->Get(std::make_shared<TGetKey>("T", false), std::make_shared<TGetQos>());
  script.get();
  ASSERT_EQ(units->GetCount(), 1);
  EXPECT_EQ(units->Get(0)->GetContent(), "value");
  EXPECT_EQ(peer.ReadFrame(), Confirmation("u7", "update"));
  std::lock_guard lock(mutex);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].content, "meanwhile");
}

}  // namespace
}  // namespace ondrelxb
