// Destroying a protocol handler while one of the server's invocations is being handled.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/WireHelpers.h"
#include "platform/EventHost.h"
#include "support/LoopbackPeer.h"
#include "support/PumpUntil.h"
#include "protocol/xbRpc.h"
#include "protocol/xbSocket.h"
#include "support/LogCapture.h"
#include "log/ZvLogFactory.h"
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using testing::ServerFrame;
using testing::SplitFrame;
using testing::Unit;

struct Connection {
  testing::LoopbackPeer peer;
  std::shared_ptr<TZvCommAdapterIndy> adapter = std::make_shared<TZvCommAdapterIndy>();

  std::shared_ptr<TxbProtocolHandlerIndy> Open(bool direct) {
    adapter->SetDirectDispatch(direct);
    auto handler = std::make_shared<TxbProtocolHandlerIndy>(adapter);
    adapter->SetHost("127.0.0.1");
    adapter->SetPort(peer.Port());
    adapter->Connect();
    adapter->StartReading();
    EXPECT_TRUE(peer.Accept());
    return handler;
  }

  void SendPing() { peer.Send(ServerFrame('I', "77", "ping", "", Unit("", "", "p"))); }
};

// The event blocks the reader until the handler is being destroyed on the main
// thread; the destructor must let it finish, reply included, before anything goes.
TEST(HandlerLifetime, DestroyedWhileAnEventRunsOnTheReaderThread) {
  for (const bool keepAdapter : {false, true}) {
    SCOPED_TRACE(keepAdapter ? "adapter shared" : "adapter owned by the handler");
    testing::LogCapture log;
    Connection c;
    auto handler = c.Open(true);
    if (!keepAdapter) c.adapter.reset();
    std::weak_ptr<TxbProtocolHandlerIndy> watch = handler;
    std::promise<void> entered;
    std::atomic<bool> sawDestruction{false};
    handler->SetOnPing([&](const std::string&) {
      entered.set_value();
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (!watch.expired() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      sawDestruction = watch.expired();
      // Gives a destructor that does not wait the time to tear the handler down.
      std::this_thread::sleep_for(50ms);
    });
    c.SendPing();
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
    handler.reset();
    EXPECT_TRUE(sawDestruction);
    const std::string reply = c.peer.ReadFrame();
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(SplitFrame(reply).type, 'R');
    EXPECT_EQ(SplitFrame(reply).requestId, "77");
  }
}

// Windowed: the reader waits for the main thread to run the frame while the main
// thread destroys the handler; the frame is dropped, nothing reaches the handler. The
// reader has confirmed the ping before handing it over.
TEST(HandlerLifetime, DestroyedWhileAFrameWaitsForTheMainThread) {
  testing::LogCapture log;
  Connection c;
  auto handler = c.Open(false);
  c.adapter.reset();
  std::atomic<int> pings{0};
  handler->SetOnPing([&](const std::string&) { ++pings; });
  c.SendPing();
  // Waits without running the queue: the frame stays handed over.
  ASSERT_TRUE(TEventHost::WaitUntil(TEventHost::Clock::now() + 5s, [] { return TEventHost::HasPendingCalls(); }));
  handler.reset();
  EXPECT_EQ(pings.load(), 0);
  const std::string reply = c.peer.ReadFrame(1s);
  EXPECT_EQ(SplitFrame(reply).type, 'R');
  EXPECT_EQ(SplitFrame(reply).method, "ping");
  EXPECT_TRUE(c.peer.ReadFrame(1s).empty());
}

// The ping event drops the last reference to the handler, on the reader thread or on
// the main thread inside the reader's hand-over: handler, adapter and reader all go,
// without a hang or a touch of freed memory, and without a reply but the reader's own
// confirmation of a windowed program's ping.
TEST(HandlerLifetime, EventDropsTheLastReference) {
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "on the reader thread" : "on the main thread");
    testing::LogCapture log;
    Connection c;
    auto handler = c.Open(direct);
    c.adapter.reset();
    const std::weak_ptr<TxbProtocolHandlerIndy> watch = handler;
    auto holder = std::make_shared<std::shared_ptr<TxbProtocolHandlerIndy>>(std::move(handler));
    (*holder)->SetOnPing([holder](const std::string&) { holder->reset(); });
    c.SendPing();
    ASSERT_TRUE(testing::PumpUntil([&] { return watch.expired(); }));
    if (!direct) {
      EXPECT_EQ(SplitFrame(c.peer.ReadFrame()).method, "ping");
    }
    EXPECT_TRUE(c.peer.ReadFrame().empty());  // closed, unanswered
  }
}

