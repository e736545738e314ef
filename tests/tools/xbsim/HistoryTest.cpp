// A topic's history: how many messages it keeps, what a get and a new subscription
// receive of them, and what erase and a kept session's queue make of it.

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <set>

#include "SimTestUtil.h"

namespace ondrelxb::xbsim::testing {
namespace {

using Contents = std::vector<std::string>;

const std::string kInitial = "<clientProperty name='__isInitialUpdate' type='boolean'>true</clientProperty>";

Options WithHistoryMax(std::size_t max) {
  Options o = TestOptions();
  o.historyMax = max;
  return o;
}

void PublishNumbered(RawClient& c, const std::string& oid, int count) {
  for (int i = 1; i <= count; ++i) Publish(c, oid, oid + std::to_string(i));
}

Contents GetContents(RawClient& c, const std::string& key, const std::string& qos) {
  const auto reply = c.Call("get", c.SessionId(), {{qos, key, ""}});
  if (!reply || reply->type != 'R') throw std::runtime_error("get failed: " + qos);
  Contents out;
  for (const MsgUnit& unit : reply->units) out.push_back(unit.content);
  return out;
}

const std::string kAll = "<qos><history numEntries=\"-1\"/></qos>";

TEST(XbsimHistory, ATopicKeepsItsLastMessagesUpToTheLimit) {
  const struct {
    std::size_t max;
    Contents kept;  // newest first
  } cases[] = {
      {1, {"t12"}},
      {3, {"t12", "t11", "t10"}},
      {10, {"t12", "t11", "t10", "t9", "t8", "t7", "t6", "t5", "t4", "t3"}},
      {20, {"t12", "t11", "t10", "t9", "t8", "t7", "t6", "t5", "t4", "t3", "t2", "t1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    SimServer server(WithHistoryMax(c.max));
    RawClient joe(server.Port());
    ASSERT_TRUE(joe.Login("joe"));
    PublishNumbered(joe, "t", 12);
    EXPECT_EQ(GetContents(joe, "<key oid='t'/>", kAll), c.kept);
    EXPECT_EQ(joe.Admin("topic/t/?numOfHistoryEntries"), std::to_string(c.kept.size()));
    pugi::xml_document dump;
    ASSERT_TRUE(dump.load_string(joe.Admin("topic/t/?toXml").c_str()));
    const pugi::xml_node root = dump.document_element();
    EXPECT_EQ(root.child("topic").child("queue").attribute("maxEntries").as_ullong(), c.max);
    Contents listed;
    for (const pugi::xml_node m : root.child("RamQueuePlugin").children("MsgUnitWrapper")) {
      listed.insert(listed.begin(), m.child("content").text().as_string());
    }
    EXPECT_EQ(listed, c.kept);
    EXPECT_EQ(root.child("RamQueuePlugin").attribute("numOfEntries").as_ullong(), c.kept.size());
  }
}

TEST(XbsimHistory, AGetReturnsUpToNumEntriesOfEachTopicInTheAskedOrder) {
  SimServer server;
  RawClient joe(server.Port());
  ASSERT_TRUE(joe.Login("joe"));
  PublishNumbered(joe, "ta", 5);
  PublishNumbered(joe, "tb", 2);
  Publish(joe, "other", "x");
  const std::string exact = "<key oid='ta'/>";
  const std::string query = "<key oid='' queryType='XPATH'>//key[starts-with(@oid,\"t\")]</key>";
  const struct {
    const char* qos;
    const std::string& key;
    Contents expected;
  } cases[] = {
      {"", exact, {"ta5"}},
      {"<qos/>", exact, {"ta5"}},
      {"<qos><history numEntries=\"3\" newestFirst=\"true\"/></qos>\r\n", exact, {"ta5", "ta4", "ta3"}},
      {"<qos><history numEntries='3' newestFirst='false'/></qos>", exact, {"ta3", "ta4", "ta5"}},
      {"<qos><content>false</content><history numEntries=\"3\" newestFirst=\"false\"/></qos>", exact,
       {"ta3", "ta4", "ta5"}},
      {"<qos><history numEntries=\"1\" newestFirst=\"false\"/></qos>", exact, {"ta5"}},
      {"<qos><history numEntries=\"9\"/></qos>", exact, {"ta5", "ta4", "ta3", "ta2", "ta1"}},
      {"<qos><history numEntries=\"-1\" newestFirst=\"false\"/></qos>", exact, {"ta1", "ta2", "ta3", "ta4", "ta5"}},
      {"<qos><history numEntries=\"0\"/></qos>", exact, {}},
      {"<qos/>", query, {"ta5", "tb2"}},
      {"<qos><history numEntries=\"2\"/></qos>", query, {"ta5", "ta4", "tb2", "tb1"}},
      {"<qos><history numEntries=\"-1\" newestFirst=\"false\"/></qos>", query,
       {"ta1", "ta2", "ta3", "ta4", "ta5", "tb1", "tb2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qos);
    EXPECT_EQ(GetContents(joe, c.key, c.qos), c.expected);
  }

  // Each message keeps its own facts.
  const auto reply = joe.Call("get", joe.SessionId(), {{kAll, exact, ""}});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->units.size(), 5u);
  std::set<std::string> stamps;
  for (const MsgUnit& unit : reply->units) {
    pugi::xml_document qos;
    ASSERT_TRUE(qos.load_string(unit.qos.c_str())) << unit.qos;
    stamps.insert(qos.document_element().child("rcvTimestamp").attribute("nanos").as_string());
    EXPECT_FALSE(qos.document_element().child("subscribe")) << unit.qos;
    EXPECT_EQ(unit.key, "<key oid='ta' contentMime='text/plain'/>");
  }
  EXPECT_EQ(stamps.size(), 5u);

  for (const char* bad : {"<qos><history numEntries=\"many\"/></qos>", "<qos><history numEntries=\"\"/></qos>",
                          "<qos><history"}) {
    SCOPED_TRACE(bad);
    const auto refused = joe.Call("get", joe.SessionId(), {{bad, exact, ""}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, 'E');
    ASSERT_FALSE(refused->units.empty());
    EXPECT_EQ(refused->units[0].qos, "user.illegalArgument");
  }
}

TEST(XbsimHistory, ANewSubscriptionGetsUpToNumEntriesOldestFirstUnlessInitialUpdateIsOff) {
  const struct {
    const char* qos;
    Contents initial;
  } cases[] = {
      {"<qos/>", {"t5"}},
      {"<qos><history numEntries=\"3\" newestFirst=\"true\"/></qos>", {"t3", "t4", "t5"}},
      {"<qos><history numEntries='3' newestFirst='false'/></qos>", {"t3", "t4", "t5"}},
      {"<qos><history numEntries=\"-1\"/></qos>", {"t1", "t2", "t3", "t4", "t5"}},
      {"<qos><history numEntries=\"0\"/></qos>", {}},
      {"<qos><initialUpdate>false</initialUpdate></qos>", {}},
      {"<qos><initialUpdate>false</initialUpdate><history numEntries=\"3\" newestFirst=\"true\"/></qos>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qos);
    SimServer server;
    RawClient pub(server.Port()), sub(server.Port());
    ASSERT_TRUE(pub.Login("jack"));
    ASSERT_TRUE(sub.Login("joe"));
    PublishNumbered(pub, "t", 5);
    const std::string id = Subscribe(sub, "<key oid='t'/>", c.qos);
    Publish(pub, "t", "fresh");
    // Whatever comes before the fresh message is what the subscription was given.
    Contents initial;
    for (;;) {
      const auto update = sub.NextInvocation();
      ASSERT_TRUE(update);
      ASSERT_EQ(update->units.size(), 1u);
      sub.Confirm(*update);
      const MsgUnit& unit = update->units[0];
      EXPECT_NE(unit.qos.find("<subscribe id='" + id + "'/>"), std::string::npos) << unit.qos;
      const bool marked = unit.qos.find(kInitial) != std::string::npos;
      if (unit.content == "fresh") {
        EXPECT_FALSE(marked) << unit.qos;
        break;
      }
      EXPECT_TRUE(marked) << unit.qos;
      initial.push_back(unit.content);
    }
    EXPECT_EQ(initial, c.initial);
  }
}

TEST(XbsimHistory, EraseDropsTheWholeHistory) {
  SimServer server;
  RawClient joe(server.Port());
  ASSERT_TRUE(joe.Login("joe"));
  PublishNumbered(joe, "t", 3);
  const auto erased =
      joe.Call("erase", joe.SessionId(), {{"<qos><erase forceDestroy=\"false\"/></qos>", "<key oid='t'/>", ""}});
  ASSERT_TRUE(erased);
  ASSERT_EQ(erased->units.size(), 1u);
  EXPECT_EQ(GetContents(joe, "<key oid='t'/>", kAll), Contents{});
  EXPECT_EQ(joe.Admin("?numTopics"), "0");

  Publish(joe, "t", "again");
  EXPECT_EQ(GetContents(joe, "<key oid='t'/>", kAll), Contents{"again"});
  EXPECT_EQ(joe.Admin("topic/t/?numOfHistoryEntries"), "1");
}

// A kept session's queue holds its own copies: trimming the history loses none of them.
TEST(XbsimHistory, AKeptSessionsQueuedInitialUpdatesOutliveTheHistory) {
  SimServer server(WithHistoryMax(2));
  RawClient pub(server.Port());
  ASSERT_TRUE(pub.Login("jack"));
  PublishNumbered(pub, "t", 3);
  std::string qos = ConnectQos("joe/7", "username", "s3cret");
  const std::string callback = "<callback type=\"SOCKET\"";
  qos.replace(qos.find(callback), callback.size(), callback + " retries=\"-1\"");
  {
    RawClient first(server.Port());
    ASSERT_TRUE(first.LoginWithQos(qos));
    Subscribe(first, "<key oid='t'/>", kAll);
    ASSERT_TRUE(first.NextInvocation());  // and left unconfirmed
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pub.Admin("client/joe/7/?connectionState") != "POLLING") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(5ms);
  }
  Publish(pub, "t", "t4");
  Publish(pub, "t", "t5");
  EXPECT_EQ(pub.Admin("topic/t/?numOfHistoryEntries"), "2");
  EXPECT_EQ(pub.Admin("client/joe/7/?cbQueueNumMsgs"), "4");

  RawClient second(server.Port());
  ASSERT_TRUE(second.LoginWithQos(qos));
  const struct {
    const char* content;
    bool initial;
  } expected[] = {{"t2", true}, {"t3", true}, {"t4", false}, {"t5", false}};
  for (const auto& e : expected) {
    const auto update = second.NextInvocation();
    ASSERT_TRUE(update);
    ASSERT_EQ(update->units.size(), 1u);
    EXPECT_EQ(update->units[0].content, e.content);
    EXPECT_EQ(update->units[0].qos.find(kInitial) != std::string::npos, e.initial) << update->units[0].qos;
    second.Confirm(*update);
  }
  ASSERT_TRUE(second.Get("t"));  // a round trip: nothing more was queued
  EXPECT_TRUE(second.Invocations().empty());
}

}  // namespace
}  // namespace ondrelxb::xbsim::testing
