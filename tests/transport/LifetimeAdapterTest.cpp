// Ending, reconnecting and dropping an adapter from inside its own frame delivery.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Watchdog.h"
#include "platform/EventHost.h"
#include "support/LoopbackPeer.h"
#include "support/PumpUntil.h"
#include "support/LogCapture.h"
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using testing::PumpUntil;
using testing::LoopbackPeer;
using testing::WithLengthField;

void Open(TZvCommAdapterIndy& adapter, LoopbackPeer& peer) {
  adapter.SetHost("127.0.0.1");
  adapter.SetPort(peer.Port());
  adapter.Connect();
  adapter.StartReading();
  ASSERT_TRUE(peer.Accept());
}

// The event handler drops the last reference: the adapter goes on its own reader
// thread, and the reader must neither join itself nor touch the adapter afterwards.
TEST(AdapterLifetime, LastReferenceDroppedInsideADirectDelivery) {
  testing::Watchdog dog(20s, "dropping the adapter on its reader");
  testing::LogCapture log;
  LoopbackPeer peer;
  auto adapter = std::make_shared<TZvCommAdapterIndy>();
  adapter->SetDirectDispatch(true);
  const std::weak_ptr<TZvCommAdapterIndy> watch = adapter;
  auto holder = std::make_shared<std::shared_ptr<TZvCommAdapterIndy>>(adapter);
  std::atomic<int> frames{0};
  adapter->SetOnRead([holder, &frames](ISocketCommAdapter&, const std::string&) {
    ++frames;
    holder->reset();
  });
  Open(*adapter, peer);
  adapter.reset();
  peer.Send(WithLengthField("last"));
  EXPECT_TRUE(PumpUntil([&] { return watch.expired(); }));
  EXPECT_TRUE(peer.WaitForClientClose());
  EXPECT_EQ(frames.load(), 1);
}

// Windowed: the reader waits for the main thread to run its frame; a disconnect from
// inside that frame must not wait for the reader, which waits for it.
TEST(AdapterLifetime, DisconnectInsideAFrameRunOnTheMainThreadReturns) {
  testing::Watchdog dog(20s, "disconnecting inside a handed-over frame");
  testing::LogCapture log;
  LoopbackPeer peer;
  for (const bool dropAdapter : {false, true}) {
    SCOPED_TRACE(dropAdapter ? "adapter dropped too" : "adapter kept");
    auto adapter = std::make_shared<TZvCommAdapterIndy>();
    adapter->SetDirectDispatch(false);
    const std::weak_ptr<TZvCommAdapterIndy> watch = adapter;
    std::atomic<bool> returned{false};
    std::atomic<int> frames{0};
    adapter->SetOnRead([&](ISocketCommAdapter& sender, const std::string&) {
      ++frames;
      sender.StopReading();
      sender.SocketDisconnect();
      if (dropAdapter) adapter.reset();
      returned = true;
    });
    Open(*adapter, peer);
    // The frames behind it arrive with it and are never delivered to the ended adapter.
    peer.Send(WithLengthField("bye") + WithLengthField("late") + WithLengthField("later"));
    EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
    EXPECT_TRUE(peer.WaitForClientClose());
    EXPECT_FALSE(PumpUntil([&] { return frames.load() > 1; }, 100ms));
    EXPECT_EQ(frames.load(), 1);
    if (!dropAdapter) {
      EXPECT_FALSE(adapter->Connected());
      adapter.reset();
    }
    EXPECT_TRUE(watch.expired());
  }
}

// Windowed: a disconnect waits for the reader and meanwhile runs the frame it hands
// over; that frame disconnects again. The inner call lets the reader go while the outer
// one still waits for it.
TEST(AdapterLifetime, DisconnectInsideAFrameRunByTheWaitOfADisconnect) {
  testing::Watchdog dog(20s, "disconnect nested in the wait of a disconnect");
  testing::LogCapture log;
  LoopbackPeer peer;
  auto adapter = std::make_shared<TZvCommAdapterIndy>();
  adapter->SetDirectDispatch(false);
  std::atomic<int> inner{0};
  adapter->SetOnRead([&](ISocketCommAdapter& sender, const std::string&) {
    sender.StopReading();
    sender.SocketDisconnect();
    ++inner;
  });
  Open(*adapter, peer);
  peer.Send(WithLengthField("bye"));
  // The frame waits for this thread; the disconnect below runs it while it waits.
  ASSERT_TRUE(TEventHost::WaitUntil(TEventHost::Clock::now() + 5s, [] { return TEventHost::HasPendingCalls(); }));
  adapter->SocketDisconnect();
  EXPECT_EQ(inner.load(), 1);
  EXPECT_FALSE(adapter->Connected());
  EXPECT_TRUE(peer.WaitForClientClose());
}

