// A lost connection is seen at once, a silent server times out by the clock, errors
// come by kind, and event handlers can neither break the reader silently nor wait
// for replies they would have to read themselves.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventHost.h"
#include "support/HandlerFixture.h"
#include "support/PumpUntil.h"
#include "support/Watchdog.h"
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;
using testing::ParsedFrame;
using testing::ServerFrame;
using testing::Unit;

long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The kind of error a call raised, told by class alone.
std::string KindOf(const std::function<void()>& call, std::string* message = nullptr) {
  try {
    call();
  } catch (const RequestTimeoutError& e) {
    if (message) *message = e.what();
    return "time-out";
  } catch (const ConnectionLostError& e) {
    if (message) *message = e.what();
    return "connection lost";
  } catch (const LoginRefusedError& e) {
    if (message) *message = e.what();
    return "login refused";
  } catch (const ServerError& e) {
    if (message) *message = e.what();
    return "server error";
  } catch (const ReaderThreadRequestError& e) {
    if (message) *message = e.what();
    return "reader thread";
  } catch (const XmlBlasterException& e) {
    if (message) *message = e.what();
    return "other XmlBlasterException";
  } catch (const std::exception& e) {
    if (message) *message = e.what();
    return "not an XmlBlasterException";
  }
  return "no error";
}

IMsgUnitListPtr GetOid(IXmlBlasterAccess& access, const std::string& oid) {
  return access.Get(std::make_shared<TGetKey>(oid, false), std::make_shared<TGetQos>());
}

class ConnectionLoss : public testing::HandlerFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    handler->GetAdapter()->SetDirectDispatch(GetParam());
    handler->SetOnConnectionLost([this](const std::string& reason) {
      std::lock_guard lock(mutex);
      lostReasons.push_back(reason);
      lostOnMain.push_back(TEventHost::IsMainThread());
    });
    Login();
  }

  std::vector<std::string> Reasons() {
    std::lock_guard lock(mutex);
    return lostReasons;
  }

  testing::Watchdog dog{60s, "connection loss"};
  std::mutex mutex;
  std::vector<std::string> lostReasons;
  std::vector<bool> lostOnMain;
};

struct Cause {
  const char* name;
  std::function<void(TxbProtocolHandlerIndy&)> arm;  // before the request
  std::function<void(testing::LoopbackPeer&)> strike;  // once the request is on the wire
  std::string reasonPrefix;
  std::string errorLine;  // logged at ERROR besides, when an event handler raised
};

