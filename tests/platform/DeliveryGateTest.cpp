#include "platform/DeliveryGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/EventHost.h"
#include "support/Watchdog.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;

TEST(DeliveryGate, CloseWaitsForCallsOnOtherThreadsAndTurnsAwayNewOnes) {
  testing::Watchdog dog(20s, "closing a gate with a call inside");
  TDeliveryGate gate;
  std::promise<void> entered;
  std::atomic<bool> closeReturned{false};
  auto inside = std::async(std::launch::async, [&] {
    if (!gate.Enter()) return true;
    entered.set_value();
    // Stays inside a while; a close that returned meanwhile would be seen here.
    TEventHost::WaitUntil(TEventHost::Clock::now() + 100ms, [&] { return closeReturned.load(); });
    const bool seen = closeReturned.load();
    gate.Leave();
    return seen;
  });
  entered.get_future().wait();
  gate.CloseAndWait();
  // Had the close come back too early, this flag and the wake would end the wait inside, seen
  // would be true and the check below would fail.
  closeReturned = true;
  TEventHost::WakeWaiters();
  EXPECT_FALSE(inside.get()) << "CloseAndWait returned while a call was inside";
  EXPECT_FALSE(gate.Enter());
  EXPECT_FALSE(std::async(std::launch::async, [&] { return gate.Enter(); }).get());
}

TEST(DeliveryGate, CloseOnTheMainThreadRunsTheHandOverOfACallInside) {
  testing::Watchdog dog(20s, "closing a gate whose call waits for the main thread");
  TDeliveryGate gate;
  std::promise<void> entered;
  std::atomic<bool> releaseHandOver{false};
  // -1 means the hand-over never ran, 0 that Enter was refused, 1 that it was let in.
  std::atomic<int> handedEnter{-1};
  auto inside = std::async(std::launch::async, [&] {
    ASSERT_TRUE(gate.Enter());
    entered.set_value();
    // The hand-over is queued only once the close has begun, so only a closing wait that
    // runs hand-overs can let this call leave.
    TEventHost::WaitUntil(TEventHost::Clock::now() + 10s, [&] { return releaseHandOver.load(); });
    TEventHost::HandOver([&] { handedEnter = gate.Enter() ? 1 : 0; });
    gate.Leave();
  });
  entered.get_future().wait();
  auto releaser = std::async(std::launch::async, [&] {
    releaseHandOver = true;
    TEventHost::WakeWaiters();
  });
  gate.CloseAndWait();
  inside.get();
  releaser.get();
  EXPECT_EQ(handedEnter.load(), 0) << "the handed-over call must find the gate closed";
}

TEST(DeliveryGate, ACloseInsideTheHandOverOfACallInsideWaitsOnlyForTheOthers) {
  // The thread that handed the close over waits for it; a close that waited for that
  // thread's call would wait for ever. Any other thread's call it still waits for.
  testing::Watchdog dog(20s, "closing a gate from inside the hand-over of a call inside");
  ASSERT_TRUE(TEventHost::IsMainThread());
  TDeliveryGate gate;
  std::promise<void> otherEntered;
  std::atomic<bool> closeReturned{false};
  auto other = std::async(std::launch::async, [&] {
    if (!gate.Enter()) return true;
    otherEntered.set_value();
    TEventHost::WaitUntil(TEventHost::Clock::now() + 100ms, [&] { return closeReturned.load(); });
    const bool seen = closeReturned.load();
    gate.Leave();
    return seen;
  });
  otherEntered.get_future().wait();
  bool emptyAtClose = true;
  auto handing = std::async(std::launch::async, [&] {
    if (!gate.Enter()) return;
    TEventHost::HandOver([&] {
      gate.CloseAndWait(TDeliveryGate::TCloseWait::OtherThreadsNotWaitingHere);
      emptyAtClose = gate.Empty();
      closeReturned = true;
      TEventHost::WakeWaiters();
    });
    gate.Leave();
  });
  while (handing.wait_for(0s) != std::future_status::ready) {
    TEventHost::PumpUntil(TEventHost::Clock::now() + 10ms, [&] { return closeReturned.load(); });
  }
  handing.get();
  EXPECT_FALSE(other.get()) << "the close returned while another thread's call was inside";
  EXPECT_TRUE(closeReturned.load());
  EXPECT_FALSE(emptyAtClose) << "the call that handed the close over was still inside";
  EXPECT_TRUE(gate.Empty());
  EXPECT_FALSE(gate.Enter());
}

TEST(DeliveryGate, ClosingFromInsideItsOwnCallReturnsAtOnceAndIsSeenOnlyThere) {
  testing::Watchdog dog(20s, "closing a gate from inside");
  TDeliveryGate gate;
  ASSERT_TRUE(gate.Enter());
  EXPECT_FALSE(gate.ClosedHere());
  // This thread's own Enter is still open, so waiting for it here would never end.
  gate.CloseAndWait();
  EXPECT_TRUE(gate.ClosedHere());
  // The close was made inside the first thread's call, so a thread with no call of its own sees
  // false.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return gate.ClosedHere(); }).get());
  gate.Leave();
}

}  // namespace
}  // namespace ondrelxb
