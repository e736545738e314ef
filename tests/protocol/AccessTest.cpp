// The IXmlBlasterAccess operations of the SOCKET handler: the frames they send, what
// they make of the replies, and their errors.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "support/HandlerFixture.h"
#include "platform/Errors.h"
#include "protocol/xbRpc.h"
#include "transport/ZvNullAdapter.h"

namespace ondrelxb {
namespace {

using namespace std::string_literals;
using testing::ParsedFrame;
using testing::ServerFrame;
using testing::SplitFrame;
using testing::Unit;

// The units of a frame the client wrote, as (qos, key, content).
std::vector<std::vector<std::string>> UnitsOf(const std::string& frame) {
  std::vector<std::vector<std::string>> units;
  // ParseFrame gets the frame from its eleventh character on. substr throws std::out_of_range for
  // a frame shorter than ten characters, such as an empty one.
  const IRpcResultPtr parsed = ParseFrame(std::string_view(frame).substr(10));
  for (int i = 0; i < parsed->GetCount(); ++i) {
    const IMsgUnitPtr u = parsed->Get(i);
    units.push_back({u->GetQos(), u->GetKey(), u->GetContent()});
  }
  return units;
}

class AccessTest : public testing::HandlerFixture {};

TEST_F(AccessTest, ConnectSendsTheConnectQosAloneAndKeepsTheReturnQos) {
  Login();
  const ParsedFrame f = SplitFrame(connectFrame);
  EXPECT_EQ(f.type, 'I');
  EXPECT_EQ(f.method, "connect");
  // The session id comes with the reply to this request, so the frame that asks for it carries
  // none.
  EXPECT_EQ(f.sessionId, "");
  const auto units = UnitsOf(connectFrame);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_NE(units[0][0].find("<securityService"), std::string::npos);
  EXPECT_EQ(units[0][1], "");
  EXPECT_EQ(units[0][2], "");
  EXPECT_TRUE(handler->GetConnected());
  ASSERT_NE(handler->GetConnectReturnQos(), nullptr);
  EXPECT_EQ(handler->GetConnectReturnQos()->GetSessionId(), kSessionId);
  // Pointers are compared: Login's result and the handler's stored qos are one object, not two
  // equal ones.
  EXPECT_EQ(connectReturn, handler->GetConnectReturnQos());
  // Neither the password nor the session id reaches the log.
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(kSessionId), std::string::npos) << line.text;
  }
}

