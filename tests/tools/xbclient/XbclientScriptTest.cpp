// xbclient in scripts: a reader that goes away, errors shown whole unless the server
// wrote them, the time-outs, servers by name and by environment, benches side by side.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "XbclientRun.h"
#include "support/JsonReader.h"
#include "support/LoopbackPeer.h"
#include "support/UnansweredListener.h"
#include "support/WireHelpers.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::JsonParser;
using testing::LoopbackPeer;
using testing::ScratchDir;
using testing::Shell;
using testing::SplitLines;
using testing::Xbc;
using testing::XbsimServer;

// `| head -1` takes one line and goes: the subscriber ends at once, quietly, with 0.
TEST(XbclientScript, AReaderThatGoesAwayEndsTheCommandWithZero) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  for (const char* oid : {"pipe.a", "pipe.b"}) ASSERT_EQ(Xbc({"--port", port, "publish", oid, "x"}).status, 0);
  auto run = Shell("$XBC --port " + port + " subscribe --xpath \"//key[starts-with(@oid,'pipe.')]\" --timeout 20 | head -1");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(SplitLines(run.out).size(), 1u) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_LT(run.took, 10s);
  // With nothing more to write, the subscriber still sees the reader go.
  run = Shell("$XBC --port " + port + " subscribe pipe.a --timeout 20 | head -1");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "pipe.a\tx\n");
  EXPECT_LT(run.took, 10s);
}

// Only a server's text can hold the password: local errors come whole, whatever the
// password (here each one a letter of the error's own text).
TEST(XbclientScript, LocalErrorsAreShownWholeWhateverThePassword) {
  int closed = 0;
  {
    LoopbackPeer peer;
    closed = peer.Port();
  }
  testing::UnansweredListener silent;
  struct Case {
    std::string password;
    std::vector<std::string> args;
    std::string shows;
  };
  const Case cases[] = {
      {"1", {"--port", std::to_string(closed), "get", "a"}, "127.0.0.1:" + std::to_string(closed)},
      {"x", {"--tls", "--ca", "/nonexistent/x.pem", "--port", std::to_string(closed), "get", "a"}, "/nonexistent/x.pem"},
      {"e", {"--connect-timeout", "0.3", "--port", std::to_string(silent.Port()), "get", "a"}, "connect time-out"},
  };
  for (const Case& c : cases) {
    // With --verbose the library's own log line of the failed login shows it whole too.
    for (const bool verbose : {false, true}) {
      SCOPED_TRACE(c.password + (verbose ? " --verbose" : ""));
      std::vector<std::string> args = c.args;
      if (verbose) args.insert(args.begin(), "--verbose");
      const auto run = Xbc(args, {{"XB_PASSWORD", c.password}});
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(c.shows), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("withheld"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("***"), std::string::npos) << run.err;
    }
  }
  // The server's own text still is withheld when it holds the password.
  XbsimServer sim;
  const auto run = Xbc({"--port", std::to_string(sim.Port()), "get", "a"}, {{"XB_PASSWORD", "e"}});
  EXPECT_EQ(run.err, "xbclient: Error: (1) (server text withheld: it contains the password)\n");
}

// --connect-timeout bounds the login's reply too, --request-timeout each request.
TEST(XbclientScript, TimeOutsBoundTheLoginAndEachRequest) {
  {
    LoopbackPeer peer;  // accepts, reads the login, never answers
    ChildProcess login(XBCLIENT_PATH, {"--port", std::to_string(peer.Port()), "--connect-timeout", "0.5", "get", "x"});
    ASSERT_TRUE(peer.Accept());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(login.Finish(10s), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << login.err;
  }
  LoopbackPeer peer;
  ChildProcess get(XBCLIENT_PATH, {"--port", std::to_string(peer.Port()), "--request-timeout", "0.4", "get", "x"});
  ASSERT_TRUE(peer.Accept());
  const auto request = testing::SplitFrame(peer.ReadFrame());
  peer.Send(testing::ServerFrame('R', request.requestId, request.method, "",
                                 testing::Unit("<qos><session sessionId='sid-1'/></qos>", "", "")));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get.Finish(10s), 1);
  // The get's 0.4 s and the logout's, no more.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << get.err;
  EXPECT_NE(get.err.find("400"), std::string::npos) << get.err;
}