TEST_P(ConnectionLoss, EveryEndOfTheReaderEndsPendingAndLaterRequestsAtOnce) {
  const auto throwing = [](const char* what) { return [what](auto&&...) { throw std::runtime_error(what); }; };
  const std::vector<Cause> causes = {
      {"peer closes", nullptr, [](testing::LoopbackPeer& p) { p.CloseConnection(); }, "Connection Closed Gracefully.", ""},
      {"oversized frame",
       [](TxbProtocolHandlerIndy& h) {
         dynamic_cast<TZvCommAdapterIndy&>(*h.GetAdapter()).SetMaxFrameSize(1000);
       },
       [](testing::LoopbackPeer& p) { p.Send("0000005000" + std::string(100, 'x')); },
       "Frame length 5000 exceeds the maximum frame size of 1000", ""},
      {"length beyond 32 bits", nullptr, [](testing::LoopbackPeer& p) { p.Send("9999999999" + std::string(100, 'x')); },
       "Frame length 9999999999 exceeds the maximum frame size of ", ""},
      {"unparsable frame", nullptr,
       [](testing::LoopbackPeer& p) { p.Send(testing::WithLengthField("\0\0R\0\0" "11\0get\0\0\0<qos/>\0\0" "zz\0"s)); },
       "'zz' is not a valid content length", ""},
      {"OnUpdate raises", [&](TxbProtocolHandlerIndy& h) { h.SetOnUpdate(throwing("update handler broke")); },
       [](testing::LoopbackPeer& p) { p.Send(ServerFrame('I', "u1", "update", "", Unit("<qos/>", "<key oid='A'/>", "a"))); },
       "update handler broke", "ONMESSAGE: OnUpdate failed: update handler broke"},
      {"OnPing raises", [&](TxbProtocolHandlerIndy& h) { h.SetOnPing(throwing("ping handler broke")); },
       [](testing::LoopbackPeer& p) { p.Send(ServerFrame('I', "p1", "ping", "", Unit("", "", "p"))); },
       "ping handler broke", "ONMESSAGE: OnPing failed: ping handler broke"},
  };
  for (const Cause& cause : causes) {
    SCOPED_TRACE(cause.name);
    // A fresh login for every cause, armed before its reader runs.
    handler = std::make_shared<TxbProtocolHandlerIndy>();
    if (cause.arm) cause.arm(*handler);
    SetUp();
    log.Clear();
    {
      std::lock_guard lock(mutex);
      lostReasons.clear();
      lostOnMain.clear();
    }
    auto script = std::async(std::launch::async, [&] {
      const std::string request = peer.ReadFrame();
      cause.strike(peer);
      return request;
    });
    std::string message;
    auto start = Clock::now();
    EXPECT_EQ(KindOf([&] { GetOid(*handler, "pending"); }, &message), "connection lost");
    EXPECT_LT(MillisSince(start), 2000);  // not the 5000 ms time-out
    script.get();
    ASSERT_TRUE(testing::PumpUntil([&] { return !Reasons().empty(); }));
    const std::string reason = Reasons().front();
    EXPECT_EQ(reason.rfind(cause.reasonPrefix, 0), 0u) << reason;
    EXPECT_EQ(message, "Error: (1) The get request ended without reply: the connection was lost (" + reason + ")");
    EXPECT_EQ(handler->GetConnectionLostReason(), reason);
    EXPECT_FALSE(handler->GetConnected());
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(lostOnMain, std::vector<bool>{!GetParam()});  // the reader thread, or the main thread when windowed
    }
    EXPECT_TRUE(log.Has("Connection lost: " + reason, llWarn));
    if (!cause.errorLine.empty()) {
      EXPECT_TRUE(log.Has(cause.errorLine, llError));
    }

    // Later requests fail at once the same way, and the logout does not wait.
    start = Clock::now();
    EXPECT_EQ(KindOf([&] { GetOid(*handler, "later"); }), "connection lost");
    EXPECT_EQ(KindOf([&] { handler->PublishOneway(std::make_shared<TMsgUnitList>()); }), "connection lost");
    handler->Disconnect(std::make_shared<TDisconnectQos>());
    EXPECT_LT(MillisSince(start), 1000);
    EXPECT_EQ(Reasons().size(), 1u);  // told once
  }
}

// A logout whose connection the server closes after the reply is no loss.
TEST_P(ConnectionLoss, TheServerClosingAfterTheLogoutIsNoLoss) {
  auto script = std::async(std::launch::async, [this] {
    const ParsedFrame request = testing::SplitFrame(peer.ReadFrame());
    peer.Send(ServerFrame('R', request.requestId, "disconnect", "", Unit("<qos/>", "", "")));
    peer.CloseConnection();
  });
  handler->Disconnect(std::make_shared<TDisconnectQos>());
  script.get();
  testing::PumpUntil([] { return false; }, 100ms);
  EXPECT_TRUE(Reasons().empty());
  EXPECT_FALSE(log.Has("Connection lost: Connection Closed Gracefully.", llWarn));
}

