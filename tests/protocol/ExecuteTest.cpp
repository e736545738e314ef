#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/Errors.h"
#include "platform/EventHost.h"
#include "support/LoopbackPeer.h"
#include "protocol/xbRpc.h"
#include "protocol/xbSocket.h"
#include "support/LogCapture.h"
#include "transport/ZvCommAdapterIndy.h"
#include "transport/ZvNullAdapter.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::LogCapture;
using testing::LoopbackPeer;

IRpcFunctionPtr Call(const std::string& method, const std::string& content = {}) {
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName(method);
  call->SetSessionId("sid");
  call->SetContent(content);
  return call;
}

// A frame as the server sends it: a reply of the given type carrying one unit.
std::string ServerFrame(char type, const std::string& requestId, const std::string& method,
                        const std::string& key, const std::string& content) {
  auto reply = std::make_shared<TRpcFunction>();
  reply->SetMethodName(method);
  reply->SetQos("<qos/>");
  reply->SetKey(key);
  reply->SetContent(content);
  std::string frame = BuildFrame(*reply, requestId, 'R');
  // The type sits at index 12: ten length digits, then two NUL bytes of the flags. Overwriting one
  // byte with another leaves the length field correct, so any type can be tried, even one the
  // handler does not know.
  frame[12] = type;
  return frame;
}

// ParseFrame() takes the body only, so the ten length digits are cut off first. A frame shorter
// than that, such as the empty string of a failed read, makes substr() throw std::out_of_range.
IRpcResultPtr ParseSent(const std::string& frame) { return ParseFrame(std::string_view(frame).substr(10)); }

// Request ids can be pinned, to make two requests share one.
class TestHandler : public TxbProtocolHandlerIndy {
 public:
  using TxbProtocolHandlerIndy::TxbProtocolHandlerIndy;
  std::string fixedId;

 protected:
  // An empty fixedId falls back to the inherited generator, so tests that do not set it run with
  // real ids.
  std::string NewRequestId() const override { return fixedId.empty() ? TxbProtocolHandlerIndy::NewRequestId() : fixedId; }
};

class ExecuteTest : public ::testing::TestWithParam<bool> {
 protected:
  // The dispatch mode is chosen before connecting, and reading starts only once the peer has
  // accepted, so no frame can arrive on a half-prepared connection. The ASSERTs end the set-up
  // early, and the test body is then skipped.
  void SetUp() override {
    auto tcp = std::dynamic_pointer_cast<TZvCommAdapterIndy>(handler->GetAdapter());
    ASSERT_TRUE(tcp);
    tcp->SetDirectDispatch(GetParam());
    tcp->SetHost("127.0.0.1");
    tcp->SetPort(peer.Port());
    tcp->Connect();
    ASSERT_TRUE(peer.Accept());
    tcp->StartReading();
  }

  // On a peer thread: reads the next request and answers it as reply() says.
  template <typename Reply>
  std::future<std::string> Answer(Reply reply) {
    // launch::async forces a real thread, since the caller is about to block in Execute(). The
    // returned future joins that thread in get() or in its destructor, so it must be kept in a
    // variable: a discarded one would block right here, before any request is sent.
    return std::async(std::launch::async, [this, reply] {
      const std::string request = peer.ReadFrame();
      // An empty request means nothing was read; it is passed back unparsed, because ParseSent()
      // would throw on it.
      if (!request.empty()) peer.Send(reply(ParseSent(request)));
      return request;
    });
  }

  LogCapture log;
  LoopbackPeer peer;
  // Declared last and therefore destroyed first, while the peer and the log capture that its
  // connection may still use exist.
  std::shared_ptr<TestHandler> handler = std::make_shared<TestHandler>();
};

