#include "platform/EventHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "support/PumpUntil.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;

// Pumps the host on this (main) thread until the future is ready; bounded.
template <typename T>
bool PumpUntilReady(std::future<T>& f, std::chrono::milliseconds limit = 5000ms) {
  return testing::PumpUntil([&] { return f.wait_for(0ms) == std::future_status::ready; }, limit);
}

// A worker blocked in a hand-over would block the future's destructor for good once a
// failed assert leaves the test: the guard pumps it free, or ends the program at once.
template <typename T>
struct Unblock {
  std::future<T>& worker;
  ~Unblock() {
    if (!worker.valid() || PumpUntilReady(worker, 2000ms)) return;
    std::fflush(stdout);
    std::fprintf(stderr, "HANG: a worker is still blocked in a hand-over\n");
    std::_Exit(3);
  }
};

TEST(EventHost, HandedCallRunsOnTheMainThreadAndTheCallerWaitsForIt) {
  ASSERT_TRUE(TEventHost::IsMainThread());
  const auto mainId = std::this_thread::get_id();
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> callDone{false};
  auto worker = std::async(std::launch::async, [&] {
    EXPECT_FALSE(TEventHost::IsMainThread());
    TEventHost::HandOver([&] {
      ranOnMain = std::this_thread::get_id() == mainId;
      callDone = true;
    });
    return callDone.load();  // HandOver returned only after the call ran
  });
  Unblock<bool> guard{worker};
  ASSERT_TRUE(PumpUntilReady(worker));
  EXPECT_TRUE(worker.get());
  EXPECT_TRUE(ranOnMain);
}