// An event handler that waits for a reply would wait for a frame that only its own
// return lets the reader read: it fails at once, and the connection goes on.
TEST_P(ConnectionLoss, ARequestFromAnEventHandlerFailsAtOnce) {
  struct Seen {
    std::mutex mutex;
    std::string kind, message;
    long long millis = -1;
  };
  const auto seen = std::make_shared<Seen>();  // outlives the test should the handler still run
  TxbProtocolHandlerIndy* const access = handler.get();
  handler->SetOnUpdate([seen, access](const std::string&, const std::string&, const std::string&, const std::string&) {
    const auto start = Clock::now();
    std::string message;
    const std::string kind =
        KindOf([&] { access->Publish(std::make_shared<TMsgUnit>("<key oid='B'/>", "x", "<qos/>")); }, &message);
    std::lock_guard lock(seen->mutex);
    seen->kind = kind;
    seen->message = message;
    seen->millis = MillisSince(start);
  });
  peer.Send(ServerFrame('I', "u1", "update", "", Unit("<qos/>", "<key oid='A'/>", "a")));
  ASSERT_TRUE(log.WaitFor("ONMESSAGE: confirm update", llTrace));
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->kind, "reader thread");
    EXPECT_EQ(seen->message,
              "Error: (1) The publish request was refused: a request cannot wait for its reply on the reader thread");
    EXPECT_LT(seen->millis, 1000);
  }
  EXPECT_EQ(testing::SplitFrame(peer.ReadFrame()).method, "update");  // the confirmation, and nothing before it

  auto script = Answer(ReturnWith(Unit("<qos/>", "", "still here")));
  EXPECT_EQ(GetOid(*handler, "after")->Get(0)->GetContent(), "still here");
  script.get();
  EXPECT_TRUE(Reasons().empty());
}

// A logout needs no reply: from an event handler it is still sent, so the server
// ends the session rather than keep it for a client that is gone.
TEST_P(ConnectionLoss, ALogoutFromAnEventHandlerStillReachesTheServer) {
  TxbProtocolHandlerIndy* const access = handler.get();
  handler->SetOnUpdate([access](const std::string&, const std::string&, const std::string&, const std::string&) {
    access->Disconnect(std::make_shared<TDisconnectQos>());
  });
  auto next = std::async(std::launch::async, [this] {
    const std::string frame = peer.ReadFrame();
    return frame.empty() ? std::string("nothing") : testing::SplitFrame(frame).method;
  });
  peer.Send(ServerFrame('I', "u1", "update", "", Unit("<qos/>", "<key oid='A'/>", "a")));
  ASSERT_TRUE(testing::PumpUntil([&] { return next.wait_for(0s) == std::future_status::ready; }, 10s));
  EXPECT_EQ(next.get(), "disconnect");
  EXPECT_FALSE(handler->GetConnected());
  EXPECT_TRUE(Reasons().empty());
}

// An event handler that logs out and in again on the same handler: the new
// connection has a reader of its own, so its login may wait for the reply.
TEST_P(ConnectionLoss, LoggingInAgainFromAnEventHandlerWaitsForTheNewConnection) {
  struct Seen {
    std::mutex mutex;
    std::string kind = "not run";
  };
  const auto seen = std::make_shared<Seen>();
  TxbProtocolHandlerIndy* const access = handler.get();
  handler->SetOnUpdate([seen, access](const std::string&, const std::string&, const std::string&, const std::string&) {
    access->SetOnUpdate({});
    const std::string kind = KindOf([&] {
      access->Disconnect(std::make_shared<TDisconnectQos>());
      auto qos = std::make_shared<TConnectQos>("joe", "secret");
      qos->SetSessionName("joe");
      access->Connect(qos);
    });
    std::lock_guard lock(seen->mutex);
    seen->kind = kind;
  });
  auto script = std::async(std::launch::async, [this] {
    const std::string logout = peer.ReadFrame();
    if (logout.empty() || !peer.Accept()) return std::string("no new connection");
    const ParsedFrame login = testing::SplitFrame(peer.ReadFrame());
    peer.Send(ServerFrame('R', login.requestId, "connect", "",
                          Unit(std::string("<qos><session sessionId='") + kSessionId + "'/></qos>", "", "")));
    return login.method;
  });
  peer.Send(ServerFrame('I', "u1", "update", "", Unit("<qos/>", "<key oid='A'/>", "a")));
  ASSERT_TRUE(testing::PumpUntil([&] {
    std::lock_guard lock(seen->mutex);
    return seen->kind != "not run";
  }, 10s));
  EXPECT_EQ(script.get(), "connect");
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->kind, "no error");
  }
  EXPECT_TRUE(handler->GetConnected());
}

INSTANTIATE_TEST_SUITE_P(Dispatch, ConnectionLoss, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "MainThread"; });

class ErrorKinds : public testing::HandlerFixture {};

