// The xbclient program against xbsim on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "support/ChildProcess.h"
#include "support/JsonReader.h"
#include "support/LoopbackPeer.h"
#include "support/UnansweredListener.h"

namespace ondrelxb {
namespace {

using testing::ChildProcess;
using testing::Json;
using testing::JsonParser;
using testing::XbsimServer;

// What one finished run leaves behind. The two streams stay apart so that a test can require
// results on standard output and messages on standard error.
struct Outcome {
  int status;
  std::string out, err;
};

// Runs the client to its end before returning, so it suits only tests that need not act while the
// client waits. The password travels in the environment, never among the arguments; nullopt takes
// XB_PASSWORD away.
Outcome Xbclient(std::vector<std::string> args, std::optional<std::string> password = XbsimServer::kPassword) {
  ChildProcess process(XBCLIENT_PATH, args, {{"XB_PASSWORD", password}});
  const int status = process.Finish();
  return {status, process.out, process.err};
}

// Counts only lines that end in a newline: "a\nb" gives just "a", and empty text gives no lines. A
// size check on the result therefore also notices a last line left unterminated.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

TEST(Xbclient, ViewJsonPrintsTheWholeDemoView) {
  XbsimServer sim({"--demo"});
  const Outcome run = Xbclient({"--port", std::to_string(sim.Port()), "view", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json view = JsonParser(run.out).Document();

  EXPECT_EQ(view["host"].Str(), "127.0.0.1");
  // The captions are compared by index below, so their order is part of what the test fixes, not
  // just their presence.
  const std::vector<std::string> captions = {
      "Nodes", "Startup Date", "Uptime", "Run Level", "Free Memory", "Instance ID", "Node ID", "Version",
      "Revision Number", "Host Name", "Port", "Clients", "Max. Clients", "Client List", "Topics",
      "Topic List", "Subscription List"};
  std::map<std::string, std::string> node;
  // Must stop the test on a mismatch, because the loop below indexes the array up to
  // captions.size().
  ASSERT_EQ(view["node"].Array().size(), captions.size());
  for (std::size_t i = 0; i < captions.size(); ++i) {
    EXPECT_EQ(view["node"].Array()[i]["caption"].Str(), captions[i]);
    // Kept by caption so that the lists further down can be checked against the node's own
    // figures.
    node[captions[i]] = view["node"].Array()[i]["value"].Str();
  }
  EXPECT_EQ(node["Node ID"], "node1");
  EXPECT_EQ(node["Port"], std::to_string(sim.Port()));
  // Beside each value its number: the value read as a decimal integer, else null.
  for (const Json& row : view["node"].Array()) {
    const std::string& caption = row["caption"].Str();
    // Only captions whose values are surely numeric or surely not are checked. The port's text
    // must equal its number, while "node1" must give null.
    if (caption == "Port" || caption == "Clients" || caption == "Topics") {
      EXPECT_EQ(row["number"].Num(), std::stod(row["value"].Str())) << caption;
    } else if (caption == "Node ID" || caption == "Client List") {
      EXPECT_TRUE(row["number"].IsNull()) << caption;
    }
  }

  // The lists agree with the counts the server gives.
  const auto& clients = view["clients"].Array();
  EXPECT_EQ(std::to_string(clients.size()), node["Clients"]);
  // Set in the loop and checked after it, since joe may stand anywhere among the clients.
  bool joe = false;
  for (const Json& client : clients) {
    const std::string& name = client["name"].Str();
    joe = joe || name == "joe";
    ASSERT_FALSE(client["sessions"].Array().empty()) << name;
    for (const Json& session : client["sessions"].Array()) {
      // rfind from position 0 is a prefix test: a session of joe has to be named "joe/" and
      // something more.
      EXPECT_EQ(session["name"].Str().rfind(name + "/", 0), 0u) << session["name"].Str();
      // Guards the indexes 0 and 5 below; the first and last captions then pin both ends of the
      // counter order.
      ASSERT_EQ(session["counters"].Array().size(), 6u);
      EXPECT_EQ(session["counters"].Array()[0]["caption"].Str(), "Num Publish");
      EXPECT_EQ(session["counters"].Array()[5]["caption"].Str(), "Num Update");
    }
  }
  EXPECT_TRUE(joe);
  const auto& topics = view["topics"].Array();
  EXPECT_EQ(std::to_string(topics.size()), node["Topics"]);
  for (const Json& topic : topics) EXPECT_NE(topic["xml"].Str().find(topic["oid"].Str()), std::string::npos);
  EXPECT_FALSE(view["subscriptions"].Array().empty());
  EXPECT_NE(node["Subscription List"].find(view["subscriptions"].Array()[0].Str()), std::string::npos);
  EXPECT_EQ(run.out.find(XbsimServer::kPassword), std::string::npos);
}

TEST(Xbclient, OneShotRequestsPrintTheirResults) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());

  Outcome run = Xbclient({"--port", port, "get", "__cmd:?nodeId"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "node1\n");  // no log lines without --verbose

  run = Xbclient({"--port", port, "publish", "cli.topic", "--", "-hello-"});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(Lines(run.out).size(), 3u) << run.out;
  EXPECT_EQ(Lines(run.out)[2].rfind("rcvTimestamp: 20", 0), 0u) << run.out;

  run = Xbclient({"--port", port, "get", "cli.topic"});
  EXPECT_EQ(run.out, "-hello-\n");
  // A query's lines name their topics.
  run = Xbclient({"--port", port, "get", "--xpath", "//key[@oid='cli.topic']"});
  EXPECT_EQ(run.out, "cli.topic\t-hello-\n");

  // The stored message comes as the initial update, on one line.
  run = Xbclient({"--port", port, "subscribe", "cli.topic", "--count", "1", "--timeout", "10"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "cli.topic\t-hello-\n");

  run = Xbclient({"--port", port, "subscribe", "nobody.publishes", "--count", "2", "--timeout", "0.3"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("timed out after 0 of 2 updates"), std::string::npos) << run.err;

  run = Xbclient({"--port", port, "erase", "cli.topic"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;
  run = Xbclient({"--port", port, "get", "cli.topic"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  run = Xbclient({"--port", port, "unsubscribe", "__subId:none"});
  EXPECT_EQ(run.status, 0) << run.err;

  run = Xbclient({"--port", port, "--trace", "get", "__cmd:?nodeId"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "node1\n");  // the log lines go to standard error
  EXPECT_NE(run.err.find("Connect with host 127.0.0.1:" + port), std::string::npos);
  EXPECT_NE(run.err.find("ONMESSAGE: Received \"connect\" RETURN"), std::string::npos);
  EXPECT_EQ(run.err.find(XbsimServer::kPassword), std::string::npos);
  EXPECT_EQ(run.err.find("securityService"), std::string::npos);
}

TEST(Xbclient, ServerAndTransportErrorsExitOne) {
  XbsimServer sim;
  // An unusual password, so that the search for it in the output below cannot match ordinary
  // message text.
  Outcome run = Xbclient({"--port", std::to_string(sim.Port()), "get", "x"}, std::string("wrong-password-77"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "xbclient: Error: (1) Access denied for user 'username'\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ((run.out + run.err).find("wrong-password-77"), std::string::npos);

  int closedPort = 0;
  {
    testing::LoopbackPeer peer;  // a port nobody listens on once it is gone
    closedPort = peer.Port();
  }
  run = Xbclient({"--port", std::to_string(closedPort), "get", "x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("xbclient: ", 0), 0u);
  // The prefix and newline alone are 11 characters, so anything longer means a reason was printed.
  // Its wording is left open here.
  EXPECT_GT(run.err.size(), std::string("xbclient: \n").size());

  testing::UnansweredListener silent;
  // The 0.3 s given here comes back as 300 ms in the message. The listener has to outlive the run,
  // hence its place outside any inner scope.
  run = Xbclient({"--connect-timeout", "0.3", "--port", std::to_string(silent.Port()), "get", "x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "xbclient: Could not connect to 127.0.0.1:" + std::to_string(silent.Port()) +
                         ": no connection within the connect time-out of 300 ms\n");
}

// The server ends the connection while the subscriber waits for updates: it exits at
// once with the reason, long before its own time-out.
TEST(Xbclient, SubscribeExitsAtOnceWhenTheConnectionIsLost) {
  XbsimServer sim({"--close-after", "2"});  // answers the login and the subscribe, then closes
  const auto start = std::chrono::steady_clock::now();
  const Outcome run = Xbclient({"--port", std::to_string(sim.Port()), "subscribe", "lost.topic", "--timeout", "30"});
  // The bound lies far from the 30 s time-out, so process start-up cannot blur which of the two
  // ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "xbclient: connection lost after 0 updates: Connection Closed Gracefully.\n");
}

// With --reconnect a subscriber outlives a restart of its server: it logs in again,
// subscribes again and goes on counting.
TEST(Xbclient, SubscribeWithReconnectOutlivesAServerRestart) {
  auto sim = std::make_unique<XbsimServer>();
  const std::string port = std::to_string(sim->Port());
  const auto publish = [&port](const std::string& content) {
    return Xbclient({"--port", port, "publish", "again.topic", content}).status == 0;
  };
  ASSERT_TRUE(publish("before"));  // the stored message the subscribe delivers first
  ChildProcess sub(XBCLIENT_PATH, {"--port", port, "--json", "subscribe", "again.topic", "--count", "2", "--reconnect"},
                   {{"XB_PASSWORD", XbsimServer::kPassword}});
  const std::optional<std::string> first = sub.ReadLine();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(JsonParser(*first).Document()["content"].Str(), "before") << *first;
  sim.reset();
  sim = std::make_unique<XbsimServer>(std::vector<std::string>{"--port", port});
  ASSERT_TRUE(publish("after"));  // delivered at once, or as the stored one when it subscribes again
  EXPECT_EQ(sub.Finish(std::chrono::seconds(10)), 0) << sub.err;
  ASSERT_EQ(Lines(sub.out).size(), 1u) << sub.out;
  EXPECT_EQ(JsonParser(sub.out).Document()["content"].Str(), "after") << sub.out;
  EXPECT_NE(sub.err.find("reconnecting"), std::string::npos) << sub.err;
}

// One line that says what is wrong and one that says where the help is: the
// command's own once the command is known.
TEST(Xbclient, UsageErrorsExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string command;
  };
  const Case cases[] = {
      {{}, ""},
      {{"bogus"}, ""},
      {{"get"}, "get"},
      {{"get", "a", "b"}, "get"},
      {{"view", "--count", "3"}, "view"},
      {{"get", "--hex", "x"}, "get"},
      {{"--port", "0", "get", "x"}, "get"},
      {{"--port", "70000", "get", "x"}, "get"},
      {{"--port", "abc", "get", "x"}, "get"},
      {{"--host"}, ""},
      {{"bench", "--count", "0"}, "bench"},
      {{"bench", "--size", "-1"}, "bench"},
      {{"subscribe", "x", "--timeout", "-1"}, "subscribe"},
      {{"--connect-timeout", "0", "get", "x"}, "get"},
      {{"--connect-timeout", "soon", "get", "x"}, "get"},
      {{"--request-timeout", "0", "get", "x"}, "get"},
      {{"subscribe", "x", "--count", "1x"}, "subscribe"},
      {{"--verbose", "--trace", "view"}, "view"},
      {{"get", "--unknown", "x"}, "get"},
      {{"erase", ""}, "erase"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "'" + a + "' ";
    SCOPED_TRACE(joined);
    const Outcome run = Xbclient(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0].rfind("xbclient: ", 0), 0u);
    EXPECT_EQ(lines[1], c.command.empty() ? "see xbclient --help" : "see xbclient " + c.command + " --help");
  }
  const Outcome help = Xbclient({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: xbclient", 0), 0u);
}

// The version comes before everything else: no password, no server, no usage check.
TEST(Xbclient, VersionPrintsTheProjectsVersionAlone) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--port", "1", "get", "--version"}, {"bogus", "--version"}}) {
    const Outcome run = Xbclient(args, std::nullopt);
    EXPECT_EQ(run.status, 0) << args.at(0);
    EXPECT_EQ(run.out, "xbclient " ONDRELXB_VERSION "\n");
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace ondrelxb
