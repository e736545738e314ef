// The client library and xbclient against a server that misbehaves: xbsim with its
// fault options, or a scripted peer where xbsim has no such fault.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ClientHelpers.h"
#include "support/HandlerFixture.h"
#include "client/zvOndrelXBExpress.h"
#include "protocol/xbSocket.h"
#include "qos/xbQosTypes.h"
#include "support/Watchdog.h"
#include "support/LogCapture.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::AimAt;
using testing::ChildProcess;
using testing::ErrorOf;
using testing::HandlerFixture;
using testing::LogCapture;
using testing::ParsedFrame;
using testing::ServerFrame;
using testing::Unit;
using testing::Watchdog;
using testing::XbsimServer;

// Milliseconds a call takes.
long long Millis(const std::function<void()>& call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

IMsgUnitListPtr GetOid(IXmlBlasterAccess& access, const std::string& oid) {
  return access.Get(std::make_shared<TGetKey>(oid, false), std::make_shared<TGetQos>());
}

// ---- the client component against xbsim's faults ----------------------------------

class XbsimFaultTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args) {
    server.emplace(std::move(args));
    AimAt(client, *server);
    client.Open();
    ASSERT_TRUE(client.GetConnected());
  }
  TxbProtocolHandlerIndy& Handler() { return dynamic_cast<TxbProtocolHandlerIndy&>(*client.GetAccess()); }
  std::string Value(const std::string& oid) {
    const IMsgUnitListPtr units = GetOid(*client.GetAccess(), oid);
    if (units->GetCount() != 1) throw std::runtime_error("expected one unit for " + oid);
    return units->Get(0)->GetContent();
  }
  static std::string TimedOut(int iterations) {
    return "Error: (1) The get request timed out after " + std::to_string(iterations) + " msec";
  }
  static constexpr const char* kLost = "Error: (1) The get request ended without reply: the connection was lost (";
  // A logout against a faulty server ends within its own time-out plus the adapter's pause.
  void CloseWithin(long long limitMs) {
    Handler().SetWaitIterations(100);
    EXPECT_LT(Millis([&] { client.Close(); }), limitMs);
    EXPECT_FALSE(client.GetConnected());
  }

  LogCapture log;
  Watchdog watchdog{60s, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  std::optional<XbsimServer> server;
  TOndrelXBExpress client;
};

TEST_F(XbsimFaultTest, LateReplyIsDroppedWithItsLineAndTheNextRequestGetsItsOwn) {
  Start({"--delay-ms", "300"});
  Handler().SetWaitIterations(50);
  EXPECT_EQ(ErrorOf([&] { Value("__cmd:?uptime"); }), TimedOut(50));
  ASSERT_TRUE(log.WaitFor("ONMESSAGE: NO LISTENER FOUND", llError));

  Handler().SetWaitIterations(TxbProtocolHandlerIndy::kDefaultWaitIterations);
  EXPECT_EQ(Value("__cmd:?nodeId"), "node1");  // not the late answer to ?uptime
  EXPECT_EQ(log.Count("ONMESSAGE: NO LISTENER FOUND", llError), 1);
  client.Close();
}

// A request the faulty server never answers ends with its error: at once when the
// server closes, after the request's time-out otherwise. No reply is made of the bytes
// that came, the logout is bounded, and a fresh login works where the fault spares it.
struct FailedRequestCase {
  std::vector<std::string> fault;
  int answeredFirst;     // gets answered before the fault shows; then the server closes
  int waitIterations;    // the request's time-out in msec
  std::string error;     // the failing get's error, or with `errorIsPrefix` its start
  bool errorIsPrefix;
  long long withinMs;    // the failing get ends within this (0: its time-out decides)
  long long closeMs;     // the logout ends within this
  bool loginAgain;       // a fresh connection works afterwards
  bool logoutUnanswered; // the logout's own request goes unanswered
};