// Every request operation: what it sends and what it makes of the reply.
TEST_F(AccessTest, RequestsCarryTheSessionIdTheirTextsAndReadTheReply) {
  Login();
  IXmlConverter& xml = *handler->GetXmlConverter();
  // One request and its scripted reply. The texts are those expected in the single unit sent; call
  // runs the operation and checks what it made of replyUnits, where an empty string means a reply
  // without units. The closures refer to the locals below, so the table has to be used within this
  // test.
  struct Case {
    std::string method;
    std::function<void()> call;  // runs the operation and checks its result
    std::string key, qos, content;
    std::string replyUnits;
  };
  auto getKey = std::make_shared<TGetKey>("__cmd:?uptime", false);
  auto getQos = std::make_shared<TGetQos>();
  auto eraseKey = std::make_shared<TEraseKey>("T");
  auto eraseQos = std::make_shared<TEraseQos>();
  auto subKey = std::make_shared<TSubscribeKey>("//key", true);
  auto subQos = std::make_shared<TSubscribeQos>();
  auto unsubKey = std::make_shared<TUnSubscribeKey>("__subId:3");
  const std::string pubKey = "<key oid='T' contentMime='text/plain'/>";
  const std::string pubQos = "<qos><priority>9</priority></qos>";
  // The s suffix keeps the length of 7 with the NUL inside; from a plain literal the string would
  // end after "bin".
  const std::string pubContent = "bin\0ary"s;

  const Case cases[] = {
      {"get",
       [&] {
         IMsgUnitListPtr units = handler->Get(getKey, getQos);
         // A failed ASSERT leaves just the closure, so the loop still goes on to check the frame;
         // here it guards the two Get calls below.
         ASSERT_EQ(units->GetCount(), 2);
         EXPECT_EQ(units->Get(0)->GetContent(), "1");
         EXPECT_EQ(units->Get(1)->GetContent(), "2");
       },
       xml.GetKeyToXml(getKey), xml.GetQosToXml(getQos), "", Unit("<qos/>", "<key oid='a'/>", "1") + Unit("<qos/>", "<key oid='b'/>", "2")},
      {"get",  // an unknown oid: a reply without units
       [&] { EXPECT_EQ(handler->Get(getKey, getQos)->GetCount(), 0); },
       xml.GetKeyToXml(getKey), xml.GetQosToXml(getQos), "", ""},
      {"erase",
       [&] { EXPECT_EQ(handler->Erase(eraseKey, eraseQos)->Get(0)->GetQos(), "<qos><state id='OK'/></qos>"); },
       xml.EraseKeyToXml(eraseKey), xml.EraseQosToXml(eraseQos), "", Unit("<qos><state id='OK'/></qos>", "", "")},
      {"publish",
       [&] {
         auto r = handler->Publish(std::make_shared<TMsgUnit>(pubKey, pubContent, pubQos));
         // One second is 1/86400 of a day, so the time stamp counts days, with 25569.0 for zero
         // nanos.
         EXPECT_DOUBLE_EQ(r->GetRcvTimestamp(), 25569.0 + 1.0 / 86400);
       },
       pubKey, pubQos, pubContent, Unit("<qos><rcvTimestamp nanos='1000000000'/></qos>", "", "")},
      {"subscribe",
       [&] { EXPECT_EQ(handler->Subscribe(subKey, subQos)->GetSubscriptionId(), "__subId:7"); },
       xml.SubscribeKeyToXml(subKey), xml.SubscribeQosToXml(subQos), "", Unit("<qos><subscribe id='__subId:7'/></qos>", "", "")},
      {"unSubscribe",
       [&] {
         const auto list = handler->UnSubscribe(unsubKey);
         ASSERT_EQ(list.size(), 2u);
         EXPECT_EQ(list[0]->GetSubscriptionId(), "__subId:3");
         // A unit whose qos has no subscribe element still gives an entry, with an empty id, so
         // the list is as long as the reply.
         EXPECT_EQ(list[1]->GetSubscriptionId(), "");
       },
       xml.UnSubscribeKeyToXml(unsubKey), "<qos/>", "", Unit("<qos><subscribe id='__subId:3'/></qos>", "", "") + Unit("<qos/>", "", "")},
      {"unSubscribe",
       [&] { EXPECT_TRUE(handler->UnSubscribe(unsubKey).empty()); },
       xml.UnSubscribeKeyToXml(unsubKey), "<qos/>", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " / " + c.replyUnits);
    // The peer's script has to be running before the call, since the call blocks until the reply
    // is in. The script's result is the frame it read, which is checked afterwards.
    auto script = Answer(testing::HandlerFixture::ReturnWith(c.replyUnits));
    c.call();
    const std::string frame = script.get();
    const ParsedFrame f = SplitFrame(frame);
    EXPECT_EQ(f.type, 'I');
    EXPECT_EQ(f.method, c.method);
    EXPECT_EQ(f.sessionId, kSessionId);
    // The table holds key before qos, while UnitsOf lists qos first. For unSubscribe the qos is
    // "<qos/>" although the call was given none.
    EXPECT_EQ(UnitsOf(frame), (std::vector<std::vector<std::string>>{{c.qos, c.key, c.content}}));
  }
  EXPECT_TRUE(log.Has("PUBLISH: " + pubContent, llTrace));
}

TEST_F(AccessTest, ErrorResultsBecomeXmlBlasterException) {
  Login();
  // Short, so the unanswered get below ends quickly; the error text gives the same 40 as msec.
  handler->SetWaitIterations(40);
  auto subKey = std::make_shared<TSubscribeKey>("T");
  auto subQos = std::make_shared<TSubscribeQos>();
  // Returns a std::string by declaration: a deduced const char* would point into the exception,
  // which is gone once the handler ends. Other exception types pass through and fail the test.
  const auto errorOf = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const XmlBlasterException& e) {
      return e.what();
    }
    return "(no XmlBlasterException)";
  };

  // A server exception reply: number of units and the key text of the last.
  auto script = Answer([](const ParsedFrame& request) {
    // In an error reply the unit's qos slot holds the error code and its key slot the message. The
    // exception text shows the message and leaves out the code and the dump.
    return ServerFrame('E', request.requestId, "subscribe", "",
                       Unit("user.illegalArgument", "Subscribe of T refused", "dump\0with NUL"s));
  });
  EXPECT_EQ(errorOf([&] { handler->Subscribe(subKey, subQos); }), "Error: (1) Subscribe of T refused");
  script.get();

  // No reply at all: the time-out of the wait.
  script = Answer(nullptr);
  // With nullptr the peer takes the request and stays silent, so the call ends by its 40 msec and
  // not by an error reply.
  EXPECT_EQ(errorOf([&] { handler->Get(std::make_shared<TGetKey>("T", false), std::make_shared<TGetQos>()); }),
            "Error: (1) The get request timed out after 40 msec");
  script.get();
  EXPECT_TRUE(handler->GetConnected());  // errors leave the state as it was
}

