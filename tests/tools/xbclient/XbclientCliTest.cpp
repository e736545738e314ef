// xbclient as a tool in scripts and terminals: Ctrl-C, the password, JSON, the
// administrative commands, help and completion. Against xbsim and scripted peers.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "admin/AdminView.h"
#include "client/zvOndrelXBExpress.h"
#include "qos/xbQosTypes.h"
#include "support/ChildProcess.h"
#include "support/ClientHelpers.h"
#include "support/JsonReader.h"
#include "support/LoopbackPeer.h"
#include "support/WireHelpers.h"

namespace ondrelxb {
namespace {

using testing::ChildProcess;
using testing::Json;
using testing::JsonParser;
using testing::LoopbackPeer;
using testing::XbsimServer;
using ms = std::chrono::milliseconds;

struct Outcome {
  int status;
  std::string out, err;
};

Outcome Xbclient(const std::vector<std::string>& args, std::optional<std::string> input = std::string(),
            const ChildProcess::EnvChanges& env = {{"XB_PASSWORD", XbsimServer::kPassword}}) {
  ChildProcess process(XBCLIENT_PATH, args, env, true, input);
  const int status = process.Finish();
  return {status, process.out, process.err};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// A publish straight through the library: contents a command line cannot carry.
void PublishDirect(const XbsimServer& sim, const std::string& oid, const std::string& content) {
  TOndrelXBExpress client;
  testing::AimAt(client, sim);
  client.Open();
  IXmlBlasterAccess& access = *client.GetAccess();
  const IXmlConverterPtr converter = access.GetXmlConverter();
  access.Publish(std::make_shared<TMsgUnit>(converter->PublishKeyToXml(std::make_shared<TPublishKey>(oid)), content,
                                            converter->PublishQosToXml(std::make_shared<TPublishQos>())));
  client.Close();
}

// Answers the login on the peer's next connection; false when none came.
bool AnswerLogin(LoopbackPeer& peer) {
  if (!peer.Accept()) return false;
  const std::string frame = peer.ReadFrame();
  if (frame.empty()) return false;
  const auto request = testing::SplitFrame(frame);
  peer.Send(testing::ServerFrame(
      'R', request.requestId, request.method, "",
      testing::Unit("<qos><session sessionId='sid-1'/><reconnected>false</reconnected></qos>", "", "")));
  return true;
}

const std::regex kIsoNanos(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z)");

// The program waits inside a request (or between updates) when SIGINT comes: it ends
// with 130 long before the request's own 5 s wait, prints nothing half-written, and
// says so on standard error. The Finish bound is a watchdog, not the measure.
TEST(XbclientInterrupt, CtrlCEndsTheWaitWith130) {
  const ms watchdog(4000);
  {
    SCOPED_TRACE("get, login unanswered");
    LoopbackPeer peer;
    ChildProcess get(XBCLIENT_PATH, {"--port", std::to_string(peer.Port()), "--verbose", "get", "x"});
    ASSERT_TRUE(peer.Accept());
    ASSERT_FALSE(peer.ReadFrame().empty());  // the login is out: the client waits for its reply
    get.Signal(SIGINT);
    EXPECT_EQ(get.Finish(watchdog), 130);
    EXPECT_EQ(get.out, "");
    // The wait ended through the lost connection, not by the watcher's last resort.
    EXPECT_NE(get.err.find("[ERROR] Login to 127.0.0.1:" + std::to_string(peer.Port()) +
                           " failed: Error: (1) The connect request ended without reply: the connection was lost"),
              std::string::npos)
        << get.err;
    EXPECT_TRUE(get.err.ends_with("\nxbclient: interrupted\n")) << get.err;
  }
  {
    SCOPED_TRACE("bench, in the warm-up");
    LoopbackPeer peer;
    ChildProcess bench(XBCLIENT_PATH, {"--port", std::to_string(peer.Port()), "bench", "--count", "5"});
    ASSERT_TRUE(AnswerLogin(peer));
    const auto publish = testing::SplitFrame(peer.ReadFrame());
    ASSERT_EQ(publish.method, "publish");
    peer.Send(testing::ServerFrame('R', publish.requestId, "publish", "",
                                   testing::Unit("<qos><key oid='xbclient.bench'/></qos>", "", "")));
    ASSERT_EQ(testing::SplitFrame(peer.ReadFrame()).method, "get");  // the first warm-up get, never answered
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish(watchdog), 130);
    EXPECT_EQ(bench.out, "");  // measured nothing: no figures
    EXPECT_EQ(bench.err, "xbclient: interrupted\n");
  }
  {
    SCOPED_TRACE("subscribe, between updates");
    XbsimServer sim;
    const std::string port = std::to_string(sim.Port());
    ASSERT_EQ(Xbclient({"--port", port, "publish", "ctrl.c", "first"}).status, 0);
    ChildProcess sub(XBCLIENT_PATH, {"--port", port, "subscribe", "ctrl.c"}, {{"XB_PASSWORD", XbsimServer::kPassword}});
    ASSERT_EQ(sub.ReadLine().value_or(""), "ctrl.c\tfirst");
    sub.Signal(SIGINT);
    EXPECT_EQ(sub.Finish(watchdog), 130);
    EXPECT_EQ(sub.out, "");  // nothing after the whole update
    EXPECT_EQ(sub.err, "xbclient: interrupted\n");
  }
}

TEST(XbclientPassword, ReadFromTheFirstLineOfStandardInputOnly) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  const ChildProcess::EnvChanges noEnv = {{"XB_PASSWORD", std::nullopt}};
  const std::string pw = XbsimServer::kPassword;
  struct Case {
    std::string input;
    int status;
  };
  const Case cases[] = {
      {pw + "\n", 0},
      {pw + "\r\n", 0},
      {pw, 0},                         // no line end at all
      {pw + "\nsecond line\n", 0},     // only the first line counts
      {pw + " \n", 1},                 // a blank is part of the password
      {"\n" + pw + "\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::regex_replace(c.input, std::regex("\n"), "\\n"));
    const Outcome run = Xbclient({"--port", port, "--password-stdin", "get", "__cmd:?nodeId"}, c.input, noEnv);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.status == 0 ? "node1\n" : "");
    EXPECT_EQ((run.out + run.err).find(pw), std::string::npos);
  }
  // --password-stdin wins over XB_PASSWORD.
  Outcome run = Xbclient({"--port", port, "--password-stdin", "get", "__cmd:?nodeId"}, "wrong-pw-31\n",
                    {{"XB_PASSWORD", pw}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "xbclient: Error: (1) Access denied for user 'username'\n");
  // Standard input no terminal and no XB_PASSWORD: no prompt, an empty password.
  run = Xbclient({"--port", port, "--verbose", "get", "__cmd:?nodeId"}, "typed-but-unread\n", noEnv);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.find("Password"), std::string::npos) << run.err;
  // Never on the command line.
  run = Xbclient({"--port", port, "--password", pw, "get", "x"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--password is not taken on the command line"), std::string::npos);
}

TEST(XbclientJson, UnitsAndUpdatesReadBackWhole) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  const std::string awkward = std::string("line one\nline \"two\"\t\\ end\0after nul\x01", 34);
  PublishDirect(sim, "json.topic", awkward);

  Outcome run = Xbclient({"--port", port, "--json", "get", "json.topic"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
  const Json unit = JsonParser(run.out).Document();
  EXPECT_EQ(unit["content"].Str(), awkward);
  EXPECT_NE(unit["key"].Str().find("oid=\"json.topic\""), std::string::npos) << unit["key"].Str();
  EXPECT_EQ(unit["qos"].Str().rfind("<qos>", 0), 0u);

  // Two updates: the stored message at once, then one published while the subscriber waits.
  ChildProcess sub(XBCLIENT_PATH, {"--port", port, "--json", "subscribe", "json.topic", "--count", "2", "--timeout", "20"},
                   {{"XB_PASSWORD", XbsimServer::kPassword}});
  const std::optional<std::string> first = sub.ReadLine();
  ASSERT_TRUE(first);
  run = Xbclient({"--port", port, "--json", "publish", "json.topic", "second"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json published = JsonParser(run.out).Document();
  EXPECT_EQ(published["oid"].Str(), "json.topic");
  EXPECT_EQ(published["state"].Str(), "OK");
  EXPECT_TRUE(std::regex_match(published["rcvTimestamp"].Str(), kIsoNanos)) << run.out;
  ASSERT_EQ(sub.Finish(), 0) << sub.err;

  const std::vector<std::string> updates = {*first, Lines(sub.out).at(0)};
  EXPECT_EQ(Lines(sub.out).size(), 1u);
  const std::string contents[] = {awkward, "second"};
  for (std::size_t i = 0; i < 2; ++i) {
    const Json update = JsonParser(updates[i]).Document();
    EXPECT_EQ(update["oid"].Str(), "json.topic");
    EXPECT_EQ(update["content"].Str(), contents[i]);
    EXPECT_EQ(update["sender"].Str().rfind("joe/", 0), 0u) << updates[i];
    EXPECT_TRUE(std::regex_match(update["rcvTimestamp"].Str(), kIsoNanos)) << updates[i];
    EXPECT_NE(update["qos"].Str().find("<sender>"), std::string::npos);
    EXPECT_NE(update["key"].Str().find("json.topic"), std::string::npos);
  }
  // The publish reply and the update tell the same receive time, to the nanosecond.
  EXPECT_EQ(JsonParser(updates[1]).Document()["rcvTimestamp"].Str(), published["rcvTimestamp"].Str());
}

TEST(XbclientPublish, PrintsTheReturnQosValuesItGot) {
  XbsimServer sim;
  const Outcome run = Xbclient({"--port", std::to_string(sim.Port()), "publish", "pub.topic", "x"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "state: OK");
  EXPECT_EQ(lines[1], "oid: pub.topic");
  ASSERT_EQ(lines[2].rfind("rcvTimestamp: ", 0), 0u);
  EXPECT_TRUE(std::regex_match(lines[2].substr(14), kIsoNanos)) << lines[2];

  // A reply that holds only a key: only that line, no empty ones.
  LoopbackPeer peer;
  ChildProcess publish(XBCLIENT_PATH, {"--port", std::to_string(peer.Port()), "publish", "a", "b"});
  ASSERT_TRUE(AnswerLogin(peer));
  const auto request = testing::SplitFrame(peer.ReadFrame());
  peer.Send(testing::ServerFrame('R', request.requestId, "publish", "",
                                 testing::Unit("<qos><key oid='a'/><rcvTimestamp nanos='1000000001'/></qos>", "", "")));
  const auto logout = testing::SplitFrame(peer.ReadFrame());
  peer.Send(testing::ServerFrame('R', logout.requestId, "disconnect", "", testing::Unit("<qos/>", "", "")));
  EXPECT_EQ(publish.Finish(), 0) << publish.err;
  EXPECT_EQ(publish.out, "oid: a\nrcvTimestamp: 1970-01-01T00:00:01.000000001Z\n");
}

TEST(XbclientAdmin, PeekAndSessions) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  PublishDirect(sim, "peek.topic", std::string("hi\0there, seventeen", 19));

  Outcome run = Xbclient({"--port", port, "peek", "peek.topic", "--hex"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "00000000  68 69 00 74 68 65 72 65  2c 20 73 65 76 65 6e 74  |hi.there, sevent|\n"
            "00000010  65 65 6e                                          |een|\n");
  run = Xbclient({"--port", port, "--json", "peek", "peek.topic", "--hex"});
  EXPECT_EQ(JsonParser(run.out).Document()["hex"].Str(), "6869007468657265" "2c20736576656e7465656e");
  run = Xbclient({"--port", port, "--json", "peek", "peek.topic"});
  EXPECT_EQ(JsonParser(run.out).Document()["content"].Str(), std::string("hi\0there, seventeen", 19));
  run = Xbclient({"--port", port, "peek", "nobody.there"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "xbclient: topic nobody.there holds no message\n");

  // The session list of the client "joe": this very login among them.
  run = Xbclient({"--port", port, "sessions", "joe"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2u) << run.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("SESSION +PUBLISH +GET +SUBSCRIBE +UNSUBSCRIBE +ERASE +UPDATE")))
      << lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(joe/-?\d+( +\d+){6})"))) << lines[i];
  }
  run = Xbclient({"--port", port, "--json", "sessions", "joe"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json doc = JsonParser(run.out).Document();
  EXPECT_EQ(doc["client"].Str(), "joe");
  ASSERT_EQ(doc["sessions"].Array().size(), lines.size() - 1);
  for (const Json& session : doc["sessions"].Array()) {
    EXPECT_EQ(std::get<bool>(session["gone"].v), false);
    EXPECT_GE(session["counters"]["get"].Num(), 0);
    EXPECT_GE(session["counters"]["update"].Num(), 0);
  }
  run = Xbclient({"--port", port, "sessions", "nobody"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("xbclient: Error: ", 0), 0u) << run.err;
}

// Rates need two refreshes; off a terminal each refresh is one block, no escape codes.
TEST(XbclientTop, RefreshesWithCountersAndRates) {
  XbsimServer sim({"--demo"});
  const std::string port = std::to_string(sim.Port());
  Outcome run = Xbclient({"--port", port, "--json", "top", "--count", "2", "--interval", "0.2", "--sort", "get"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> blocks = Lines(run.out);
  ASSERT_EQ(blocks.size(), 2u) << run.out;
  for (std::size_t n = 0; n < 2; ++n) {
    const Json refresh = JsonParser(blocks[n]).Document();
    EXPECT_EQ(refresh["node"]["Node ID"].Str(), "node1");
    const auto& sessions = refresh["sessions"].Array();
    ASSERT_FALSE(sessions.empty());
    double before = 1e300;
    bool own = false;
    for (const Json& s : sessions) {
      if (std::get<bool>(s["gone"].v)) continue;
      // Sorted by the get rate, then the get count; the first refresh has no rates.
      const double key = n == 0 ? s["counters"]["get"].Num() : s["rates"]["get"].Num();
      EXPECT_LE(key, before) << blocks[n];
      before = key;
      EXPECT_EQ(s["rates"]["publish"].IsNull(), n == 0);
      own = own || (n == 1 && s["rates"]["get"].Num() > 0);  // this very top's gets
    }
    EXPECT_EQ(own, n == 1);
  }
  // Each rate is the counter's change over the time between the two refreshes: that time,
  // read back from every rate, is one and the same and near the interval (a rate per
  // millisecond would put it 1000 times too far).
  std::map<std::string, const Json*> first;
  const Json refresh0 = JsonParser(blocks[0]).Document(), refresh1 = JsonParser(blocks[1]).Document();
  for (const Json& s : refresh0["sessions"].Array()) first[s["name"].Str()] = &s;
  std::vector<double> elapsed;
  for (const Json& s : refresh1["sessions"].Array()) {
    if (std::get<bool>(s["gone"].v) || first.count(s["name"].Str()) == 0) continue;
    for (const char* counter : {"publish", "get", "subscribe", "unsubscribe", "erase", "update"}) {
      SCOPED_TRACE(s["name"].Str() + " " + counter);
      const double change = s["counters"][counter].Num() - (*first[s["name"].Str()])["counters"][counter].Num();
      const double rate = s["rates"][counter].Num();
      if (change == 0) {
        EXPECT_EQ(rate, 0.0);
        continue;
      }
      EXPECT_GT(rate, 0.0);
      elapsed.push_back(change / rate);
    }
  }
  ASSERT_FALSE(elapsed.empty()) << blocks[1];  // at least this top's own gets
  for (const double seconds : elapsed) {
    EXPECT_NEAR(seconds, elapsed[0], 1e-6 * elapsed[0]);
    EXPECT_GT(seconds, 0.01);
    EXPECT_LT(seconds, 20.0);
  }

  run = Xbclient({"--port", port, "top", "--count", "2", "--interval", "0.1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  const std::vector<std::string> lines = Lines(run.out);
  std::size_t headers = 0;
  for (const std::string& line : lines) headers += line.rfind("SESSION ", 0) == 0;
  EXPECT_EQ(headers, 2u) << run.out;
  EXPECT_NE(lines.at(0).find("Node ID: node1"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace ondrelxb

namespace ondrelxb {
namespace {

// Makes fd 0 of this process the given descriptor until the end of the scope, so that
// a program started meanwhile inherits it as its standard input.
class StdinSwap {
 public:
  explicit StdinSwap(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
  ~StdinSwap() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  StdinSwap(const StdinSwap&) = delete;
  StdinSwap& operator=(const StdinSwap&) = delete;

 private:
  int saved_;
};

// Reads the terminal's output until it holds `text`; everything read so far.
std::string ReadTerminalUntil(int master, const std::string& text, std::string seen = {}) {
  for (int round = 0; round < 100 && seen.find(text) == std::string::npos; ++round) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen;
}

// Without XB_PASSWORD and --password-stdin, on a terminal: a prompt there, and what is
// typed is not echoed.
TEST(XbclientPassword, PromptsWithoutEchoOnATerminal) {
  XbsimServer sim;
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::optional<ChildProcess> get;
  {
    StdinSwap swap(slave);
    get.emplace(XBCLIENT_PATH, std::vector<std::string>{"--port", std::to_string(sim.Port()), "get", "__cmd:?nodeId"},
                ChildProcess::EnvChanges{{"XB_PASSWORD", std::nullopt}});
  }
  ::close(slave);
  const std::string prompt = ReadTerminalUntil(master, "Password: ");
  ASSERT_NE(prompt.find("Password: "), std::string::npos) << prompt;
  // Echo is off once the prompt shows.
  termios mode{};
  ASSERT_EQ(::tcgetattr(master, &mode), 0);
  EXPECT_EQ(mode.c_lflag & ECHO, 0u);
  const std::string typed = std::string(XbsimServer::kPassword) + "\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(get->Finish(), 0) << get->err;
  EXPECT_EQ(get->out, "node1\n");
  EXPECT_EQ(get->err, "");
  const std::string screen = ReadTerminalUntil(master, "\n", prompt);
  EXPECT_EQ(screen.find(XbsimServer::kPassword), std::string::npos) << screen;
  ::close(master);
}

}  // namespace
}  // namespace ondrelxb

namespace ondrelxb {
namespace {

// One client ends another's session: the server answers with the session's path and
// closes that login's connection; a second kill finds no such session.
TEST(XbclientAdmin, KillSessionEndsTheOtherLogin) {
  XbsimServer sim({"--kill-reset-ms", "100"});  // the reset that follows a kill, soon
  const std::string port = std::to_string(sim.Port());
  ASSERT_EQ(Xbclient({"--port", port, "publish", "kill.topic", "x"}).status, 0);
  ChildProcess victim(XBCLIENT_PATH, {"--port", port, "--session", "victim", "subscribe", "kill.topic"},
                      {{"XB_PASSWORD", XbsimServer::kPassword}});
  ASSERT_TRUE(victim.ReadLine());  // logged in and subscribed: the stored message came

  Outcome run = Xbclient({"--port", port, "--json", "sessions", "victim"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json list = JsonParser(run.out).Document();
  ASSERT_EQ(list["sessions"].Array().size(), 1u) << run.out;
  const std::string session = list["sessions"].Array()[0]["name"].Str();
  ASSERT_EQ(session.rfind("victim/", 0), 0u);

  run = Xbclient({"--port", port, "kill-session", session});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "/node/node1/client/" + session + " killed\n");
  EXPECT_EQ(victim.Finish(), 1);
  EXPECT_NE(victim.err.find("xbclient: connection lost after 1 updates"), std::string::npos) << victim.err;

  run = Xbclient({"--port", port, "--json", "kill-session", session});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "xbclient: Error: (1) Unknown session '" + session + "'\n");
}

}  // namespace
}  // namespace ondrelxb

namespace ondrelxb {
namespace {

// A scripted server with one client, joe, and no topics: two sessions listed, the
// second gone before its counters are read (the server refuses them, or whatever
// query begins with `refused`). Ends at the logout.
void ServeVanishingSession(LoopbackPeer& peer, const std::string& refused = "__cmd:client/joe/2/") {
  if (!AnswerLogin(peer)) return;
  for (int i = 0; i < 50; ++i) {
    const std::string frame = peer.ReadFrame();
    if (frame.empty()) return;
    const auto request = testing::SplitFrame(frame);
    if (request.method == "disconnect") {
      peer.Send(testing::ServerFrame('R', request.requestId, "disconnect", "", testing::Unit("<qos/>", "", "")));
      return;
    }
    std::smatch oid;
    std::regex_search(request.rest, oid, std::regex(R"(oid=["']([^"']*)["'])"));
    const std::string query = oid.size() > 1 ? oid[1].str() : std::string();
    if (query.rfind(refused, 0) == 0) {
      peer.Send(testing::ServerFrame('E', request.requestId, "get", "",
                                     testing::Unit("user.illegalArgument", "Unknown session 'joe/2'", "")));
    } else {
      const std::string value = query == "__cmd:client/joe/?sessionList" ? "1,2"
                                : query == "__cmd:?clientList"            ? "joe"
                                : query.ends_with("List")                 ? ""
                                                                          : "7";
      peer.Send(testing::ServerFrame('R', request.requestId, "get", "",
                                     testing::Unit("<qos/>", "<key oid='" + query + "'/>", value)));
    }
  }
}

TEST(XbclientAdmin, ASessionThatEndsMidListShowsAsGone) {
  {
    LoopbackPeer peer;
    ChildProcess sessions(XBCLIENT_PATH, {"--port", std::to_string(peer.Port()), "sessions", "joe"});
    ServeVanishingSession(peer);
    EXPECT_EQ(sessions.Finish(), 0) << sessions.err;
    EXPECT_EQ(sessions.out,
              "SESSION  PUBLISH  GET  SUBSCRIBE  UNSUBSCRIBE  ERASE  UPDATE\n"
              "joe/1          7    7          7            7      7       7\n"
              "joe/2       gone\n");
  }
  LoopbackPeer peer;
  ChildProcess sessions(XBCLIENT_PATH, {"--port", std::to_string(peer.Port()), "--json", "sessions", "joe"});
  ServeVanishingSession(peer);
  ASSERT_EQ(sessions.Finish(), 0) << sessions.err;
  const Json doc = JsonParser(sessions.out).Document();
  const auto& list = doc["sessions"].Array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::get<bool>(list[0]["gone"].v), false);
  EXPECT_EQ(list[0]["counters"]["update"].Num(), 7);
  EXPECT_EQ(list[1]["name"].Str(), "joe/2");
  EXPECT_EQ(std::get<bool>(list[1]["gone"].v), true);
  EXPECT_FALSE(list[1].Has("counters"));
}

// The view asks each level's queries together; a refused counter reads as gone there too.
TEST(XbclientAdmin, TheViewShowsTheCountersOfASessionThatEndedAsGone) {
  LoopbackPeer peer;
  ChildProcess view(XBCLIENT_PATH, {"--port", std::to_string(peer.Port()), "--json", "view"});
  ServeVanishingSession(peer);
  ASSERT_EQ(view.Finish(), 0) << view.err;
  const Json doc = JsonParser(view.out).Document();
  const auto& sessions = doc["clients"].Array().at(0)["sessions"].Array();
  ASSERT_EQ(sessions.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    for (const Json& counter : sessions[i]["counters"].Array()) {
      EXPECT_EQ(counter["value"].Str(), i == 0 ? "7" : std::string(kGoneValue)) << sessions[i]["name"].Str();
    }
  }
}

// A client gone between the client list and its session list: top says so and goes on.
TEST(XbclientTop, ARefusedSessionListSkipsTheRefresh) {
  LoopbackPeer peer;
  ChildProcess top(XBCLIENT_PATH, {"--port", std::to_string(peer.Port()), "top", "--count", "1", "--interval", "0.1"});
  ServeVanishingSession(peer, "__cmd:client/joe/?sessionList");
  EXPECT_EQ(top.Finish(), 0) << top.err;
  EXPECT_EQ(top.err, "xbclient: refresh skipped: Error: (1) Unknown session 'joe/2'\n");
  EXPECT_EQ(top.out, "");
}

}  // namespace
}  // namespace ondrelxb

namespace ondrelxb {
namespace {

// The reply a plain server gives to one of bench's requests: get returns a one-byte message.
std::string BenchReply(const testing::ParsedFrame& request) {
  const std::string unit = request.method == "get"
                               ? testing::Unit("<qos/>", "<key oid='xbclient.bench'/>", "x")
                               : testing::Unit("<qos><key oid='xbclient.bench'/></qos>", "", "");
  return testing::ServerFrame('R', request.requestId, request.method, "", unit);
}

// With --window 2 the second publish goes out before the first is answered, and a
// third only once one is; the figures line is the same as without a window.
TEST(XbclientBench, KeepsTheWindowOfPublishesInFlight) {
  LoopbackPeer peer;
  ChildProcess bench(XBCLIENT_PATH,
                     {"--port", std::to_string(peer.Port()), "bench", "--count", "3", "--size", "1", "--window", "2"});
  ASSERT_TRUE(AnswerLogin(peer));
  // The stored message, ten warm-up gets and three measured ones, each answered.
  for (int i = 0; i < 14; ++i) {
    const auto request = testing::SplitFrame(peer.ReadFrame());
    ASSERT_EQ(request.method, i == 0 ? "publish" : "get") << i;
    peer.Send(BenchReply(request));
  }
  const auto first = testing::SplitFrame(peer.ReadFrame());
  const auto second = testing::SplitFrame(peer.ReadFrame());
  ASSERT_EQ(first.method, "publish");
  ASSERT_EQ(second.method, "publish");  // out while the first waits for its reply
  EXPECT_EQ(peer.Read(1, ms(300)), "");  // no third one yet
  peer.Send(BenchReply(first));
  const auto third = testing::SplitFrame(peer.ReadFrame());
  ASSERT_EQ(third.method, "publish");
  peer.Send(BenchReply(second));
  peer.Send(BenchReply(third));
  for (const char* method : {"erase", "disconnect"}) {
    const auto request = testing::SplitFrame(peer.ReadFrame());
    ASSERT_EQ(request.method, method);
    peer.Send(BenchReply(request));
  }
  ASSERT_EQ(bench.Finish(), 0) << bench.err;
  const std::vector<std::string> lines = Lines(bench.out);
  ASSERT_EQ(lines.size(), 2u) << bench.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(get round trip, 3 requests, 1-byte content: min [0-9.]+ us, )"
                                                    R"(median [0-9.]+ us, p99 [0-9.]+ us)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(publish, 3 messages of 1 bytes: [0-9]+ msg/s, [0-9.]+ MB/s)")))
      << lines[1];
}

}  // namespace
}  // namespace ondrelxb

namespace ondrelxb {
namespace {

// top sends the node queries of one refresh together: all of them reach the server
// before it answers any.
TEST(XbclientTop, SendsTheQueriesOfARefreshTogether) {
  LoopbackPeer peer;
  ChildProcess top(XBCLIENT_PATH, {"--port", std::to_string(peer.Port()), "top", "--count", "1"});
  ASSERT_TRUE(AnswerLogin(peer));
  std::vector<testing::ParsedFrame> pending;
  for (std::size_t i = 0; i < kNodeQueries.size(); ++i) {
    const std::string frame = peer.ReadFrame();
    ASSERT_FALSE(frame.empty()) << "only " << i << " queries came unanswered";
    pending.push_back(testing::SplitFrame(frame));
  }
  for (const testing::ParsedFrame& request : pending) {
    std::smatch oid;
    std::regex_search(request.rest, oid, std::regex(R"(oid=["']([^"']*)["'])"));
    const std::string query = oid.size() > 1 ? oid[1].str() : std::string();
    const std::string value = query == "__cmd:?nodeId" ? "node1" : query.ends_with("List") ? "" : "0";
    peer.Send(testing::ServerFrame('R', request.requestId, "get", "",
                                   testing::Unit("<qos/>", "<key oid='" + query + "'/>", value)));
  }
  const auto logout = testing::SplitFrame(peer.ReadFrame());
  ASSERT_EQ(logout.method, "disconnect");
  peer.Send(testing::ServerFrame('R', logout.requestId, "disconnect", "", testing::Unit("<qos/>", "", "")));
  ASSERT_EQ(top.Finish(), 0) << top.err;
  EXPECT_EQ(top.out,
            "Uptime: 0 s  Free Memory: 0 B  Node ID: node1  Clients: 0  Topics: 0\n"
            "SESSION  PUBLISH  /s  GET  /s  SUBSCRIBE  /s  UNSUBSCRIBE  /s  ERASE  /s  UPDATE  /s\n");
}

}  // namespace
}  // namespace ondrelxb