TEST_F(XbsimFaultTest, AFailedRequestEndsWithItsErrorAndTheLogoutIsBounded) {
  const std::string gracefully = std::string(kLost) + "Connection Closed Gracefully.)";
  const int normal = TxbProtocolHandlerIndy::kDefaultWaitIterations;
  const FailedRequestCase cases[] = {
      {{"--close-mid-frame"}, 0, normal, kLost, true, 2000, 2000, true, false},  // not the 5000 ms time-out
      {{"--close-after", "2"}, 1, normal, gracefully, false, 2000, 2000, true, false},  // the login and one get
      {{"--garbage"}, 0, 300, TimedOut(300), false, 0, 3000, false, false},
      // ten nines: a length no frame may have ends the connection at once
      {{"--huge-length"}, 0, normal, std::string(kLost) + "Frame length 9999999999 exceeds the maximum frame size of ",
       true, 2000, 2000, false, false},
      {{"--drop-replies"}, 0, 100, TimedOut(100), false, 0, 2000, false, true},
  };
  const std::string delivered = "ONMESSAGE: Received \"get\" RETURN";
  const auto deliveries = [&] {
    int n = 0;
    for (const auto& line : log.Lines()) n += line.text == delivered;
    return n;
  };
  for (const FailedRequestCase& c : cases) {
    SCOPED_TRACE(c.fault.front());
    log.Clear();
    Start(c.fault);
    for (int i = 0; i < c.answeredFirst; ++i) EXPECT_EQ(Value("__cmd:?nodeId"), "node1");
    if (c.answeredFirst > 0) {
      for (const auto deadline = Clock::now() + 5s; Handler().GetAdapter()->Connected() && Clock::now() < deadline;) {
        std::this_thread::sleep_for(5ms);
      }
      ASSERT_FALSE(Handler().GetAdapter()->Connected());
      // The socket reports the close before the reader has ended; its failure line comes after.
      ASSERT_TRUE(log.WaitForPrefix("TZvReadThread: ", llInfo));
    }
    Handler().SetWaitIterations(c.waitIterations);
    std::string error;
    const long long took = Millis([&] { error = ErrorOf([&] { Value("__cmd:?nodeId"); }); });
    if (c.withinMs > 0) { EXPECT_LT(took, c.withinMs); }
    if (c.errorIsPrefix) {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(deliveries(), c.answeredFirst);  // no half frame or garbage delivered
    if (c.withinMs > 0) { EXPECT_FALSE(Handler().GetAdapter()->Connected()); }
    EXPECT_FALSE(log.Has("no response for disconnect", llWarn));
    CloseWithin(c.closeMs);
    if (c.logoutUnanswered) { EXPECT_TRUE(log.Has("no response for disconnect", llWarn)); }
    if (c.loginAgain) {
      client.Open();  // a fresh connection; the fault spares the login
      EXPECT_TRUE(client.GetConnected());
      for (int i = 0; i < c.answeredFirst; ++i) EXPECT_EQ(Value("__cmd:?nodeId"), "node1");
      CloseWithin(c.closeMs);  // the server may have closed this connection too
    }
  }
}

// The server closes right after the last answer, so the logout races the reader's end
// on every timing a few microseconds apart; sanitizer builds watch the teardown.
TEST_F(XbsimFaultTest, ServerClosingAroundTheLogoutTearsDownCleanly) {
  Start({"--close-after", "2"});  // the login and one get
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      client.Open();
      ASSERT_TRUE(client.GetConnected());
    }
    EXPECT_EQ(Value("__cmd:?nodeId"), "node1");
    std::this_thread::sleep_for(std::chrono::microseconds(round % 8 * 60));
    CloseWithin(3000);
  }
}

TEST_F(XbsimFaultTest, FloodOfUpdatesIsDeliveredOnceInOrderWhileRequestsGetTheirReplies) {
  constexpr int kUpdates = 1000;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> contents;
  client.SetOnUpdate([&](const std::string&, const std::string&, const std::string& content, const std::string&) {
    {
      std::lock_guard lock(mutex);
      contents.push_back(content);
    }
    arrived.notify_all();
  });
  Start({"--burst", std::to_string(kUpdates)});
  client.GetAccess()->Subscribe(std::make_shared<TSubscribeKey>("flood"), std::make_shared<TSubscribeQos>());

  int requests = 0;
  for (const auto deadline = Clock::now() + 40s; Clock::now() < deadline; ++requests) {
    EXPECT_EQ(Value("__cmd:?nodeId"), "node1");
    std::lock_guard lock(mutex);
    if (contents.size() >= static_cast<std::size_t>(kUpdates)) break;
  }
  EXPECT_GT(requests, 0);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(contents.size(), static_cast<std::size_t>(kUpdates));
    for (int i = 0; i < kUpdates; ++i) {
      ASSERT_EQ(contents[i], "burst " + std::to_string(i + 1) + " of " + std::to_string(kUpdates));
    }
  }
  // Every update was confirmed: the server counts the confirmations.
  const std::string session = Value("__cmd:client/joe/?sessionList");
  std::string confirmed;
  for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
    confirmed = Value("__cmd:client/joe/" + session + "/?numUpdate");
    if (confirmed == std::to_string(kUpdates)) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(confirmed, std::to_string(kUpdates));
  client.Close();
}