// A servers file names the server; the command line wins over it; XB_HOST and XB_PORT
// stand in where neither gives one.
TEST(XbclientScript, ServersByNameAndByEnvironment) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  ScratchDir config;
  config.Write("ondrelxb/servers.ini", "# the test's servers\n[sim]\nhost = 127.0.0.1\nport = " + port +
                                           "\nsession = named\n\n[leaky]\nhost = h\npassword = secret\n");
  const testing::ChildProcess::EnvChanges env = {{"XDG_CONFIG_HOME", config.Path()}};
  auto run = Xbc({"--server", "sim", "--json", "sessions", "named"}, env);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(JsonParser(run.out).Document()["sessions"].Array().size(), 1u) << run.out;  // this very login
  EXPECT_EQ(Xbc({"--server", "sim", "--port", "1", "get", "x"}, env).status, 1);

  run = Xbc({"--server", "leaky", "get", "x"}, env);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("[leaky] a password is never read from this file"), std::string::npos) << run.err;
  run = Xbc({"--server", "nobody", "get", "x"}, {{"HOME", config.Path()}, {"XDG_CONFIG_HOME", std::nullopt}});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("no server \"nobody\" in " + config.Path() + "/.config/ondrelxb/servers.ini"),
            std::string::npos)
      << run.err;

  EXPECT_EQ(Xbc({"get", "__cmd:?nodeId"}, {{"XB_HOST", "127.0.0.1"}, {"XB_PORT", port}}).out, "node1\n");
  EXPECT_EQ(Xbc({"--port", "1", "get", "x"}, {{"XB_PORT", port}}).status, 1);
  EXPECT_EQ(Xbc({"get", "x"}, {{"XB_PORT", "port"}}).status, 2);
}

// Each bench has a topic of its own: two at once both finish.
TEST(XbclientScript, BenchesSideBySideKeepToTheirOwnTopics) {
  XbsimServer sim;
  const std::vector<std::string> args = {"--port", std::to_string(sim.Port()), "--json", "bench", "--count", "300"};
  ChildProcess one(XBCLIENT_PATH, args, {{"XB_PASSWORD", XbsimServer::kPassword}});
  ChildProcess two(XBCLIENT_PATH, args, {{"XB_PASSWORD", XbsimServer::kPassword}});
  ASSERT_EQ(one.Finish(), 0) << one.err;
  ASSERT_EQ(two.Finish(), 0) << two.err;
  EXPECT_NE(JsonParser(one.out).Document()["topic"].Str(), JsonParser(two.out).Document()["topic"].Str());
}

// Numbers are numbers in top --json, node values as much as counters.
TEST(XbclientScript, TopIsTypedInJsonAndInHumanUnitsAsText) {
  XbsimServer sim({"--demo"});
  const auto run = Xbc({"--port", std::to_string(sim.Port()), "--json", "top", "--count", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto doc = JsonParser(run.out).Document();
  EXPECT_GE(doc["node"]["Uptime"].Num(), 0);
  EXPECT_GT(doc["node"]["Free Memory"].Num(), 0);
  EXPECT_EQ(doc["node"]["Node ID"].Str(), "node1");
  // As text in human units, or with --raw the server's own.
  const std::string port = std::to_string(sim.Port());
  const std::string human = Xbc({"--port", port, "top", "--count", "1"}).out;
  EXPECT_TRUE(std::regex_search(human, std::regex(R"(Uptime: \d+ (s|min)|Uptime: \d+ h)"))) << human;
  EXPECT_TRUE(std::regex_search(human, std::regex(R"(Free Memory: [0-9.]+ (B|KiB|MiB|GiB)  )"))) << human;
  const std::string raw = Xbc({"--port", port, "top", "--count", "1", "--raw"}).out;
  EXPECT_TRUE(std::regex_search(raw, std::regex(R"(Uptime: \d+  Free Memory: \d+  )"))) << raw;
}

}  // namespace
}  // namespace ondrelxb
