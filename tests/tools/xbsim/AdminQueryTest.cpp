#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <regex>

#include "SimTestUtil.h"

namespace ondrelxb::xbsim::testing {
namespace {

const std::regex kTimestamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");
// Digits and nothing else: with regex_match the whole answer must fit, so an empty text, a sign or
// a unit behind the number fails.
const std::regex kNumber(R"(\d+)");

// Text that does not start with a number makes stoll throw, which fails the test, so an error text
// can't slip through as 0.
long long Number(const std::string& text) { return std::stoll(text); }

TEST(XbsimLiveValues, NodeTopicAndSessionValuesAnswerFromState) {
  SimServer server;
  RawClient joe(server.Port());
  ASSERT_TRUE(joe.Login("joe"));
  RawClient jack(server.Port());
  ASSERT_TRUE(jack.Login("jack"));
  const std::string sid = joe.SessionId();
  joe.Call("publish", sid, {{"<qos/>", "<key oid='t1'/>", "v1"}});
  joe.Call("publish", sid, {{"<qos/>", "<key oid='t2'/>", "v2"}});
  joe.Call("subscribe", sid, {{"<qos/>", "<key oid='t1'/>", ""}});
  // This one subscription matches both topics. It counts once in the server's total, which is 2
  // with joe's, but once for each topic: t1 has 2 subscribers and t2 has 1.
  jack.Call("subscribe", jack.SessionId(), {{"<qos/>", "<key queryType='XPATH'>//key</key>", ""}});

  EXPECT_TRUE(std::regex_match(joe.Admin("?serverTimestamp"), kTimestamp));
  EXPECT_EQ(joe.Admin("?numClients"), "3");  // with the server's own
  EXPECT_EQ(joe.Admin("?numTopics"), "2");
  EXPECT_EQ(joe.Admin("?numSubscriptions"), "2");
  // These are separate requests and memory use moves between them, so the figures are held against
  // the total and not against each other.
  const long long freeMem = Number(joe.Admin("?freeMem"));
  const long long usedMem = Number(joe.Admin("?usedMem"));
  const long long totalMem = Number(joe.Admin("?totalMem"));
  EXPECT_GT(totalMem, 0);
  EXPECT_LE(totalMem, Number(joe.Admin("?maxMem")));
  // Two reads of a moving figure: their sum is near the total, not equal to it.
  EXPECT_LE(usedMem, totalMem);
  EXPECT_LE(freeMem, totalMem);

  EXPECT_EQ(joe.Admin("topic/t1/?numSubscribers"), "2");  // joe's by oid, jack's by XPath
  EXPECT_EQ(joe.Admin("topic/t2/?numSubscribers"), "1");
  EXPECT_EQ(joe.Admin("topic/t1/?numOfHistoryEntries"), "1");

  EXPECT_EQ(joe.Admin("client/joe/?numSessions"), "1");
  // On this fresh server joe logged in first, and its session is addressed as -2. A login placed
  // before joe's could change that number.
  const std::string session = "client/joe/-2/";
  EXPECT_TRUE(std::regex_match(joe.Admin(session + "?uptime"), kNumber));
  EXPECT_TRUE(std::regex_match(joe.Admin(session + "?loginDate"), kTimestamp));
  EXPECT_EQ(joe.Admin(session + "?connectionState"), "ALIVE");
  EXPECT_EQ(joe.Admin(session + "?cbQueueMaxMsgs"), "1000");  // from the connect QoS
  EXPECT_TRUE(std::regex_match(joe.Admin(session + "?pingRoundTripDelay"), kNumber));
  // Joe confirms no update in this test. The next test sees the same figure reach 1 after one
  // confirmation.
  EXPECT_EQ(joe.Admin(session + "?numUpdate"), "0");
}

TEST(XbsimLiveValues, CallbackQueueFillCountsUnsentUpdates) {
  SimServer server;
  RawClient slow(server.Port());
  // The login QoS is written out here to set a callback queue limit of 50, which can be told apart
  // from the 1000 that a plain Login asks for.
  ASSERT_TRUE(slow.LoginWithQos(
      "<qos><securityService type='htpasswd' version='1.0'><![CDATA[<user>username</user><passwd>s3cret</passwd>]]>"
      "</securityService><session name='slow'/><queue relating='callback' maxEntries='50'>"
      "<callback type='SOCKET' sessionId='cb'>socket://127.0.0.1:1</callback></queue></qos>"));
  RawClient admin(server.Port());
  ASSERT_TRUE(admin.Login("admin"));
  // The subscription has to exist before the three messages are published, so that each of them
  // becomes an update for this session.
  slow.Call("subscribe", slow.SessionId(), {{"<qos/>", "<key oid='t1'/>", ""}});
  for (const char* v : {"a", "b", "c"}) admin.Call("publish", admin.SessionId(), {{"<qos/>", "<key oid='t1'/>", v}});
  // The first update is out and left unconfirmed; the other two wait in the queue.
  const auto first = slow.NextInvocation();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->method, "update");
  EXPECT_EQ(admin.Admin("client/slow/-2/?cbQueueNumMsgs"), "2");
  EXPECT_EQ(admin.Admin("client/slow/-2/?cbQueueMaxMsgs"), "50");
  slow.Confirm(*first);
  // Waiting for the second update shows that the server has handled the confirmation. The admin
  // client asks over another connection, so without this wait its query could overtake the
  // confirmation and still see 2.
  const auto second = slow.NextInvocation();
  ASSERT_TRUE(second);
  EXPECT_EQ(admin.Admin("client/slow/-2/?cbQueueNumMsgs"), "1");
  // Of three updates one is confirmed, one is out and one waits. The update that is out is in
  // neither figure, so both are 1.
  EXPECT_EQ(admin.Admin("client/slow/-2/?numUpdate"), "1");
}

TEST(XbsimLiveValues, UnknownPropertiesAreIllegalArguments) {
  SimServer server;
  RawClient client(server.Port());
  ASSERT_TRUE(client.Login("joe"));
  // With t1 in place, the topic queries below are refused for their property and not for an
  // unknown topic.
  client.Call("publish", client.SessionId(), {{"<qos/>", "<key oid='t1'/>", "v"}});
  // The queries cover properties asked of the wrong kind of object, such as a session's uptime
  // asked of a topic or a client, a path without a property, an unknown property name, and
  // sessions or clients that do not exist. A kill without a session number must be refused too,
  // not applied to every session of the client.
  for (const char* q : {"topic/t1/?uptime", "topic/t1/?killSession", "topic/t1", "client/joe/?uptime",
                        "client/joe/-2/?numBananas", "client/joe/-9/?killSession", "client/joe/?killSession",
                        "client/nobody/-2/?killSession", "?killSession"}) {
    const auto reply = client.Get(std::string("__cmd:") + q);
    ASSERT_TRUE(reply) << q;
    EXPECT_EQ(reply->type, 'E') << q;
    ASSERT_FALSE(reply->units.empty()) << q;
    // An exception reply carries its error code in the qos field of the first unit.
    EXPECT_EQ(reply->units[0].qos, "user.illegalArgument") << q;
  }
  EXPECT_EQ(client.Admin("client/joe/?sessionList"), "-2");  // nothing was killed
}

TEST(XbsimKillSession, LogsTheSessionOutAndClosesItsConnection) {
  Options o = TestOptions();
  o.demo = true;
  o.killResetMs = 50;
  SimServer server(o);
  RawClient admin(server.Port());
  ASSERT_TRUE(admin.Login("admin"));
  RawClient victim(server.Port());
  ASSERT_TRUE(victim.Login("victim"));
  const std::string victimPublic = admin.Admin("client/victim/?sessionList");
  victim.Call("subscribe", victim.SessionId(), {{"<qos/>", "<key oid='orders.new'/>", ""}});
  EXPECT_EQ(admin.Admin("topic/orders.new/?numSubscribers"), "3");

  const auto reply = admin.Get("__cmd:client/victim/" + victimPublic + "/?killSession");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->type, 'R');
  ASSERT_EQ(reply->units.size(), 1u);
  EXPECT_EQ(reply->units[0].content, "/node/node1/client/victim/" + victimPublic + " killed");
  EXPECT_EQ(reply->units[0].key, "<key oid='__cmd:/node/node1/client/victim/" + victimPublic + "/?killSession'/>");
  EXPECT_TRUE(victim.WaitClosed());
  EXPECT_EQ(admin.Admin("topic/orders.new/?numSubscribers"), "2");  // its subscription went with it
  EXPECT_EQ(admin.Admin("?clientList").find("victim"), std::string::npos);