// Both reply kinds must end the wait and hand over the result; they differ only in the error
// state. For 'E' the error text is the key of the unit, here "key-of-EXCEPTION".
TEST_P(ExecuteTest, ReplyAndExceptionReplyReachTheWaitingCaller) {
  struct Case {
    char type;
    std::string kind;
    bool error;
  };
  for (const Case& c : {Case{'R', "RETURN", false}, Case{'E', "EXCEPTION", true}}) {
    // Both rounds log the same "Invoke" line, so without clearing, the second round could pass on
    // the first one's entry.
    log.Clear();
    auto peerSide = Answer([&](const IRpcResultPtr& request) {
      return ServerFrame(c.type, request->GetRequestId(), request->GetMethodName(), "key-of-" + c.kind,
                         "re: "s + request->GetMsgUnit(0)->GetContent());
    });
    // The content holds a NUL byte, which must survive both directions. The id argument is not
    // used when a reply is awaited: the checks below demand a decimal id, which "ignored" is not.
    const IRpcResultPtr result = handler->Execute(Call("get", "q\0x"s), "ignored", true);
    const IRpcResultPtr request = ParseSent(peerSide.get());

    EXPECT_EQ(request->GetFlags()[2], 'I');
    const std::string id = request->GetRequestId();
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    // No leading zeros: "0" itself is fine, "07" is not.
    EXPECT_TRUE(id == "0" || id[0] != '0') << id;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->GetRequestId(), id);
    EXPECT_EQ(result->GetMsgUnit(0)->GetContent(), "re: q\0x"s);
    EXPECT_EQ(result->HasError(), c.error);
    EXPECT_EQ(result->GetErrorText(), c.error ? "key-of-EXCEPTION" : "");
    EXPECT_TRUE(log.Has("EXECUTE: Invoke \"get\" ", llTrace));
    EXPECT_TRUE(log.Has("ONMESSAGE: Received \"get\" " + c.kind, llTrace));
    EXPECT_TRUE(log.Has("ONMESSAGE: Handle \"get\" " + c.kind, llDebug));
    // The entry must be gone once Execute() returns, or a later frame with this id would be
    // matched to a caller that has left.
    EXPECT_FALSE(handler->FindResponseListener(id));
  }
}

// With 40 wait iterations the call must last at least 40 msec and then return a result with error
// code 1 and no units, not a null pointer. The entry is removed on time-out, so the reply sent
// afterwards is only logged.
TEST_P(ExecuteTest, TimeOutKeepsItsLengthAndALateReplyFindsNoListener) {
  handler->SetWaitIterations(40);
  auto peerSide = Answer([](const IRpcResultPtr&) { return std::string(); });  // read, stay silent
  const auto start = std::chrono::steady_clock::now();
  const IRpcResultPtr result = handler->Execute(Call("get"), "", true);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  const std::string id = ParseSent(peerSide.get())->GetRequestId();

  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetErrorCode(), 1);
  EXPECT_EQ(result->GetErrorText(), "The get request timed out after 40 msec");
  EXPECT_EQ(result->GetCount(), 0);
  EXPECT_TRUE(log.Has("EXECUTE: WAIT LOOP TIMED OUT AFTER 40 msec, ReqId: " + id + " ", llWarn));
  EXPECT_FALSE(handler->FindResponseListener(id));

  peer.Send(ServerFrame('R', id, "get", "", "too late"));
  EXPECT_TRUE(log.WaitFor("ONMESSAGE: NO LISTENER FOUND", llError));
  // The entry is taken out once: neither the time-out nor the late reply may try to remove it a
  // second time, which would log this line.
  EXPECT_EQ(log.Count("RemoveResponseListener entry requestId=" + id + " not found", llFatal), 0);
}

// A server may close without answering a disconnect, so running out of the 20 iterations gives a
// non-null result without error and just a warning, unlike the time-out of other methods.
TEST_P(ExecuteTest, DisconnectWithoutReplyIsNoError) {
  handler->SetWaitIterations(20);
  auto peerSide = Answer([](const IRpcResultPtr&) { return std::string(); });
  const IRpcResultPtr result = handler->Execute(Call("disconnect"), "", true);
  peerSide.get();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->HasError());
  EXPECT_TRUE(log.Has("no response for disconnect", llWarn));
}

// With the last argument false, Execute() sends an 'R' frame under the id it was given, returns
// null at once and registers nothing, as no answer will follow.
TEST_P(ExecuteTest, RepliesNeedNoListenerAndUseTheGivenId) {
  EXPECT_EQ(handler->Execute(Call("update"), "12345", false), nullptr);
  const IRpcResultPtr sent = ParseSent(peer.ReadFrame());
  EXPECT_EQ(sent->GetRequestId(), "12345");
  EXPECT_EQ(sent->GetFlags()[2], 'R');
  EXPECT_TRUE(log.Has("EXECUTE: Reply to update \"12345\" ", llTrace));
  EXPECT_FALSE(handler->FindResponseListener("12345"));
}