// What went wrong is told by the class; the texts stay as they were.
TEST_F(ErrorKinds, EachFailureRaisesItsOwnClass) {
  Login();
  handler->SetWaitIterations(100);
  struct Case {
    const char* name;
    Reply reply;  // nullptr: no reply
    std::function<void()> call;
    std::string kind, message;
  };
  const auto exceptionReply = [](std::string units) {
    return [units](const ParsedFrame& r) { return ServerFrame('E', r.requestId, r.method, "", units); };
  };
  auto subKey = std::make_shared<TSubscribeKey>("T");
  auto subQos = std::make_shared<TSubscribeQos>();
  const Case cases[] = {
      {"server exception", exceptionReply(Unit("user.illegalArgument", "Subscribe of T refused", "")),
       [&] { handler->Subscribe(subKey, subQos); }, "server error", "Error: (1) Subscribe of T refused"},
      // An exception reply without units has error number 0; it still fails.
      {"exception without units: get", exceptionReply(""), [&] { GetOid(*handler, "T"); }, "server error",
       "Error: (0) The server refused the get request without a reason"},
      {"exception without units: publish", exceptionReply(""),
       [&] { handler->Publish(std::make_shared<TMsgUnit>("<key oid='T'/>", "x", "<qos/>")); }, "server error",
       "Error: (0) The server refused the publish request without a reason"},
      {"exception without units: unSubscribe", exceptionReply(""),
       [&] { handler->UnSubscribe(std::make_shared<TUnSubscribeKey>("T")); }, "server error",
       "Error: (0) The server refused the unSubscribe request without a reason"},
      {"no reply", nullptr, [&] { GetOid(*handler, "T"); }, "time-out",
       "Error: (1) The get request timed out after 100 msec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = Answer(c.reply);
    std::string message;
    EXPECT_EQ(KindOf(c.call, &message), c.kind);
    EXPECT_EQ(message, c.message);
    script.get();
  }
}

TEST_F(ErrorKinds, AnExceptionReplyToTheLoginIsARefusedLogin) {
  handler->SetHost("127.0.0.1");
  handler->SetPort(peer.Port());
  handler->SetWaitIterations(100);  // for the logout nobody answers
  for (const std::string& units : {Unit("user.security.authenticationFailed", "Access denied", ""), std::string()}) {
    auto script = std::async(std::launch::async, [&] {
      if (!peer.Accept()) return;
      peer.Send(ServerFrame('E', testing::SplitFrame(peer.ReadFrame()).requestId, "connect", "", units));
    });
    std::string message;
    EXPECT_EQ(KindOf([&] { handler->Connect(std::make_shared<TConnectQos>("joe", "wrong")); }, &message),
              "login refused");
    EXPECT_EQ(message, units.empty() ? "Error: (0) The server refused the connect request without a reason"
                                     : "Error: (1) Access denied");
    script.get();
    EXPECT_FALSE(handler->GetConnected());
    handler->Disconnect(std::make_shared<TDisconnectQos>());  // frees the adapter for the next login
  }
}

// The wait ends after its milliseconds of wall time however long each pass takes:
// here the windowed pump costs 10 ms a pass, so 300 passes would last over 3 s.
TEST_F(ErrorKinds, ASilentServerTimesOutByTheClock) {
  Login();
  struct Hooks {
    Hooks() {
      TEventHost::InstallGuiHooks([] { std::this_thread::sleep_for(10ms); }, {});
    }
    ~Hooks() { TEventHost::InstallGuiHooks({}, {}); }
  } slowPump;
  handler->SetWaitIterations(300);
  auto script = Answer(nullptr);
  std::string message;
  const auto start = Clock::now();
  EXPECT_EQ(KindOf([&] { GetOid(*handler, "T"); }, &message), "time-out");
  const long long millis = MillisSince(start);
  EXPECT_GE(millis, 300);
  EXPECT_LT(millis, 1200);  // ended by the deadline service, not the wait's own guard
  EXPECT_EQ(message, "Error: (1) The get request timed out after 300 msec");
  const std::string requestId = testing::SplitFrame(script.get()).requestId;
  EXPECT_TRUE(log.Has("EXECUTE: WAIT LOOP TIMED OUT AFTER 300 msec, ReqId: " + requestId + " ", llWarn));
}

}  // namespace
}  // namespace ondrelxb