  // A session without a connection, and one of several of a client.
  EXPECT_EQ(admin.Admin("client/joe/-3/?killSession"), "/node/node1/client/joe/-3 killed");
  EXPECT_EQ(admin.Admin("client/joe/?sessionList"), "-2");
  EXPECT_EQ(admin.Admin("client/joe/?numSessions"), "1");

  // Killing itself: the answer still arrives, then the connection closes.
  const std::string own = admin.Admin("client/admin/?sessionList");
  EXPECT_EQ(admin.Admin("client/admin/" + own + "/?killSession"), "/node/node1/client/admin/" + own + " killed");
  EXPECT_TRUE(admin.WaitClosed());
}

// The dump of a topic, parsed as a program would read it.
class XbsimTopicDump : public ::testing::Test {
 protected:
  // Fetches a topic's dump and returns its root element. The node is a handle into doc_, so the
  // next call invalidates every node obtained before; read what you need first. A failed parse is
  // reported without stopping the test, and lookups on a missing node give empty values, so later
  // checks fail instead of crashing.
  pugi::xml_node Dump(RawClient& client, const std::string& oid) {
    const std::string xml = client.Admin("topic/" + oid + "/?toXml");
    const auto parsed = doc_.load_string(xml.c_str());
    EXPECT_TRUE(parsed) << parsed.description() << "\n" << xml;
    return doc_.document_element();
  }
  pugi::xml_document doc_;
};