TEST_P(ExecuteTest, APingIsConfirmedByteForByte) {
  peer.Send(ServerFrame('I', "12345", "ping", "", ""));
  EXPECT_TRUE(log.WaitFor("ONMESSAGE: CONFIRM PING", llTrace));  // pumps the windowed hand-over
  // The literal is split before digits because "\0" followed by "11" would be read as the octal
  // escape \011. In "112345" the first 1 is the last flag byte and 12345 the id echoed from the
  // ping.
  EXPECT_EQ(peer.ReadFrame(),
            "0000000060\0\0R\0\0" "112345\0ping\0\0\0<qos><state id='OK'/></qos>\0\0" "0\0"s);
  EXPECT_TRUE(log.Has("ONMESSAGE: Received \"ping\" INVOKE", llTrace));
}

TEST_P(ExecuteTest, AnUnparsableFrameEndsTheReaderAndLaterRequestsFailAtOnce) {
  peer.Send(testing::WithLengthField("\0\0R\0\0" "11\0get\0\0\0<qos/>\0\0" "zz\0"s));  // content length "zz"
  // Waits until the reader thread has ended, so that the request below starts on a connection
  // already known to be lost.
  EXPECT_TRUE(log.WaitForPrefix("TZvReadThread: ", llInfo));
  EXPECT_FALSE(log.Has("ONMESSAGE: Received \"get\" RETURN", llTrace));  // failed before any line
  const auto start = std::chrono::steady_clock::now();
  const IRpcResultPtr result = handler->Execute(Call("get"), "", true);
  // The wait is left at its default here; returning within 2 s shows that the lost connection ends
  // the call, not the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetErrorCode(), 1);
  // rfind() with position 0 matches only at the start. The text must carry the parser's own
  // reason, up to the offending 'zz'.
  EXPECT_EQ(result->GetErrorText().rfind("The get request ended without reply: the connection was lost ('zz' is not", 0),
            0u)
      << result->GetErrorText();
}

INSTANTIATE_TEST_SUITE_P(Dispatch, ExecuteTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "MainThread"; });

TEST(ExecuteSharedId, RepliesGoToTheOldestWaiterFirst) {
  LogCapture log;
  LoopbackPeer peer;
  auto handler = std::make_shared<TestHandler>();
  handler->fixedId = "777";
  auto tcp = std::dynamic_pointer_cast<TZvCommAdapterIndy>(handler->GetAdapter());
  // Replies are handled on the reader thread, because the main thread blocks on the peer and the
  // futures below and would not run handed-over frames.
  tcp->SetDirectDispatch(true);
  tcp->SetHost("127.0.0.1");
  tcp->SetPort(peer.Port());
  tcp->Connect();
  ASSERT_TRUE(peer.Accept());
  tcp->StartReading();

  auto contentOf = [](const IRpcResultPtr& r) { return r ? r->GetMsgUnit(0)->GetContent() : "<none>"; };
  auto first = std::async(std::launch::async, [&] { return contentOf(handler->Execute(Call("get"), "", true)); });
  // Reading the first request before starting the second fixes who is older. It relies on
  // Execute() adding its listener before it sends: once the frame has arrived, the entry is there.
  ASSERT_EQ(ParseSent(peer.ReadFrame())->GetRequestId(), "777");
  auto second = std::async(std::launch::async, [&] { return contentOf(handler->Execute(Call("get"), "", true)); });
  ASSERT_EQ(ParseSent(peer.ReadFrame())->GetRequestId(), "777");
  EXPECT_TRUE(log.Has("Added ResponseListener requestId=777 but there was already one", llWarn));

  // Both frames carry id 777, so only the order of the entries can tell them apart: the first
  // reply uses up the older entry and leaves the newer one for the second.
  peer.Send(ServerFrame('R', "777", "get", "", "for the first"));
  peer.Send(ServerFrame('R', "777", "get", "", "for the second"));
  EXPECT_EQ(first.get(), "for the first");
  EXPECT_EQ(second.get(), "for the second");
}

