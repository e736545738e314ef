/*
 * Checks how closing a gate treats calls that have entered it: the close waits for those on other
 * threads, runs their hand-overs on the main thread meanwhile, and does not wait for a call of its
 * own thread. In the threaded tests a promise makes sure the call is inside before the close
 * begins. A watchdog covers each test, since a broken close can show up as a hang.
 */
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
