// A message's QoS through xbclient (properties, type, priority, point-to-point), what
// a subscription asks for (a query, every topic, no stored message) and a get's history.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "XbclientRun.h"
#include "support/JsonReader.h"

namespace ondrelxb {
namespace {

using testing::ChildProcess;
using testing::JsonParser;
using testing::SplitLines;
using testing::Xbc;
using testing::XbsimServer;

ChildProcess Subscriber(const std::string& port, std::vector<std::string> args) {
  args.insert(args.begin(), {"--port", port, "--json"});
  return ChildProcess(XBCLIENT_PATH, args, {{"XB_PASSWORD", XbsimServer::kPassword}});
}

// Publishes until the subscriber prints a line (it may not have subscribed yet); that line.
std::string PublishUntilSeen(ChildProcess& sub, const std::vector<std::string>& publish) {
  for (int i = 0; i < 50; ++i) {
    if (Xbc(publish).status != 0) return "(publish failed)";
    if (auto line = sub.ReadLine(std::chrono::milliseconds(200))) return *line;
  }
  return "(nothing seen)";
}

TEST(XbclientQos, APublishCarriesItsPropertiesTypeAndPriority) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  ChildProcess sub = Subscriber(port, {"subscribe", "qos.topic", "--no-initial", "--count", "1"});
  const std::string line =
      PublishUntilSeen(sub, {"--port", port, "publish", "qos.topic", "--prop", "unit=C", "--prop", "where=roof=top",
                             "--mime", "application/json", "--priority", "8", "--persistent", "--lifetime", "60",
                             "{\"t\": 21}"});
  const auto m = JsonParser(line).Document();
  EXPECT_EQ(m["content"].Str(), "{\"t\": 21}") << line;
  EXPECT_EQ(m["properties"]["unit"].Str(), "C");
  EXPECT_EQ(m["properties"]["where"].Str(), "roof=top");
  EXPECT_EQ(m["contentMime"].Str(), "application/json");
  EXPECT_EQ(m["priority"].Num(), 8);
  EXPECT_TRUE(std::get<bool>(m["persistent"].v));
  EXPECT_FALSE(std::get<bool>(m["initial"].v));
  EXPECT_EQ(sub.Finish(), 0) << sub.err;
}

// A point-to-point message reaches the session it names, through subscribe --ptp, and
// not the topic's subscribers.
TEST(XbclientQos, PointToPointReachesTheNamedLoginOnly) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  ChildProcess desk = Subscriber(port, {"--session", "desk", "subscribe", "--ptp", "--count", "1"});
  // The topic's subscriber has subscribed once it shows the stored "hello", so it is in
  // place for every point-to-point publish; the next thing it shows must be the "bye".
  ASSERT_EQ(Xbc({"--port", port, "publish", "chat", "hello"}).status, 0);
  ChildProcess topic = Subscriber(port, {"subscribe", "chat", "--count", "2", "--timeout", "10"});
  const auto hello = topic.ReadLine();
  ASSERT_TRUE(hello) << topic.err;
  EXPECT_EQ(JsonParser(*hello).Document()["content"].Str(), "hello") << *hello;
  const std::string line = PublishUntilSeen(desk, {"--port", port, "publish", "chat", "--dest", "desk", "lunch?"});
  const auto m = JsonParser(line).Document();
  EXPECT_EQ(m["oid"].Str(), "chat") << line;
  EXPECT_EQ(m["content"].Str(), "lunch?");
  EXPECT_EQ(desk.Finish(), 0) << desk.err;
  ASSERT_EQ(Xbc({"--port", port, "publish", "chat", "bye"}).status, 0);
  EXPECT_EQ(topic.Finish(), 0) << topic.err;
  const auto rest = SplitLines(topic.out);
  ASSERT_EQ(rest.size(), 1u) << topic.out;
  EXPECT_EQ(JsonParser(rest[0]).Document()["content"].Str(), "bye") << topic.out;
}

TEST(XbclientQos, SubscribeToAQueryOrEveryTopic) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  for (const char* oid : {"a.one", "a.two", "b.one", "__sys__private"}) {
    ASSERT_EQ(Xbc({"--port", port, "publish", oid, std::string("of ") + oid}).status, 0);
  }
  const auto topics = [](const std::string& out) {
    std::vector<std::string> oids;
    for (const std::string& line : SplitLines(out)) oids.push_back(line.substr(0, line.find('\t')));
    std::sort(oids.begin(), oids.end());
    return oids;
  };
  auto run = Xbc({"--port", port, "subscribe", "--xpath", "//key[starts-with(@oid,'a.')]", "--count", "2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(topics(run.out), (std::vector<std::string>{"a.one", "a.two"})) << run.out;
  // Every topic but the server's own: three stored messages, then none for a second.
  run = Xbc({"--port", port, "subscribe", "--all", "--timeout", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(topics(run.out), (std::vector<std::string>{"a.one", "a.two", "b.one"})) << run.out;
}

TEST(XbclientQos, NoInitialSkipsTheStoredMessage) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  ASSERT_EQ(Xbc({"--port", port, "publish", "stored", "old"}).status, 0);
  ChildProcess sub = Subscriber(port, {"subscribe", "stored", "--no-initial", "--count", "1"});
  const std::string line = PublishUntilSeen(sub, {"--port", port, "publish", "stored", "new"});
  EXPECT_EQ(JsonParser(line).Document()["content"].Str(), "new") << line;
  EXPECT_EQ(sub.Finish(), 0) << sub.err;
}

TEST(XbclientQos, GetReadsTheTopicsHistory) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  for (const char* content : {"h1", "h2", "h3"}) ASSERT_EQ(Xbc({"--port", port, "publish", "hist", content}).status, 0);
  EXPECT_EQ(Xbc({"--port", port, "get", "hist"}).out, "h3\n");
  EXPECT_EQ(Xbc({"--port", port, "get", "hist", "--history", "2"}).out, "h3\nh2\n");
  EXPECT_EQ(Xbc({"--port", port, "get", "hist", "--history", "0"}).out, "h3\nh2\nh1\n");
}

}  // namespace
}  // namespace ondrelxb