TEST_F(AccessTest, AReplyWithoutUnitsFailsTheOperationsThatReadTheFirstUnit) {
  // The login first: it fails and leaves the handler not connected.
  handler->SetHost("127.0.0.1");
  handler->SetPort(peer.Port());
  auto login = std::async(std::launch::async, [this] {
    if (!peer.Accept()) return std::string();
    const std::string frame = peer.ReadFrame();
    if (!frame.empty()) peer.Send(ReturnWith("")(SplitFrame(frame)));
    return SplitFrame(frame).method;
  });
  EXPECT_THROW(handler->Connect(std::make_shared<TConnectQos>("joe", "secret")), std::out_of_range);
  EXPECT_EQ(login.get(), "connect");
  EXPECT_FALSE(handler->GetConnected());
  EXPECT_EQ(handler->GetConnectReturnQos(), nullptr);

  // A handler whose login failed is not used again.
  peer.CloseConnection();
  handler = std::make_shared<TxbProtocolHandlerIndy>();
  Login();
  auto unit = [] { return std::make_shared<TMsgUnit>("<key oid='T'/>", "x", "<qos/>"); };
  auto subKey = [] { return std::make_shared<TSubscribeKey>("T"); };
  const std::vector<std::pair<std::string, std::function<void()>>> operations = {
      {"publish", [&] { handler->Publish(unit()); }},
      {"subscribe", [&] { handler->Subscribe(subKey(), std::make_shared<TSubscribeQos>()); }},
      {"publish", [&] { handler->PublishAsync(unit()).Get(); }},
      {"subscribe", [&] { handler->SubscribeAsync(subKey(), std::make_shared<TSubscribeQos>()).Get(); }},
  };
  for (const auto& [method, call] : operations) {
    SCOPED_TRACE(method);
    auto script = Answer(ReturnWith(""));
    EXPECT_THROW(call(), std::out_of_range);
    EXPECT_EQ(SplitFrame(script.get()).method, method);
  }
  EXPECT_TRUE(handler->GetConnected());
}

TEST_F(AccessTest, PublishOnewaySendsAllUnitsInOneFrameAndDoesNotWait) {
  Login();
  auto units = std::make_shared<TMsgUnitList>();
  for (const char* c : {"1", "2", "3"}) units->Add(std::make_shared<TMsgUnit>("<key oid='T'/>", c, "<qos/>"));
  const auto start = std::chrono::steady_clock::now();
  handler->PublishOneway(units);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Nothing has read or answered the frame until here, so the call above returned without a reply.
  const std::string frame = peer.ReadFrame();
  EXPECT_EQ(SplitFrame(frame).method, "publish");
  EXPECT_EQ(UnitsOf(frame), (std::vector<std::vector<std::string>>{
                                {"<qos/>", "<key oid='T'/>", "1"}, {"<qos/>", "<key oid='T'/>", "2"}, {"<qos/>", "<key oid='T'/>", "3"}}));
  EXPECT_TRUE(log.Has("PublishOneway: 3 messages", llTrace));
  // Its reply finds no pending request.
  peer.Send(ServerFrame('R', SplitFrame(frame).requestId, "publish", "", Unit("<qos/>", "", "")));
  // The reader thread logs this some time after the send, hence a wait where the check before
  // could ask at once.
  EXPECT_TRUE(log.WaitFor("ONMESSAGE: NO LISTENER FOUND", llError));
}

