#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Frame.h"
#include "Model.h"
#include "Options.h"
#include "Xml.h"

namespace ondrelxb::xbsim {
namespace {

using namespace std::string_literals;

TEST(XbsimFrame, PingReplyMatchesGoldenBytes) {
  Frame reply;
  reply.type = 'R';
  reply.requestId = "12345";
  reply.method = "ping";
  reply.units.push_back({"<qos><state id='OK'/></qos>", "", ""});
  // The length field counts its own 10 bytes: 10 + 6 + 13 + 29 + 2 = 60. The s suffix keeps the
  // NULs inside the literals. The last "0" stands in a literal of its own because directly behind
  // \0 it would be read as part of the octal escape.
  const std::string golden =
      "0000000060"s + "\0\0R\0\0001"s + "12345\0ping\0\0\0"s + "<qos><state id='OK'/></qos>\0\0"s + "0\0"s;
  EXPECT_EQ(EncodeFrame(reply), golden);
  // Blank padding changes the length field alone; the other 50 bytes stay the same.
  EXPECT_EQ(EncodeFrame(reply, true), "        60" + golden.substr(10));
}

TEST(XbsimFrame, InvocationWithOpaqueIdAndNulContentRoundTrips) {
  Frame f;
  f.type = 'I';
  f.requestId = "client/joe:update:1797336556626000000";
  f.method = "update";
  f.sessionId = "cb-id";
  // Content may hold NULs because it is read by its length and not up to a terminator. The second
  // unit is empty throughout and must still come back as a unit.
  f.units = {{"<qos/>", "<key oid='a'/>", "x\0y\0"s}, {"", "", ""}};
  const std::string bytes = EncodeFrame(f);
  // The length covers the whole frame, while DecodeBody expects what follows the 10 bytes of the
  // length field.
  ASSERT_EQ(ParseLengthField(bytes.substr(0, 10)), bytes.size());
  const Frame back = DecodeBody(std::string_view(bytes).substr(10));
  EXPECT_EQ(back.type, 'I');
  EXPECT_EQ(back.requestId, f.requestId);
  EXPECT_EQ(back.method, "update");
  EXPECT_EQ(back.sessionId, "cb-id");
  ASSERT_EQ(back.units.size(), 2u);
  EXPECT_EQ(back.units[0].content, "x\0y\0"s);
  EXPECT_EQ(back.units[1].qos, "");
}

// The field is exactly 10 characters: blanks, zeros or both in front, then digits up to the end.
// Signs, trailing blanks and a field without digits give nullopt. Ten nines are a valid length
// here, more than 32 bits can hold; refusing such a size is left to the caller.
TEST(XbsimFrame, LengthFieldForms) {
  const struct {
    std::string field;
    std::optional<std::size_t> expected;
  } cases[] = {
      {"0000000196", 196}, {"       196", 196}, {"  00000196", 196}, {"9999999999", 9999999999ULL},
      {"          ", std::nullopt}, {"000000019x", std::nullopt}, {"-000000001", std::nullopt},
      {"196       ", std::nullopt}, {"00000196", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLengthField(c.field), c.expected) << "'" << c.field << "'";
}

TEST(XbsimFrame, MalformedBodiesAreRejected) {
  // A complete header without units, which is valid by itself as the last check shows. The bad
  // bodies built on it therefore fail because of their unit.
  const std::string header = "\0\0I\0\0001"s + "1\0get\0sid\0\0"s;
  const std::string bad[] = {
      "\0\0I"s,                              // shorter than the flags
      "\0\0I\0\0001"s + "1\0get\0sid"s,      // session id without NUL
      header + "q\0k\0"s,                    // unit without content length
      header + "q\0k\0x1\0"s,                // length not a number
      header + "q\0k\0-1\0"s,                // negative length
      header + "q\0k\0005\0abc"s,            // content shorter than its length
  };
  for (const auto& body : bad) EXPECT_THROW(DecodeBody(body), FrameError) << testing::PrintToString(body);
  EXPECT_TRUE(DecodeBody(header).units.empty());
}

TEST(XbsimOptions, ParsesAndRejects) {
  const char* good[] = {"xbsim", "--port", "0", "--demo", "--clients", "10", "--topics", "5", "--delay-ms", "30",
                        "--close-after", "2", "--burst", "4", "--pad-blanks", "--host", "127.0.0.5",
                        "--kill-reset-ms", "250", "--kept-queue-max", "3", "--session-timeout-ms", "0",
                        "--connect-reply-first", "--history-max", "1", "--demo-traffic", "off"};
  const ParsedArgs ok = ParseArgs(static_cast<int>(std::size(good)), good);
  ASSERT_EQ(ok.error, "");
  EXPECT_EQ(ok.options.port, 0);
  EXPECT_TRUE(ok.options.demo);
  EXPECT_EQ(ok.options.seedClients, 10);
  EXPECT_EQ(ok.options.delayMs, 30);
  EXPECT_EQ(ok.options.closeAfter, 2);
  EXPECT_EQ(ok.options.burst, 4);
  EXPECT_TRUE(ok.options.padBlanks);
  EXPECT_EQ(ok.options.host, "127.0.0.5");
  EXPECT_EQ(ok.options.killResetMs, 250);
  EXPECT_EQ(ok.options.keptQueueMax, 3u);
  EXPECT_EQ(ok.options.sessionTimeoutMs, 0);
  EXPECT_TRUE(ok.options.connectReplyFirst);
  EXPECT_EQ(ok.options.historyMax, 1u);
  EXPECT_FALSE(ok.options.demoTraffic);
  EXPECT_TRUE(ParsedArgs{}.options.demoTraffic);  // on unless turned off
  for (const std::string_view arg : good) {
    if (arg.starts_with("--")) {
      EXPECT_NE(HelpText().find(std::string(arg) + " "), std::string::npos) << arg;  // every option is told of
    }
  }

  const std::vector<std::vector<const char*>> bad = {
      {"xbsim", "--port", "70000"}, {"xbsim", "--port"},           {"xbsim", "--host", "0.0.0.0"},
      {"xbsim", "--host", "10.1.2.3"}, {"xbsim", "--password", "x"}, {"xbsim", "--frobnicate"},
      {"xbsim", "--delay-ms", "ten"}, {"xbsim", "--kill-reset-ms", "-1"}, {"xbsim", "--session-timeout-ms", "x"},
      {"xbsim", "--history-max", "0"}, {"xbsim", "--demo-traffic", "maybe"}, {"xbsim", "--demo-traffic"},
  };
  for (const auto& args : bad) {
    EXPECT_NE(ParseArgs(static_cast<int>(args.size()), args.data()).error, "") << args[1];
  }
}

TEST(XbsimOptions, TlsOptionsGoTogether) {
  const char* good[] = {"xbsim", "--tls-cert", "s.pem", "--tls-key", "s.key", "--tls-client-ca", "ca.pem",
                        "--tls-version", "1.2"};
  const ParsedArgs ok = ParseArgs(static_cast<int>(std::size(good)), good);
  ASSERT_EQ(ok.error, "");
  EXPECT_EQ(ok.options.tlsCert, "s.pem");
  EXPECT_EQ(ok.options.tlsKey, "s.key");
  EXPECT_EQ(ok.options.tlsClientCa, "ca.pem");
  EXPECT_EQ(ok.options.tlsVersion, "1.2");
  const std::vector<std::vector<const char*>> bad = {
      {"xbsim", "--tls-cert", "s.pem"},
      {"xbsim", "--tls-key", "s.key"},
      {"xbsim", "--tls-client-ca", "ca.pem"},
      {"xbsim", "--tls-cert", "s.pem", "--tls-key", "s.key", "--tls-version", "1.1"},
  };
  for (const auto& args : bad) {
    EXPECT_NE(ParseArgs(static_cast<int>(args.size()), args.data()).error, "") << args[1] << " " << args.size();
  }
}

// LoadPassword returns an error text, empty on success. A password file wins over the environment,
// and neither is needed when any password is accepted.
TEST(XbsimOptions, PasswordComesFromFileOrEnvironmentAndIsRequired) {
  Options none;
  EXPECT_NE(LoadPassword(none, nullptr), "");
  Options any;
  any.acceptAny = true;
  EXPECT_EQ(LoadPassword(any, nullptr), "");

  Options env;
  EXPECT_EQ(LoadPassword(env, "from-env"), "");
  EXPECT_EQ(env.password, "from-env");

  // A name of its own, so that overlapping runs do not share the file.
  std::string path = ::testing::TempDir() + "xbsim-password-XXXXXX";
  // mkstemp creates the file and writes the chosen name over the X characters, so path must be a
  // modifiable string.
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::ofstream(path) << "from-file\r\nsecond line\n";
  Options file;
  file.passwordFile = path;
  EXPECT_EQ(LoadPassword(file, "from-env"), "");
  // Just the first line counts, and its carriage return is dropped as well.
  EXPECT_EQ(file.password, "from-file");
  std::remove(path.c_str());

  Options missing;
  // The file was removed just above. A named file that can't be read is an error, with no fallback
  // to the password from the environment.
  missing.passwordFile = path;
  EXPECT_NE(LoadPassword(missing, "from-env"), "");
}

TEST(XbsimXml, KeysAndQueries) {
  const auto oid = ParseKey("<key oid='a&apos;b' />");
  ASSERT_TRUE(oid);
  EXPECT_FALSE(oid->xpath);
  EXPECT_EQ(oid->oid, "a'b");
  const auto xp = ParseKey("<key oid='' queryType='XPATH'>//key[@oid=&apos;t1&apos;]</key>");
  ASSERT_TRUE(xp);
  EXPECT_TRUE(xp->xpath);
  EXPECT_EQ(xp->query, "//key[@oid='t1']");
  EXPECT_FALSE(ParseKey("<key oid='x'"));
  EXPECT_FALSE(ParseKey("<qos/>"));

  // An oid is compared as a whole, so 't1' does not match t10. Either kind of quote and blanks
  // around the equals sign are accepted, and a query for another element matches nothing.
  const struct {
    const char* query;
    const char* oid;
    bool match;
  } cases[] = {
      {"//key", "anything", true},
      {"//key[@oid='t1']", "t1", true},
      {"//key[@oid = \"t1\"]", "t1", true},
      {"//key[@oid='t1']", "t10", false},
      {"//key[starts-with(@oid,'sensors/')]", "sensors/a", true},
      {"//key[starts-with(@oid,'sensors/')]", "sensor", false},
      {"//other", "t1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(XPathMatches(c.query, c.oid), c.match) << c.query << " " << c.oid;
  EXPECT_EQ(XmlEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&apos;");
}

TEST(XbsimModel, ListsQuoteItemsTheBrowserWouldSplit) {
  EXPECT_EQ(JoinList({"joe", "__RequestBroker_internal[node1]"}), "joe,__RequestBroker_internal[node1]");
  // Items with a blank, a comma or a quote are quoted, with inner quotes doubled. An empty item is
  // written as two quotes, which tells a list of one empty item from an empty list.
  EXPECT_EQ(JoinList({"a b", "c,d", "say \"hi\"", ""}), "\"a b\",\"c,d\",\"say \"\"hi\"\"\",\"\"");
  EXPECT_EQ(JoinList({}), "");
}

TEST(XbsimModel, TopicSubscriberCountFollowsSubscriptions) {
  Model model("node1", "localhost", Options{}.historyMax);
  model.SeedDemo();
  // The count and the topic's dump agree on it.
  auto subscribers = [&model](const std::string& oid) {
    std::optional<ServerError> error;
    const std::string count = model.Admin("topic/" + oid + "/?numSubscribers", error).value_or("?");
    const std::string xml = model.Admin("topic/" + oid + "/?toXml", error).value_or("");
    std::size_t listed = 0;
    for (auto at = xml.find("<SubscriptionInfo "); at != std::string::npos; at = xml.find("<SubscriptionInfo ", at + 1)) {
      ++listed;
    }
    return std::to_string(listed) == count ? count : count + " but " + std::to_string(listed) + " listed";
  };
  EXPECT_EQ(subscribers("orders.new"), "2");
  EXPECT_EQ(subscribers("sensors/hall-3/temperature"), "1");  // by XPath

  std::optional<ServerError> error;
  LoginRequest login;
  login.user = "carl";
  login.sessionName = "carl";
  bool resumed = true;
  Session* carl = model.Login(login, 7, resumed, error);
  EXPECT_FALSE(resumed);
  ASSERT_NE(carl, nullptr);
  const std::string secret = carl->secretId;
  const std::string id = model.Subscribe(*carl, KeyQuery{false, "orders.new", {}}, "mine");
  EXPECT_EQ(subscribers("orders.new"), "3");
  // The same id subscribed again moves the subscription, it does not add one.
  model.Subscribe(*carl, KeyQuery{true, {}, "//key[starts-with(@oid,'sensors/')]"}, id);
  EXPECT_EQ(subscribers("orders.new"), "2");
  EXPECT_EQ(subscribers("sensors/hall-3/temperature"), "2");
  model.Subscribe(*carl, KeyQuery{false, "chat.lobby", {}}, {});
  EXPECT_EQ(subscribers("chat.lobby"), "2");
  EXPECT_EQ(model.UnSubscribe(*carl, KeyQuery{false, "chat.lobby", {}}).size(), 1u);
  EXPECT_EQ(subscribers("chat.lobby"), "1");
  model.Logout(secret);
  EXPECT_EQ(subscribers("sensors/hall-3/temperature"), "1");
  EXPECT_EQ(subscribers("orders.new"), "2");
}

}  // namespace
}  // namespace ondrelxb::xbsim