// Windowed: the main thread drops its reference while the reader answers a ping on its
// own thread, whose hold on the handler is then the last. Handler, adapter and reader
// go from the reader thread, which must touch none of them afterwards.
TEST(HandlerLifetime, LastReferenceGoesWhileTheReaderAnswersAPing) {
  for (const bool withOnPing : {false, true}) {
    SCOPED_TRACE(withOnPing ? "OnPing set: the frame would go on to the main thread" : "no OnPing");
    testing::LogCapture log;  // trace level, which the line waited for below needs
    struct Steps {
      std::promise<void> answering;
      std::promise<void> dropped;
      std::once_flag once;
    };
    const auto steps = std::make_shared<Steps>();
    const auto dropped = steps->dropped.get_future().share();
    const auto mainThread = std::this_thread::get_id();
    TLogFactory::GetLogger()->SetOnLog([steps, dropped, mainThread](const std::string& text, TLogLevel) {
      if (std::this_thread::get_id() == mainThread || text.rfind("EXECUTE: Reply to ping", 0) != 0) return;
      std::call_once(steps->once, [&] {
        steps->answering.set_value();
        dropped.wait_for(5s);
      });
    });
    Connection c;
    auto handler = c.Open(false);
    c.adapter.reset();
    const std::weak_ptr<TxbProtocolHandlerIndy> watch = handler;
    std::atomic<int> pings{0};
    if (withOnPing) handler->SetOnPing([&pings](const std::string&) { ++pings; });
    c.SendPing();
    ASSERT_EQ(steps->answering.get_future().wait_for(5s), std::future_status::ready);
    handler.reset();
    EXPECT_FALSE(watch.expired());  // the reader's hold
    steps->dropped.set_value();
    ASSERT_TRUE(testing::PumpUntil([&] { return watch.expired(); }));
    EXPECT_EQ(SplitFrame(c.peer.ReadFrame()).method, "ping");
    EXPECT_TRUE(c.peer.WaitForClientClose());
    EXPECT_TRUE(testing::PumpUntil([] { return !TEventHost::HasPendingCalls(); }));
    EXPECT_EQ(pings.load(), 0);
  }
}

// Windowed: the ping event, run by the wait of a request, drops the last reference to
// the handler. The request still ends with its reply; the handler goes after it.
TEST(HandlerLifetime, EventDropsTheLastReferenceWhileARequestWaits) {
  testing::LogCapture log;
  Connection c;
  auto handler = c.Open(false);
  c.adapter.reset();
  const std::weak_ptr<TxbProtocolHandlerIndy> watch = handler;
  TxbProtocolHandlerIndy* const raw = handler.get();
  auto holder = std::make_shared<std::shared_ptr<TxbProtocolHandlerIndy>>(std::move(handler));
  (*holder)->SetOnPing([holder](const std::string&) { holder->reset(); });
  auto peerSide = std::async(std::launch::async, [&] {
    const testing::ParsedFrame request = SplitFrame(c.peer.ReadFrame());
    c.peer.Send(ServerFrame('I', "77", "ping", "", Unit("", "", "p")) +
                ServerFrame('R', request.requestId, "get", "", Unit("<qos/>", "", "the reply")));
  });
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName("get");
  const IRpcResultPtr result = raw->Execute(call, "", true);
  peerSide.get();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->HasError()) << result->GetErrorText();
  ASSERT_EQ(result->GetCount(), 1);
  EXPECT_EQ(result->GetMsgUnit(0)->GetContent(), "the reply");
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ondrelxb