TEST_F(AccessTest, DisconnectWithoutReplyStillClosesTheConnection) {
  Login();
  // The silent peer makes Disconnect use up its wait; 40 keeps that short. Disconnect then warns
  // and closes instead of throwing.
  handler->SetWaitIterations(40);
  auto script = Answer(nullptr);
  handler->Disconnect(std::make_shared<TDisconnectQos>());
  const ParsedFrame f = SplitFrame(script.get());
  EXPECT_EQ(f.method, "disconnect");
  EXPECT_EQ(f.sessionId, kSessionId);
  EXPECT_FALSE(handler->GetConnected());
  EXPECT_TRUE(log.Has("no response for disconnect", llWarn));
  EXPECT_TRUE(log.Has("StopReading / SocketDisconnect", llTrace));
  // The peer sees the close too, so the socket is really shut and not merely marked as not
  // connected.
  EXPECT_TRUE(peer.WaitForClientClose());
  EXPECT_EQ(handler->GetConnectReturnQos()->GetSessionId(), kSessionId);  // kept
}

TEST_F(AccessTest, AFailedLoginRaisesAndLeavesTheHandlerNotConnected) {
  handler->SetHost("127.0.0.1");
  handler->SetPort(peer.Port());
  // The server side runs on its own thread, since Connect blocks this one until the answer. If
  // nobody connects it returns, so script.get() below still ends.
  auto script = std::async(std::launch::async, [this] {
    if (!peer.Accept()) return;
    const std::string frame = peer.ReadFrame();
    peer.Send(ServerFrame('E', SplitFrame(frame).requestId, "connect", "",
                          Unit("user.security.authenticationFailed", "Access denied", "")));
  });
  auto qos = std::make_shared<TConnectQos>("joe", "wrong");
  try {
    handler->Connect(qos);
    ADD_FAILURE() << "no error";
  } catch (const XmlBlasterException& e) {
    EXPECT_STREQ(e.what(), "Error: (1) Access denied");
  }
  script.get();
  EXPECT_FALSE(handler->GetConnected());
  // No return qos is kept from the refused login.
  EXPECT_EQ(handler->GetConnectReturnQos(), nullptr);
}

// An adapter whose socket is already closed on this side.
class ClosedAdapter : public TZvNullAdapter {
 public:
  void SocketDisconnect() override { ++disconnects; }
  bool Connected() override { return false; }
  void Send(const std::string&) override { throw ClosedSocketError("Disconnected."); }
  std::string GetName() const override { return "ClosedAdapter"; }
  int disconnects = 0;
};

TEST(AccessClosedSocket, OperationsFailClearlyAndDisconnectStillShutsDown) {
  testing::LogCapture log;
  auto adapter = std::make_shared<ClosedAdapter>();
  auto handler = std::make_shared<TxbProtocolHandlerIndy>(adapter);
  const std::vector<std::pair<std::string, std::function<void()>>> operations = {
      {"connect", [&] { handler->Connect(std::make_shared<TConnectQos>("u", "p")); }},
      {"get", [&] { handler->Get(std::make_shared<TGetKey>("T", false), std::make_shared<TGetQos>()); }},
      {"erase", [&] { handler->Erase(std::make_shared<TEraseKey>("T"), std::make_shared<TEraseQos>()); }},
      {"publish", [&] { handler->Publish(std::make_shared<TMsgUnit>("<key/>", "", "<qos/>")); }},
      {"subscribe", [&] { handler->Subscribe(std::make_shared<TSubscribeKey>("T"), std::make_shared<TSubscribeQos>()); }},
      {"unSubscribe", [&] { handler->UnSubscribe(std::make_shared<TUnSubscribeKey>("T")); }},
  };
  for (const auto& [method, call] : operations) {
    try {
      call();
      ADD_FAILURE() << method << ": no error";
    } catch (const XmlBlasterException& e) {
      // The ClosedSocketError from Send reaches the caller as this text, which names the method;
      // the same holds for connect and for the later requests.
      EXPECT_EQ(std::string(e.what()), "Error: (1) The " + method + " request got no reply: the connection is closed");
    }
  }
  handler->Disconnect(std::make_shared<TDisconnectQos>());
  // One over the whole test: the six failed requests did not call SocketDisconnect, and Disconnect
  // did so although its own request could not be sent.
  EXPECT_EQ(adapter->disconnects, 1);
  EXPECT_TRUE(log.Has("EXECUTE: EIdClosedSocket", llTrace));
}

}  // namespace
}  // namespace ondrelxb