// Reconnecting from inside a delivery: the old reader ends without reading from the new
// connection nor delivering the frames that came with the one that reconnected, and the
// new reader delivers its frames, each once.
TEST(AdapterLifetime, ReconnectInsideADelivery) {
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "on the main thread");
    testing::Watchdog dog(20s, "reconnecting inside a delivery");
    testing::LogCapture log;
    LoopbackPeer peer;
    auto adapter = std::make_shared<TZvCommAdapterIndy>();
    adapter->SetDirectDispatch(direct);
    std::atomic<bool> reconnected{false};
    std::mutex mutex;
    std::vector<std::string> bodies;
    const auto count = [&] {
      std::lock_guard lock(mutex);
      return bodies.size();
    };
    adapter->SetOnRead([&](ISocketCommAdapter& sender, const std::string& data) {
      {
        std::lock_guard lock(mutex);
        bodies.push_back(data);
      }
      TEventHost::WakeWaiters();
      if (data != "again") return;
      sender.StopReading();
      sender.SocketDisconnect();
      sender.Connect();
      sender.StartReading();
      reconnected = true;
    });
    Open(*adapter, peer);
    // The frames behind it belong to the connection it ends.
    peer.Send(WithLengthField("again") + WithLengthField("stale") + WithLengthField("staler"));
    ASSERT_TRUE(PumpUntil([&] { return reconnected.load(); }));
    ASSERT_TRUE(peer.Accept());
    peer.Send(WithLengthField("one") + WithLengthField("two"));
    EXPECT_TRUE(PumpUntil([&] { return count() >= 3; }));
    EXPECT_FALSE(PumpUntil([&] { return count() > 3; }, 100ms));
    adapter.reset();
    std::lock_guard lock(mutex);
    EXPECT_EQ(bodies, (std::vector<std::string>{"again", "one", "two"}));
  }
}

// Windowed: while the main thread has a frame in hand the reader goes on reading what
// arrives. A delivery that ends the reader and then reuses or drops the connection must
// find the reader no longer in it.
TEST(AdapterLifetime, EndingTheReaderInsideAFrameWhileFramesKeepArriving) {
  enum class End { reconnect, drop };
  for (const End end : {End::reconnect, End::drop}) {
    SCOPED_TRACE(end == End::drop ? "adapter dropped" : "reconnected");
    testing::Watchdog dog(20s, "ending the reader while it reads on");
    testing::LogCapture log;
    LoopbackPeer peer;
    auto adapter = std::make_shared<TZvCommAdapterIndy>();
    adapter->SetDirectDispatch(false);
    const std::weak_ptr<TZvCommAdapterIndy> watch = adapter;
    std::atomic<int> readOn{0};  // frames the reader took while the first was in hand
    std::atomic<bool> inHand{false};
    adapter->SetOnReaderFrame([&](const std::string&) {
      if (inHand.load()) ++readOn;
      return false;
    });
    std::atomic<bool> returned{false};
    std::atomic<int> frames{0};
    adapter->SetOnRead([&](ISocketCommAdapter& sender, const std::string&) {
      if (++frames > 1) return;
      inHand = true;
      for (int i = 0; i < 5000 && readOn.load() < 20; ++i) std::this_thread::sleep_for(1ms);
      sender.StopReading();
      if (end == End::drop) {
        adapter.reset();
      } else {
        sender.SocketDisconnectAtOnce();
        sender.Connect();
      }
      returned = true;
    });
    Open(*adapter, peer);
    std::atomic<bool> stop{false};
    auto flood = std::async(std::launch::async, [&] {
      try {
        for (int i = 0; !stop.load() && i < 20000; ++i) {
          peer.Send(WithLengthField(i % 50 == 0 ? std::string(64 * 1024, 'x') : "frame " + std::to_string(i)));
          std::this_thread::sleep_for(200us);
        }
      } catch (...) {
        // the client closed
      }
    });
    EXPECT_TRUE(PumpUntil([&] { return returned.load(); }, 10s));
    stop = true;
    flood.get();
    EXPECT_GE(readOn.load(), 20);
    adapter.reset();
    EXPECT_TRUE(PumpUntil([&] { return watch.expired(); }));
  }
}

}  // namespace
}  // namespace ondrelxb
