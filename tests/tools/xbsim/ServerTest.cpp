/*
 * Checks how the simulator answers logins, disconnects and administrative gets, by comparing whole
 * replies with expected text. Each test starts its own server with the options it needs and talks
 * to it through one or more raw clients. Most log in first, because a get without a known session
 * id is refused. Administrative queries are ordinary gets on command oids, so they use the same
 * session and even raise its counters.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "SimTestUtil.h"

namespace ondrelxb::xbsim::testing {
namespace {

// Gives an empty string when there is no reply or no unit, so a comparison fails with a readable
// message instead of reading a missing element.
std::string Qos(const std::optional<Frame>& f) { return f && !f->units.empty() ? f->units[0].qos : ""; }

TEST(XbsimLogin, AcceptsRightCredentialsAndEchoesTheSecurityText) {
  SimServer server;
  RawClient client(server.Port());
  const auto reply = client.Login("joe");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, 'R');
  EXPECT_EQ(reply->method, "connect");
  ASSERT_EQ(reply->units.size(), 1u);
  const std::string& qos = reply->units[0].qos;
  // The request had double quotes around the attributes and the reply has single ones, so the
  // element is written anew; the text inside the CDATA has to come back unchanged.
  EXPECT_NE(qos.find("<securityService type='htpasswd' version='1.0'><![CDATA[<user>username</user>"
                     "<passwd>s3cret</passwd>]]></securityService>"),
            std::string::npos)
      << qos;
  EXPECT_TRUE(std::regex_search(qos, std::regex("<session [^>]*sessionId='sessionId:[0-9a-f]{32}'"))) << qos;

  // A second login gets another, unguessable id.
  RawClient other(server.Port());
  ASSERT_TRUE(other.Login("joe"));
  EXPECT_NE(other.SessionId(), client.SessionId());
  // Two logins under one name live side by side as separate sessions. The second does not replace
  // the first.
  EXPECT_EQ(client.Admin("client/joe/?sessionList"), "-2,-3");
}

TEST(XbsimLogin, PasswordWithXmlSpecialsIsUnescaped) {
  Options o = TestOptions();
  o.password = "a<&'\">b";
  SimServer server(o);
  // ConnectQos escapes the password before putting it in the CDATA. An XML parser leaves CDATA
  // text alone, so the server must unescape it itself before comparing.
  RawClient client(server.Port());
  EXPECT_EQ(client.Login("joe", "username", "a<&'\">b")->type, 'R');
}

TEST(XbsimLogin, RefusalsAreExceptionFrames) {
  SimServer server;
  // Wrong credentials and an unusable session name have different codes. The last two rows carry
  // the right user and password, so the session name alone causes the refusal.
  const struct {
    const char* session;
    const char* user;
    const char* password;
    const char* code;
  } cases[] = {
      {"joe", "username", "wrong", "user.security.authentication.accessDenied"},
      {"joe", "someone", "s3cret", "user.security.authentication.accessDenied"},
      {"", "username", "s3cret", "user.illegalArgument"},
      {"joe/abc", "username", "s3cret", "user.illegalArgument"},
  };
  for (const auto& c : cases) {
    // A new connection for each row, so one refusal cannot influence the next.
    RawClient client(server.Port());
    const auto reply = client.Login(c.session, c.user, c.password);
    ASSERT_TRUE(reply) << c.session << c.user;
    EXPECT_EQ(reply->type, 'E');
    ASSERT_EQ(reply->units.size(), 1u);
    EXPECT_EQ(reply->units[0].qos, c.code);
    // The content begins with the code followed by a zero byte. The comparison takes one character
    // more than the code's length, so a longer code with the same beginning would fail.
    EXPECT_EQ(reply->units[0].content.substr(0, reply->units[0].qos.size() + 1), std::string(c.code) + '\0');
    // A refusal must not repeat the password. The rows with the right password give this check its
    // force.
    EXPECT_EQ(reply->units[0].key.find("s3cret"), std::string::npos);
  }
  RawClient garbled(server.Port());
  EXPECT_EQ(garbled.Call("connect", "", {{"<qos><unclosed>", "", ""}})->type, 'E');
}

TEST(XbsimLogin, AcceptAnyTakesEveryLogin) {
  Options o = TestOptions();
  // With no password set, the login can succeed only through acceptAny.
  o.password.reset();
  o.acceptAny = true;
  SimServer server(o);
  RawClient client(server.Port());
  EXPECT_EQ(client.Login("jack", "whoever", "whatever")->type, 'R');
}

TEST(XbsimLogin, UnknownSessionIdIsRefused) {
  SimServer server;
  RawClient client(server.Port());
  // One id is missing and the other has the right form but was not issued, as this client has not
  // logged in. Both get the same code.
  for (const char* session : {"", "sessionId:00000000000000000000000000000000"}) {
    const auto reply = client.Call("get", session, {{"<qos/>", "<key oid='__cmd:?uptime' />", ""}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 'E');
    EXPECT_EQ(Qos(reply), "user.security.authentication.accessDenied");
  }
}

TEST(XbsimLogin, DisconnectEndsSessionAndClosesSoonAfter) {
  SimServer server;
  RawClient watcher(server.Port());
  ASSERT_TRUE(watcher.Login("watcher"));
  RawClient client(server.Port());
  ASSERT_TRUE(client.Login("joe"));
  EXPECT_EQ(watcher.Admin("?clientList"), "__RequestBroker_internal[node1],joe,watcher");
  // Taken before the request, so the measured time covers the reply and the pause before the
  // close. The reply must be read first, because WaitClosed throws away what it reads.
  const auto start = std::chrono::steady_clock::now();
  const auto reply = client.Call("disconnect", client.SessionId(),
                                 {{"<qos><deleteSubjectQueue>false</deleteSubjectQueue></qos>", "", ""}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, 'R');
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(watcher.Admin("?clientList"), "__RequestBroker_internal[node1],watcher");
}

TEST(XbsimAdmin, NodeQueriesAnswerFromRealState) {
  SimServer server;
  RawClient client(server.Port());
  ASSERT_TRUE(client.Login("joe"));
  const char* queries[] = {"?nodeList", "?startupDate", "?uptime", "?runlevel", "?freeMem", "?instanceId",
                           "?nodeId", "?version", "?revisionNumber", "?hostname", "?port", "?numClients",
                           "?maxClients", "?clientList", "?numTopics", "?topicList", "?subscriptionList"};
  for (const char* q : queries) {
    const auto reply = client.Get(std::string("__cmd:") + q);
    ASSERT_TRUE(reply) << q;
    EXPECT_EQ(reply->type, 'R') << q;
    ASSERT_EQ(reply->units.size(), 1u) << q;
    // The reply's key carries the full path even when the query was short: ?uptime comes back as
    // __cmd:/node/node1/?uptime.
    EXPECT_EQ(reply->units[0].key, std::string("<key oid='__cmd:/node/node1/") + q + "'/>");
  }
  EXPECT_EQ(client.Admin("?nodeId"), "node1");
  // The options ask for port 0, so the answer has to be the port really bound and not the
  // configured one.
  EXPECT_EQ(client.Admin("?port"), std::to_string(server.Port()));
  // The broker's internal client counts too, so one login gives 2.
  EXPECT_EQ(client.Admin("?numClients"), "2");
  EXPECT_EQ(client.Admin("?maxClients"), "2147483647");
  EXPECT_EQ(client.Admin("?numTopics"), "0");
  EXPECT_EQ(client.Admin("?topicList"), "");
  EXPECT_TRUE(std::regex_match(client.Admin("?startupDate"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")));
  EXPECT_TRUE(std::regex_match(client.Admin("?uptime"), std::regex(R"(\d+)")));
  EXPECT_EQ(client.Admin("/node/node1/?nodeId"), "node1");
}

TEST(XbsimAdmin, SessionCountersCountRequestsReceived) {
  SimServer server;
  RawClient client(server.Port());
  ASSERT_TRUE(client.Login("joe"));
  const std::string sid = client.SessionId();
  client.Call("publish", sid, {{"<qos/>", "<key oid='t1' contentMime='text/plain'/>", "v1"}});
  client.Call("publish", sid, {{"<qos/>", "<key oid='t1'/>", "v2"}});
  client.Call("subscribe", sid, {{"<qos/>", "<key oid='t9' />", ""}});
  client.Call("unSubscribe", sid, {{"<qos/>", "<key oid='t9' />", ""}});
  // Nothing has this oid, yet the request counts in numErase: the counters follow requests, not
  // their effect.
  client.Call("erase", sid, {{"<qos><erase forceDestroy='false'/></qos>", "<key oid='nothing'/>", ""}});
  client.Get("t1");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"numPublish", "2"}, {"numGet", "2"}, {"numSubscribe", "1"},
      {"numUnSubscribe", "1"}, {"numErase", "1"}, {"numUpdate", "0"}};
  // Each counter query is itself a get, so numGet has grown by the earlier queries.
  int gets = 1;
  for (const auto& [name, value] : expected) {
    ++gets;
    const std::string expect = name == "numGet" ? std::to_string(gets) : value;
    EXPECT_EQ(client.Admin("client/joe/-2/?" + name), expect) << name;
  }
  const std::string xml = client.Admin("topic/t1/?toXml");
  // The second publish left out contentMime, but the topic still shows the key of the first one,
  // together with the content of the second.
  EXPECT_NE(xml.find("<key oid='t1' contentMime='text/plain'/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<content type='String'>v2</content>"), std::string::npos) << xml;
}

TEST(XbsimAdmin, UnknownQueriesAreExceptionsUnknownOidsAreEmpty) {
  SimServer server;
  RawClient client(server.Port());
  ASSERT_TRUE(client.Login("joe"));
  // A command oid that cannot be resolved is an exception, whether the query, client, session,
  // counter or topic is unknown. A plain oid that does not exist gives a normal reply without
  // units.
  for (const char* q : {"?nonsense", "client/nobody/?sessionList", "client/joe/-99/?numGet",
                        "client/joe/-2/?numBananas", "topic/none/?toXml", "whatever"}) {
    const auto reply = client.Get(std::string("__cmd:") + q);
    ASSERT_TRUE(reply) << q;
    EXPECT_EQ(reply->type, 'E') << q;
    EXPECT_EQ(Qos(reply), "user.illegalArgument") << q;
  }
  const auto none = client.Get("no.such.topic");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->type, 'R');
  EXPECT_TRUE(none->units.empty());
}

TEST(XbsimAdmin, DemoModelAnswersAFullView) {
  Options o = TestOptions();
  o.demo = true;
  SimServer server(o);
  RawClient client(server.Port());
  ASSERT_TRUE(client.Login("browser"));
  // The names come sorted, with the client that has just logged in among those of the demo model.
  EXPECT_EQ(client.Admin("?clientList"),
            "__RequestBroker_internal[node1],browser,jack,joe,monitor,orders-service");
  EXPECT_EQ(client.Admin("client/joe/?sessionList"), "-2,-3");
  EXPECT_EQ(client.Admin("client/monitor/?sessionList"), "1");
  EXPECT_EQ(client.Admin("client/joe/-2/?numUpdate"), "57");
  EXPECT_EQ(client.Admin("?numTopics"), "5");
  const std::string topics = client.Admin("?topicList");
  EXPECT_NE(topics.find("sensors/hall-3/temperature"), std::string::npos);
  EXPECT_EQ(client.Admin("topic/sensors/hall-3/temperature/?numSubscribers"), "1");
  const std::string subscriptions = client.Admin("?subscriptionList");
  // Ids are separated by commas, so four commas mean five subscriptions.
  EXPECT_EQ(std::count(subscriptions.begin(), subscriptions.end(), ','), 4) << subscriptions;
}

TEST(XbsimAdmin, LargeSeededModelListsEverything) {
  Options o = TestOptions();
  o.seedClients = 2000;
  o.seedTopics = 1500;
  SimServer server(o);
  RawClient client(server.Port());
  ASSERT_TRUE(client.Login("joe"));
  const std::string clients = client.Admin("?clientList");
  // 2000 seeded clients, joe and the internal client make 2002 names, hence 2001 commas.
  EXPECT_EQ(std::count(clients.begin(), clients.end(), ','), 2001);
  EXPECT_EQ(client.Admin("?numTopics"), "1500");
  EXPECT_EQ(client.Admin("client/client0007/?sessionList").substr(0, 1), "-");
}

}  // namespace
}  // namespace ondrelxb::xbsim::testing