// An adapter whose socket is gone (or broken) on this side.
class BrokenAdapter : public TZvNullAdapter {
 public:
  bool closed = true;
  bool Connected() override { return false; }
  void Send(const std::string&) override {
    if (closed) throw ClosedSocketError("Disconnected.");
    throw SocketError("Socket error on write: Broken pipe");
  }
  std::string GetName() const override { return "BrokenAdapter"; }
};

// A closed socket is swallowed: Execute() returns null and logs the message as an error, except
// for "disconnect", where a closed socket is no surprise and only the trace line appears. The
// pinned id lets the test look for a leftover entry although no frame ever shows the id.
TEST(ExecuteClosedSocket, ReturnsNothingLogsAndLeavesNoEntry) {
  LogCapture log;
  auto adapter = std::make_shared<BrokenAdapter>();
  TestHandler handler(adapter);
  handler.fixedId = "42";

  EXPECT_EQ(handler.Execute(Call("get"), "", true), nullptr);
  EXPECT_TRUE(log.Has("EXECUTE: EIdClosedSocket", llTrace));
  EXPECT_TRUE(log.Has("EXECUTE: Disconnected.", llError));
  EXPECT_FALSE(handler.FindResponseListener("42"));

  // Needed for the check that the error line is absent, as the call above has logged it.
  log.Clear();
  EXPECT_EQ(handler.Execute(Call("disconnect"), "", true), nullptr);
  EXPECT_TRUE(log.Has("EXECUTE: EIdClosedSocket", llTrace));
  EXPECT_FALSE(log.Has("EXECUTE: Disconnected.", llError));

  adapter->closed = false;  // any other error reaches the caller, and no entry stays behind
  EXPECT_THROW(handler.Execute(Call("get"), "", true), SocketError);
  EXPECT_FALSE(handler.FindResponseListener("42"));
}

TEST(ResponseTable, DuplicatesAreServedOldestFirstAndEmptyIdsAreRefused) {
  LogCapture log;
  TxbProtocolHandlerIndy handler(std::make_shared<BrokenAdapter>());
  auto older = std::make_shared<TResponseListener>();
  auto newer = std::make_shared<TResponseListener>();
  handler.AddResponseListener("7", older);
  handler.AddResponseListener("7", newer);
  EXPECT_EQ(handler.FindResponseListener("7"), older);

  BrokenAdapter sender;
  // Calls OnMessage() directly on this thread with the body, without its ten length digits, so the
  // outcome can be checked as soon as it returns.
  const auto deliver = [&](char type) {
    const std::string frame = ServerFrame(type, "7", "get", "", "c");
    handler.OnMessage(sender, frame.substr(10));
  };
  // Of the entries [older, newer], 'X' uses up older without waking it, the next 'R' goes to
  // newer, and the 'R' after that finds nothing.
  deliver('X');  // unknown kind: the entry goes, nothing is delivered
  EXPECT_TRUE(older->GetWaiting());
  EXPECT_EQ(handler.FindResponseListener("7"), newer);
  EXPECT_TRUE(log.Has("ONMESSAGE: Handle \"get\" ", llDebug));
  deliver('R');
  EXPECT_FALSE(newer->GetWaiting());
  EXPECT_EQ(newer->GetResult()->GetRequestId(), "7");
  deliver('R');
  EXPECT_TRUE(log.Has("ONMESSAGE: NO LISTENER FOUND", llError));

  deliver('I');  // an invocation of an unknown method: only the "Received" line
  EXPECT_TRUE(log.Has("ONMESSAGE: Received \"get\" INVOKE", llTrace));

  // An unknown id is only logged, whereas an empty one throws, on adding as well as on removing.
  handler.RemoveResponseListener("nope");
  EXPECT_TRUE(log.Has("RemoveResponseListener entry requestId=nope not found", llFatal));
  try {
    handler.AddResponseListener("", older);
    ADD_FAILURE();
  } catch (const AssertionError& e) {
    EXPECT_STREQ(e.what(), "AddResponseListener() with requestId='' (xbSocket)");
  }
  EXPECT_THROW(handler.RemoveResponseListener(""), AssertionError);
}

}  // namespace
}  // namespace ondrelxb
