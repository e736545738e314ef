// Where a client logs in when the options leave it open, what bounds the login, and the
// query options of subscribe and get as the server receives them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <ondrelxb/xb.hpp>
#include <optional>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "support/LoopbackPeer.h"
#include "support/WireHelpers.h"
#include "xb/Mailbox.h"
#include "xb/ScriptedPeer.h"
#include "xb/XbOptions.h"

namespace {

using namespace std::chrono_literals;
using ondrelxb::testing::LoopbackPeer;
using ondrelxb::testing::SplitFrame;
using ondrelxb::testing::XbsimServer;
using xbtest::Mailbox;

// Sets an environment variable for the scope; the tests of this binary run one at a time.
class EnvScope {
 public:
  EnvScope(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~EnvScope() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(XbOptions, HostAndPortLeftOutComeFromTheEnvironmentAndGivenOnesWin) {
  XbsimServer server;
  xb::Options o = xbtest::At(server);
  o.port.reset();
  {
    const EnvScope host("XB_HOST", "localhost");
    const EnvScope port("XB_PORT", std::to_string(server.Port()));
    xb::Client c(o);
    EXPECT_TRUE(c.connected());
  }
  {
    const EnvScope port("XB_PORT", "1");  // nothing listens there
    xb::Options given = xbtest::At(server);
    xb::Client c(given);
    EXPECT_TRUE(c.connected());
  }
  for (const char* bad : {"x", "0", "70000", "12ab"}) {
    SCOPED_TRACE(bad);
    const EnvScope port("XB_PORT", std::string(bad));
    try {
      xb::Client c(o);
      FAIL() << "logged in";
    } catch (const xb::error& e) {
      EXPECT_EQ(e.code(), xb::errc::bad_argument) << e.what();
      EXPECT_NE(e.text().find("XB_PORT"), std::string::npos) << e.text();
    }
  }
}

TEST(XbOptions, TheConnectTimeOutBoundsTheWaitForTheLoginsReply) {
  LoopbackPeer silent;  // accepts, reads, never answers
  auto accepted = std::async(std::launch::async, [&] { return silent.Accept() && !silent.ReadFrame().empty(); });
  const auto start = std::chrono::steady_clock::now();
  try {
    xb::Client c({.port = silent.Port(), .password = "x", .request_timeout = 20s, .connect_timeout = 400ms});
    FAIL() << "logged in";
  } catch (const xb::error& e) {
    EXPECT_EQ(e.code(), xb::errc::timeout) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(accepted.get());
}

TEST(XbOptions, SubscribeAndGetWriteTheirQueryKindStoredMessagesAndHistory) {
  LoopbackPeer peer;
  Mailbox requests;
  auto served = std::async(std::launch::async, [&] {
    if (!xbtest::AcceptLogin(peer)) return;
    for (int i = 0; i < 10; ++i) {  // the three requests, the unsubscribe, the logout
      const std::string frame = peer.ReadFrame();
      if (frame.empty()) return;
      const auto request = SplitFrame(frame);
      requests.Put(request.method + " " + request.rest);
      const std::string qos = request.method == "subscribe" ? "<qos><subscribe id='s-9'/></qos>" : "<qos/>";
      peer.Send(ondrelxb::testing::ServerFrame('R', request.requestId, request.method, "",
                                               ondrelxb::testing::Unit(qos, "", "")));
    }
  });
  {
    xb::Client c({.port = peer.Port(), .password = "x", .request_timeout = 3s, .logout_timeout = 300ms});
    xb::Subscription s = c.subscribe("//key[starts-with(@oid,'a.')]", [](const xb::Message&) {},
                                     {.xpath = true, .initial = false, .history = 3});
    EXPECT_EQ(s.id(), "s-9");
    EXPECT_NO_THROW((void)c.get("t", {.history = 0}));
    EXPECT_NO_THROW((void)c.get("t"));
  }
  served.get();
  const auto seen = requests.Values();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_NE(seen[0].find("queryType='XPATH'"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("starts-with(@oid,"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("<initialUpdate>false</initialUpdate>"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("<history numEntries=\"3\""), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("<history numEntries=\"-1\""), std::string::npos) << seen[1];
  EXPECT_EQ(seen[2].find("history"), std::string::npos) << seen[2];  // the defaults write none
}

TEST(XbOptions, AnXPathSubscriptionReceivesEveryTopicItSelects) {
  XbsimServer server;
  Mailbox got;
  xb::Client c(xbtest::At(server));
  xb::Subscription s = c.subscribe("//key[starts-with(@oid,'sel.')]",
                                   [&](const xb::Message& m) { got.Put(m.topic + "=" + m.content); }, {.xpath = true});
  c.publish("sel.one", "1");
  c.publish("other", "x");
  c.publish("sel.two", "2");
  ASSERT_TRUE(got.WaitForCount(2));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(got.Values(), (std::vector<std::string>{"sel.one=1", "sel.two=2"}));
}

}  // namespace
