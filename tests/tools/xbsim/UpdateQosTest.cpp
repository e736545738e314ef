// What an update's QoS tells of the message: point to point, the stored message of a new
// subscription, an erased topic, and the publisher's client properties.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "SimTestUtil.h"

namespace ondrelxb::xbsim::testing {
namespace {

const std::string kProperty = "<clientProperty name='colour' type='String'>blue</clientProperty>";
const std::string kInitial = "<clientProperty name='__isInitialUpdate' type='boolean'>true</clientProperty>";

// The update QoS parsed: the value a reader finds first under the root.
struct UpdateFacts {
  std::string state, subscribeId, colour, initial;
  bool persistent = false;
};

UpdateFacts Read(const std::string& qos) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(qos.c_str())) << qos;
  const pugi::xml_node root = doc.document_element();
  UpdateFacts facts;
  facts.state = root.child("state").attribute("id").as_string();
  facts.subscribeId = root.child("subscribe").attribute("id").as_string();
  facts.persistent = static_cast<bool>(root.child("persistent"));
  facts.colour = root.find_child_by_attribute("clientProperty", "name", "colour").text().as_string();
  facts.initial = root.find_child_by_attribute("clientProperty", "name", "__isInitialUpdate").text().as_string();
  return facts;
}

class XbsimUpdateQos : public ::testing::Test {
 protected:
  // The next update, confirmed.
  Frame Next(RawClient& c) {
    auto update = c.NextInvocation();
    if (!update || update->method != "update" || update->units.size() != 1) throw std::runtime_error("no update");
    c.Confirm(*update);
    return *update;
  }

  SimServer server_;
};

TEST_F(XbsimUpdateQos, PointToPointUpdatesCarryThePtpSubscriptionAndTheClientProperties) {
  RawClient jack(server_.Port()), pub(server_.Port());
  ASSERT_TRUE(jack.Login("jack/7"));
  ASSERT_TRUE(pub.Login("joe"));
  for (const char* destination : {"jack", "jack/7"}) {
    SCOPED_TRACE(destination);
    Publish(pub, "ptp", "hi", "<qos><persistent/>" + kProperty + "<destination queryType='EXACT'>" + destination +
                                  "</destination></qos>");
    const Frame update = Next(jack);
    EXPECT_EQ(update.units[0].content, "hi");
    const UpdateFacts facts = Read(update.units[0].qos);
    EXPECT_EQ(facts.subscribeId, "__subId:PtP");
    EXPECT_EQ(facts.colour, "blue");
    EXPECT_TRUE(facts.persistent);
    EXPECT_EQ(facts.state, "");
  }
}

TEST_F(XbsimUpdateQos, OnlyTheStoredMessageOfANewSubscriptionIsMarkedInitial) {
  RawClient c(server_.Port());
  ASSERT_TRUE(c.Login("joe"));
  Publish(c, "news", "stored", "<qos>" + kProperty + "</qos>");
  const std::string id = Subscribe(c, "<key oid='news' />");
  const Frame initial = Next(c);
  EXPECT_EQ(initial.units[0].content, "stored");
  EXPECT_NE(initial.units[0].qos.find(kInitial), std::string::npos) << initial.units[0].qos;
  const UpdateFacts stored = Read(initial.units[0].qos);
  EXPECT_EQ(stored.subscribeId, id);
  EXPECT_EQ(stored.colour, "blue");  // the stored message keeps what it was published with
  EXPECT_FALSE(stored.persistent);

  Publish(c, "news", "fresh");
  const Frame fresh = Next(c);
  EXPECT_EQ(fresh.units[0].content, "fresh");
  EXPECT_EQ(Read(fresh.units[0].qos).initial, "");
  EXPECT_EQ(Read(fresh.units[0].qos).colour, "");
}

TEST_F(XbsimUpdateQos, AnErasedTopicsSubscribersAreToldItsStateIsErased) {
  RawClient exact(server_.Port()), query(server_.Port()), other(server_.Port());
  ASSERT_TRUE(exact.Login("joe"));
  ASSERT_TRUE(query.Login("jack"));
  ASSERT_TRUE(other.Login("jim"));
  Publish(exact, "news", "x");
  Publish(exact, "weather", "y");
  const std::string byOid = Subscribe(exact, "<key oid='news' />", "<qos><initialUpdate>false</initialUpdate></qos>");
  const std::string byQuery = Subscribe(query, "<key oid='' queryType='XPATH'>//key</key>",
                                        "<qos><initialUpdate>false</initialUpdate></qos>");
  Subscribe(other, "<key oid='weather' />", "<qos><initialUpdate>false</initialUpdate></qos>");

  const auto erased = other.Call("erase", other.SessionId(), {{"<qos><erase forceDestroy='false'/></qos>",
                                                               "<key oid='news'/>", ""}});
  ASSERT_TRUE(erased);
  ASSERT_EQ(erased->type, 'R');
  for (auto& [client, id] : {std::pair<RawClient*, std::string>{&exact, byOid}, {&query, byQuery}}) {
    const Frame notice = Next(*client);
    EXPECT_EQ(notice.units[0].content, "node1/topic/news");
    EXPECT_EQ(notice.units[0].key, "<key oid='news' contentMime='text/plain'/>");
    const UpdateFacts facts = Read(notice.units[0].qos);
    EXPECT_EQ(facts.state, "ERASED");
    EXPECT_EQ(facts.subscribeId, id);
  }
  ASSERT_TRUE(other.Get("weather"));  // a round trip: a notice would have come before it
  EXPECT_TRUE(other.Invocations().empty());
}

}  // namespace
}  // namespace ondrelxb::xbsim::testing