// ---- the protocol handler against a scripted peer ---------------------------------

class ScriptedFaultTest : public HandlerFixture {
 protected:
  Watchdog watchdog{60s, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(ScriptedFaultTest, UnansweredRequestTimesOutLeavesNoEntryAndTheNextIsAnswered) {
  Login();
  handler->SetWaitIterations(100);
  auto ignored = Answer(nullptr);
  EXPECT_EQ(ErrorOf([&] { GetOid(*handler, "__cmd:?uptime"); }),
            "Error: (1) The get request timed out after 100 msec");
  const std::string requestId = testing::SplitFrame(ignored.get()).requestId;
  ASSERT_FALSE(requestId.empty());
  EXPECT_EQ(handler->FindResponseListener(requestId), nullptr);
  EXPECT_TRUE(log.Has("EXECUTE: WAIT LOOP TIMED OUT AFTER 100 msec, ReqId: " + requestId + " ", llWarn));

  handler->SetWaitIterations(TxbProtocolHandlerIndy::kDefaultWaitIterations);
  auto answered = Answer(ReturnWith(Unit("<qos/>", "<key oid='__cmd:?nodeId'/>", "node1")));
  const IMsgUnitListPtr units = GetOid(*handler, "__cmd:?nodeId");
  ASSERT_EQ(units->GetCount(), 1);
  EXPECT_EQ(units->Get(0)->GetContent(), "node1");
  answered.get();
}

TEST_F(ScriptedFaultTest, ReplyTrickledOneByteAtATimeIsDeliveredWhole) {
  Login();
  const std::string content("line one\0line two, with a NUL before it", 39);
  auto trickle = std::async(std::launch::async, [&] {
    const ParsedFrame request = testing::SplitFrame(peer.ReadFrame());
    const std::string reply = ServerFrame('R', request.requestId, request.method, "", Unit("<qos/>", "<key/>", content));
    for (const char byte : reply) {
      peer.Send(std::string_view(&byte, 1));
      std::this_thread::sleep_for(1ms);
    }
  });
  const IMsgUnitListPtr units = GetOid(*handler, "__cmd:?trickle");
  trickle.get();
  ASSERT_EQ(units->GetCount(), 1);
  EXPECT_EQ(units->Get(0)->GetContent(), content);
  EXPECT_FALSE(log.Has("ONMESSAGE: NO LISTENER FOUND", llError));
}

TEST_F(ScriptedFaultTest, LengthFieldOfTwoGibibytesEndsTheReaderAndTheRequestWithoutReadingIt) {
  Login();
  auto huge = Answer([](const ParsedFrame&) { return std::string("2147483647") + std::string(64, 'x'); });
  std::string error;
  EXPECT_LT(Millis([&] { error = ErrorOf([&] { GetOid(*handler, "__cmd:?nodeId"); }); }), 2000);
  EXPECT_EQ(error.rfind("Error: (1) The get request ended without reply: the connection was lost (Frame length "
                        "2147483647 exceeds the maximum frame size",
                        0),
            0u)
      << error;
  huge.get();
  EXPECT_TRUE(log.WaitForPrefix("TZvReadThread: Frame length 2147483647 exceeds the maximum frame size", llInfo));
  handler->SetWaitIterations(100);
  EXPECT_LT(Millis([&] { handler->Disconnect(std::make_shared<TDisconnectQos>()); }), 2000);
  EXPECT_FALSE(handler->GetConnected());
}

// The server sends half a reply and then stays connected and silent: the reader is
// blocked inside the frame, and the logout must still end.
TEST_F(ScriptedFaultTest, DisconnectWhileTheServerIsSilentMidFrameIsBounded) {
  Login();
  handler->SetWaitIterations(100);
  auto half = Answer([](const ParsedFrame& request) {
    const std::string reply = ServerFrame('R', request.requestId, request.method, "", Unit("<qos/>", "", "value"));
    return reply.substr(0, reply.size() / 2);
  });
  EXPECT_EQ(ErrorOf([&] { GetOid(*handler, "__cmd:?nodeId"); }),
            "Error: (1) The get request timed out after 100 msec");
  half.get();
  EXPECT_LT(Millis([&] { handler->Disconnect(std::make_shared<TDisconnectQos>()); }), 3000);
  EXPECT_FALSE(handler->GetConnected());
  EXPECT_TRUE(peer.WaitForClientClose(2000ms));
}

// ---- xbclient against xbsim's faults ------------------------------------------------

struct XbclientCase {
  std::vector<std::string> fault;
  int status;
  std::string output;  // expected on standard output (status 0) or within standard error
};

TEST(XbclientFaultTest, EachFaultEndsWithItsExitStatusAndMessage) {
  Watchdog watchdog{90s, "xbclient fault runs"};
  const std::vector<XbclientCase> cases = {
      {{"--delay-ms", "200"}, 0, "node1\n"},
      {{"--drop-replies"}, 1, "The get request timed out after 5000 msec"},
      {{"--close-mid-frame"}, 1, "The get request ended without reply: the connection was lost ("},
      {{"--close-after", "1"}, 1, "The get request ended without reply: the connection was lost ("},
      {{"--garbage"}, 1, "The get request timed out after 5000 msec"},
      {{"--huge-length"}, 1, "the connection was lost (Frame length 9999999999 exceeds the maximum frame size"},
      {{"--error-replies"}, 1, "Error reply injected by xbsim --error-replies"},
  };
  // All at once: each faulty run costs a request time-out and a logout time-out.
  std::vector<std::unique_ptr<XbsimServer>> servers;
  std::vector<std::unique_ptr<ChildProcess>> runs;
  for (const XbclientCase& c : cases) {
    servers.push_back(std::make_unique<XbsimServer>(c.fault));
    runs.push_back(std::make_unique<ChildProcess>(
        XBCLIENT_PATH, std::vector<std::string>{"--port", std::to_string(servers.back()->Port()), "get", "__cmd:?nodeId"},
        ChildProcess::EnvChanges{{"XB_PASSWORD", std::string(XbsimServer::kPassword)}}));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].fault.front());
    const int status = runs[i]->Finish(60s);
    EXPECT_EQ(status, cases[i].status) << runs[i]->err;
    if (cases[i].status == 0) {
      EXPECT_EQ(runs[i]->out, cases[i].output);
    } else {
      EXPECT_NE(runs[i]->err.find(cases[i].output), std::string::npos) << runs[i]->err;
    }
  }
}

TEST(XbclientFaultTest, SubscriberTakesAFloodOfUpdatesExactlyOnceInOrder) {
  Watchdog watchdog{60s, "xbclient subscribe under a flood"};
  constexpr int kUpdates = 500;
  XbsimServer server({"--burst", std::to_string(kUpdates)});
  ChildProcess run(XBCLIENT_PATH,
                   {"--port", std::to_string(server.Port()), "subscribe", "flood", "--count", std::to_string(kUpdates),
                    "--timeout", "40"},
                   ChildProcess::EnvChanges{{"XB_PASSWORD", std::string(XbsimServer::kPassword)}});
  ASSERT_EQ(run.Finish(50s), 0) << run.err;
  std::size_t pos = 0;
  for (int i = 1; i <= kUpdates; ++i) {
    const std::string text = "flood\tburst " + std::to_string(i) + " of " + std::to_string(kUpdates) + "\n";
    const std::size_t at = run.out.find(text, pos);
    ASSERT_NE(at, std::string::npos) << text;
    pos = at + text.size();
    EXPECT_EQ(run.out.find(text, pos), std::string::npos) << "twice: " << text;
  }
}

}  // namespace
}  // namespace ondrelxb