TEST_F(XbsimTopicDump, HoldsSettingsStoresTheMessageAndTheSubscriptions) {
  SimServer server;
  RawClient joe(server.Port());
  ASSERT_TRUE(joe.Login("joe"));
  const std::string sid = joe.SessionId();
  const std::string content = "a <b> & 'c' \xc3\xa4";
  joe.Call("publish", sid, {{"<qos/>", "<key oid='t/1' contentMime='text/plain'/>", "first"}});
  EXPECT_EQ(Dump(joe, "t/1").child("newCreated").text().as_string(), std::string("true"));
  joe.Call("publish", sid, {{"<qos><priority>7</priority></qos>", "<key oid='t/1' contentMime='text/plain'/>", content}});
  const auto sub1 = joe.Call("subscribe", sid, {{"<qos><subscribe id='__subId:one'/></qos>", "<key oid='t/1'/>", ""}});
  const auto sub2 = joe.Call("subscribe", sid, {{"<qos/>", "<key queryType='XPATH'>//key[starts-with(@oid,'t/')]</key>", ""}});
  joe.Call("subscribe", sid, {{"<qos/>", "<key oid='other'/>", ""}});
  ASSERT_TRUE(sub1 && sub2);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(sub2->units[0].qos, m, std::regex("subscribe id='([^']*)'")));
  const std::string xpathId = m[1];

  const pugi::xml_node root = Dump(joe, "t/1");
  EXPECT_STREQ(root.name(), "TopicHandler");
  EXPECT_STREQ(root.attribute("id").as_string(), "node1/topic/t/1");
  EXPECT_STREQ(root.attribute("state").as_string(), "ALIVE");
  EXPECT_STREQ(root.child("uniqueKey").text().as_string(), "t/1");
  EXPECT_STREQ(root.child("topicEntry").child("key").attribute("oid").as_string(), "t/1");
  EXPECT_STREQ(root.child("topic").child("queue").attribute("relating").as_string(), "history");
  EXPECT_EQ(root.child("topic").child("queue").attribute("maxEntries").as_int(), 10);
  // Both published messages are kept, oldest first.
  EXPECT_EQ(root.child("MapPlugin").attribute("numOfEntries").as_int(), 2);
  EXPECT_GT(root.child("MapPlugin").attribute("numOfBytes").as_int(), static_cast<int>(content.size() + 5));
  const pugi::xml_node history = root.child("RamQueuePlugin");
  EXPECT_STREQ(history.attribute("id").as_string(), "history:node1/topic/t/1");
  EXPECT_EQ(history.attribute("numOfEntries").as_int(), 2);
  ASSERT_EQ(std::distance(history.children("MsgUnitWrapper").begin(), history.children("MsgUnitWrapper").end()), 2);
  EXPECT_STREQ(history.first_child().child("content").text().as_string(), "first");
  EXPECT_FALSE(history.first_child().child("qos").child("priority"));
  const pugi::xml_node message = history.last_child();
  EXPECT_STREQ(message.child("qos").child("sender").text().as_string(), "joe/-2");
  EXPECT_STREQ(message.child("qos").child("priority").text().as_string(), "7");
  EXPECT_TRUE(std::regex_match(std::string(message.child("qos").child("rcvTimestamp").attribute("nanos").as_string()),
                               kNumber));
  EXPECT_STREQ(message.child("qos").child("route").child("node").attribute("id").as_string(), "node1");
  EXPECT_STREQ(message.child("key").attribute("oid").as_string(), "t/1");
  EXPECT_STREQ(message.child("content").attribute("type").as_string(), "String");
  EXPECT_EQ(message.child("content").text().as_string(), content);  // escaped on the wire, whole when read

  std::vector<std::string> ids;
  for (const pugi::xml_node info : root.children("SubscriptionInfo")) ids.push_back(info.attribute("id").as_string());
  std::vector<std::string> expected{"__subId:one", xpathId};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(joe.Admin("topic/t/1/?numSubscribers"), "2");
  EXPECT_STREQ(root.child("newCreated").text().as_string(), "false");
}

TEST_F(XbsimTopicDump, BinaryContentIsCarriedAsBase64) {
  SimServer server;
  RawClient joe(server.Port());
  ASSERT_TRUE(joe.Login("joe"));
  const struct {
    std::string content;
    const char* type;
    const char* text;
  } cases[] = {
      {std::string("\x00\x01\xff", 3), "base64", "AAH/"},
      {"\xc3", "base64", "ww=="},    // cut UTF-8
      {"ab\x01", "base64", "YWIB"},  // a control character
      {"tab\there", "String", "tab\there"},
  };
  for (const auto& c : cases) {
    joe.Call("publish", joe.SessionId(), {{"<qos/>", "<key oid='bin'/>", c.content}});
    const pugi::xml_node content = Dump(joe, "bin").child("RamQueuePlugin").last_child().child("content");
    EXPECT_STREQ(content.attribute("type").as_string(), c.type) << c.text;
    EXPECT_STREQ(content.text().as_string(), c.text);
  }
}

}  // namespace
}  // namespace ondrelxb::xbsim::testing