TEST(EventHost, ExceptionOfTheHandedCallIsRaisedInTheWaitingThread) {
  auto worker = std::async(std::launch::async, [] {
    try {
      TEventHost::HandOver([] { throw std::runtime_error("boom on main"); });
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  });
  Unblock<std::string> guard{worker};
  ASSERT_TRUE(PumpUntilReady(worker));
  EXPECT_EQ(worker.get(), "boom on main");
}

// The handed call refers to its sender's state: an error of the sender's own work
// while it waits must not let it leave before the call has run.
TEST(EventHost, AFailingWhileWaitingStillWaitsForTheCallAndRaisesAfterIt) {
  std::atomic<bool> callRan{false};
  std::atomic<int> waits{0};
  auto worker = std::async(std::launch::async, [&] {
    std::string what = "no exception";
    try {
      TEventHost::HandOver([&] { callRan = true; },
                           [&] {
                             ++waits;
                             throw std::runtime_error("while waiting");
                           },
                           1ms);
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    return std::make_pair(callRan.load(), what);
  });
  Unblock<std::pair<bool, std::string>> guard{worker};
  // Not pumped before whileWaiting has failed.
  for (int i = 0; i < 5000 && waits.load() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GT(waits.load(), 0);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(waits.load(), 1);  // not run again once it failed
  ASSERT_TRUE(PumpUntilReady(worker));
  EXPECT_EQ(worker.get(), std::make_pair(true, std::string("while waiting")));
}

TEST(EventHost, HandOverOnTheMainThreadRunsAtOnce) {
  int calls = 0;
  TEventHost::HandOver([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(TEventHost::HandOver([] { throw std::logic_error("x"); }), std::logic_error);
}

TEST(EventHost, OtherThreadsCannotRunTheQueue) {
  std::atomic<bool> ran{false};
  auto worker = std::async(std::launch::async, [&] { TEventHost::HandOver([&] { ran = true; }); });
  Unblock<void> guard{worker};
  ASSERT_EQ(worker.wait_for(20ms), std::future_status::timeout);
  std::async(std::launch::async, [] { TEventHost::ProcessEvents(); }).get();
  EXPECT_FALSE(ran);
  ASSERT_TRUE(PumpUntilReady(worker));
  EXPECT_TRUE(ran);
}

TEST(EventHost, TimedWaitEndsEarlyOnHandOverAndOnItsCondition) {
  // Hand-over: the wait ends long before its deadline although the condition stays false.
  std::atomic<bool> ran{false};
  auto worker = std::async(std::launch::async, [&] { TEventHost::HandOver([&] { ran = true; }); });
  Unblock<void> guard{worker};
  const auto start = TEventHost::Clock::now();
  while (!TEventHost::HasPendingCalls() && TEventHost::Clock::now() - start < 5s) {
    TEventHost::WaitUntil(TEventHost::Clock::now() + 10s, [] { return false; });
  }
  EXPECT_LT(TEventHost::Clock::now() - start, 5s);
  EXPECT_TRUE(TEventHost::HasPendingCalls());
  TEventHost::RunPendingCalls();
  worker.get();
  EXPECT_TRUE(ran);

  // Condition: signalled from another thread, returns true well before the deadline.
  // The flag is set once the wait has looked at it, so the wake is what ends the wait.
  // Also with a wait that blocks without spinning first.
  for (const bool noSpin : {false, true}) {
    SCOPED_TRACE(noSpin ? "no spin" : "spin first");
    const TEventHost::TNoSpin block(noSpin);
    std::atomic<bool> flag{false};
    std::promise<void> looked;
    bool lookedOnce = false;
    auto setter = std::async(std::launch::async, [&] {
      looked.get_future().wait();
      flag = true;
      TEventHost::WakeWaiters();
    });
    const auto t0 = TEventHost::Clock::now();
    EXPECT_TRUE(TEventHost::WaitUntil(t0 + 10s, [&] {
      if (!std::exchange(lookedOnce, true)) {
        looked.set_value();
        return false;
      }
      return flag.load();
    }));
    EXPECT_LT(TEventHost::Clock::now() - t0, 5s);
    setter.get();
  }

  // Deadline: a false condition reports false after the deadline.
  const auto t1 = TEventHost::Clock::now();
  EXPECT_FALSE(TEventHost::WaitUntil(t1 + 2ms, [] { return false; }));
  EXPECT_GE(TEventHost::Clock::now() - t1, 2ms);
}

TEST(EventHost, GuiHooksAreWokenOnHandOverAndPumpedByProcessEvents) {
  std::atomic<int> wakes{0};
  int pumps = 0;
  TEventHost::InstallGuiHooks([&] { ++pumps; }, [&] { ++wakes; });
  auto worker = std::async(std::launch::async, [] { TEventHost::HandOver([] {}); });
  Unblock<void> guard{worker};
  ASSERT_TRUE(PumpUntilReady(worker));
  TEventHost::InstallGuiHooks({}, {});
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_GE(pumps, 1);
}

}  // namespace
}  // namespace ondrelxb

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;

TEST(PumpUntil, RunsHandOversAndEndsAtOnceWhenTheConditionTurnsTrue) {
  // The condition is made true by a handed-over call: only a wait that runs it can end.
  std::atomic<bool> done{false};
  auto worker = std::async(std::launch::async, [&] {
    TEventHost::HandOver([&] { done = TEventHost::IsMainThread(); });
  });
  Unblock<void> guard{worker};
  const auto start = TEventHost::Clock::now();
  EXPECT_TRUE(TEventHost::PumpUntil(start + 10s, [&] { return done.load(); }));
  EXPECT_LT(TEventHost::Clock::now() - start, 5s);
  worker.get();

  // Signalled from another thread without a hand-over.
  std::atomic<bool> flag{false};
  std::promise<void> waiting;
  auto setter = std::async(std::launch::async, [&] {
    waiting.get_future().wait();
    flag = true;
    TEventHost::WakeWaiters();
  });
  const auto t0 = TEventHost::Clock::now();
  waiting.set_value();
  EXPECT_TRUE(TEventHost::PumpUntil(t0 + 10s, [&] { return flag.load(); }));
  EXPECT_LT(TEventHost::Clock::now() - t0, 5s);
  setter.get();
}

TEST(PumpUntil, ReportsTheConditionAtTheDeadline) {
  const auto t0 = TEventHost::Clock::now();
  EXPECT_FALSE(TEventHost::PumpUntil(t0 + 20ms, [] { return false; }));
  EXPECT_GE(TEventHost::Clock::now() - t0, 20ms);
  EXPECT_TRUE(TEventHost::PumpUntil(TEventHost::Clock::now() - 1ms, [] { return true; }));

  // Off the main thread nothing is run, the wait only waits.
  auto other = std::async(std::launch::async, [] {
    const auto t1 = TEventHost::Clock::now();
    const bool result = TEventHost::PumpUntil(t1 + 20ms, [] { return false; });
    return !result && TEventHost::Clock::now() - t1 >= 20ms;
  });
  EXPECT_TRUE(other.get());
}

TEST(PumpUntil, AllEventsPumpsTheGuiWhileWaitingAndHandOversDoesNot) {
  int pumps = 0;
  TEventHost::InstallGuiHooks([&] { ++pumps; }, [] {});
  // The GUI pump alone makes the condition true: the wait must call it without any wake.
  EXPECT_TRUE(TEventHost::PumpUntil(TEventHost::Clock::now() + 5s, [&] { return pumps >= 3; },
                                    TEventHost::TPumpScope::AllEvents));
  pumps = 0;
  EXPECT_FALSE(TEventHost::PumpUntil(TEventHost::Clock::now() + 3 * TEventHost::kGuiPumpSlice,
                                     [&] { return pumps > 0; }));
  EXPECT_EQ(pumps, 0);

  // A failing GUI pump: reported to onPumpError and the wait goes on; without it, raised.
  TEventHost::InstallGuiHooks([&] {
    ++pumps;
    throw std::runtime_error("pump failed");
  }, [] {});
  int errors = 0;
  EXPECT_TRUE(TEventHost::PumpUntil(TEventHost::Clock::now() + 5s, [&] { return pumps >= 2; },
                                    TEventHost::TPumpScope::AllEvents,
                                    [&](std::exception_ptr) { ++errors; }));
  EXPECT_EQ(errors, pumps);
  EXPECT_THROW(TEventHost::PumpUntil(TEventHost::Clock::now() + 5s, [] { return false; },
                                     TEventHost::TPumpScope::AllEvents),
               std::runtime_error);
  TEventHost::InstallGuiHooks({}, {});
}

}  // namespace
}  // namespace ondrelxb
