/*
 * Pins the starting values and storage rules of the QoS, callback address and query key types,
 * with no XML written or read. Objects are built directly and read back through their getters, so
 * a changed default fails here as a plain value. The tests share no state; one helper covers the
 * subject and callback queues, which start out equal except for their relating name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "platform/Errors.h"
#include "qos/xbQosTypes.h"

using namespace ondrelxb;

namespace {

// A null queue ends this helper and not the calling test, because ASSERT_NE returns from the
// function it stands in, which therefore has to return void. The byte limits are 10 * 1024 * 1024
// and 2 * 1024 * 1024.
void ExpectQueueDefaults(const ICbQueuePropertyPtr& queue, const std::string& relating) {
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->GetRelating(), relating);
  EXPECT_EQ(queue->GetType(), "CACHE");
  EXPECT_EQ(queue->GetVersion(), "1.0");
  EXPECT_EQ(queue->GetMaxBytes(), 10485760);
  EXPECT_EQ(queue->GetMaxBytesCache(), 2097152);
  EXPECT_EQ(queue->GetMaxEntries(), 1000);
  EXPECT_EQ(queue->GetMaxEntriesCache(), 1000);
  EXPECT_EQ(queue->GetOnOverflow(), "deadMessage");
}

}  // namespace

TEST(ConnectQos, DefaultsAndOwnQueues) {
  IConnectQosPtr qos = std::make_shared<TConnectQos>("joe", "secret");
  EXPECT_EQ(qos->GetUserName(), "joe");
  EXPECT_EQ(qos->GetPassWord(), "secret");
  EXPECT_EQ(qos->GetSessionName(), "");
  EXPECT_EQ(qos->GetSessionTimeOut(), 86400000);
  EXPECT_EQ(qos->GetMaxSessions(), 10);
  EXPECT_FALSE(qos->GetPersistent());
  EXPECT_TRUE(qos->GetAllowPeerToPeer());
  EXPECT_FALSE(qos->GetClearSessions());
  EXPECT_EQ(qos->CallbackAddressCount(), 0);
  // With no address stored the getter gives null instead of throwing, unlike the list getters of
  // the publish QoS.
  EXPECT_EQ(qos->GetCallbackAddress(0), nullptr);
  ExpectQueueDefaults(qos->GetSubjectQueue(), "subject");
  ExpectQueueDefaults(qos->GetCallbackQueue(), "callback");
  // The queues must be two objects; if they were one, the change to the subject queue below would
  // also show up in the callback queue.
  EXPECT_NE(qos->GetSubjectQueue(), qos->GetCallbackQueue());
  // Changed through the returned reference, kept by the QoS.
  qos->GetSubjectQueue()->SetMaxEntriesCache(5);
  EXPECT_EQ(qos->GetSubjectQueue()->GetMaxEntriesCache(), 5);
  EXPECT_EQ(qos->GetSubjectQueue()->GetMaxEntries(), 1000);
  EXPECT_EQ(qos->GetSubjectQueue()->GetMaxBytesCache(), 2097152);
  EXPECT_EQ(qos->GetCallbackQueue()->GetMaxEntriesCache(), 1000);
}

// One slot sits behind an indexed interface: a second add replaces the first address, the getter
// and setter ignore the index, even -1, and storing null brings the count back to 0.
TEST(ConnectQos, HoldsOneCallbackAddressWhateverTheIndex) {
  TConnectQos qos("u", "p");
  auto first = std::make_shared<TCallbackAddress>();
  auto second = std::make_shared<TCallbackAddress>();
  qos.AddCallbackAddress(first);
  EXPECT_EQ(qos.CallbackAddressCount(), 1);
  qos.AddCallbackAddress(second);
  EXPECT_EQ(qos.CallbackAddressCount(), 1);
  for (int index : {0, 1, 7, -1}) EXPECT_EQ(qos.GetCallbackAddress(index), second);
  qos.SetCallbackAddress(3, first);
  EXPECT_EQ(qos.GetCallbackAddress(0), first);
  qos.SetCallbackAddress(0, nullptr);
  EXPECT_EQ(qos.CallbackAddressCount(), 0);
}

TEST(CallbackAddress, DefaultsAndFreshSessionIds) {
  TCallbackAddress a;
  TCallbackAddress b;
  EXPECT_EQ(a.GetType(), "SOCKET");
  EXPECT_EQ(a.GetPingInterval(), 1000);
  EXPECT_EQ(a.GetRetries(), 5);
  EXPECT_EQ(a.GetAddress(), "");

  // After an 18 character prefix come 38 characters: 32 uppercase hex digits, 4 hyphens and 2
  // braces, 56 in all. The pattern leaves the prefix open; the substr check below compares it with
  // the constant.
  const std::regex form("^.{18}\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
  for (const TCallbackAddress* address : {&a, &b}) {
    const std::string id = address->GetSessionId();
    EXPECT_EQ(id.size(), 56u) << id;
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    EXPECT_EQ(id.substr(0, 18), kCallbackSessionIdPrefix);
  }
  EXPECT_NE(a.GetSessionId(), b.GetSessionId());
}

TEST(QueryKeys, TextGoesToXPathOrOidByFlag) {
  // A generic lambda serves the four key types through their equally named getters, and auto&&
  // lets it take the temporaries passed in below.
  auto check = [](auto&& key, const std::string& text, bool isXPath) {
    SCOPED_TRACE(text);
    EXPECT_EQ(key.GetIsXPath(), isXPath);
    EXPECT_EQ(key.GetXPath(), isXPath ? text : "");
    EXPECT_EQ(key.GetOid(), isXPath ? "" : text);
  };
  for (bool isXPath : {false, true}) {
    const std::string text = isXPath ? "//key[@oid='a']" : "__cmd:?clientList";
    check(TGetKey(text, isXPath), text, isXPath);
    check(TSubscribeKey(text, isXPath), text, isXPath);
    check(TUnSubscribeKey(text, isXPath), text, isXPath);
    check(TEraseKey(text, isXPath), text, isXPath);
  }
}

TEST(QosDefaults, ReplyAndRequestObjects) {
  TUpdateQos update;
  EXPECT_EQ(update.GetPriority(), 5);
  EXPECT_EQ(update.GetLifeTime(), 0);
  EXPECT_FALSE(update.GetForceDestroy());
  EXPECT_EQ(update.GetRcvTimestamp(), 0.0);
  EXPECT_EQ(update.GetSender(), "");

  TGetQos get;
  EXPECT_EQ(get.GetHistoryNumEntries(), 1);
  EXPECT_TRUE(get.GetHistoryNewestFirst());
  EXPECT_TRUE(get.GetWantContent());

  TConnectReturnQos connected;
  EXPECT_EQ(connected.GetSessionId(), "");
  EXPECT_FALSE(connected.GetReconnected());
  TDisconnectQos disconnect;
  EXPECT_FALSE(disconnect.GetClearSessions());
  EXPECT_FALSE(disconnect.GetDeleteSubjectQueue());

  TPublishReturnQos published;
  EXPECT_EQ(published.GetRcvTimestamp(), 0.0);
  // State info and state are separate fields, so setting one leaves the other empty.
  published.SetStateInfo("queued");
  EXPECT_EQ(published.GetStateInfo(), "queued");
  EXPECT_EQ(published.GetState(), "");

  TSubscribeReturnQos subscribed;
  subscribed.SetSubscriptionId("__subId:1");
  EXPECT_EQ(subscribed.GetSubscriptionId(), "__subId:1");
  EXPECT_EQ(subscribed.GetState(), "");
  EXPECT_EQ(subscribed.GetStateInfo(), "");
}

TEST(PublishQos, ListsKeepOrderAndRejectBadIndexes) {
  TPublishQos qos;
  EXPECT_EQ(qos.GetDestinationCount(), 0);
  // Adding returns the index of the new entry, counted from 0 and separately for destinations and
  // client properties.
  EXPECT_EQ(qos.AddDestination(std::make_shared<TDestination>("joe")), 0);
  EXPECT_EQ(qos.AddDestination(std::make_shared<TDestination>("sam", true)), 1);
  EXPECT_EQ(qos.GetDestination(1)->GetAddress(), "sam");
  EXPECT_TRUE(qos.GetDestination(1)->GetForceQueuing());
  EXPECT_EQ(qos.AddClientProperty("a", "1"), 0);
  EXPECT_EQ(qos.GetClientPropertyName(0), "a");
  EXPECT_EQ(qos.GetClientPropertyValue(0), "1");
  // With two destinations the valid indexes are 0 and 1, so 2 is the first to fail; with one
  // client property it is 1.
  EXPECT_THROW(qos.GetDestination(2), ListIndexError);
  EXPECT_THROW(qos.GetDestination(-1), ListIndexError);
  EXPECT_THROW(qos.GetClientPropertyName(1), ListIndexError);
}
