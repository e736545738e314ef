// Unsetting the log handler while it runs on another thread: the owner may destroy
// what the handler captured as soon as SetOnLog returns.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "log/ZvLogger.h"
#include "platform/EventHost.h"
#include "support/Watchdog.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;

TEST(LogHandlerLifetime, UnsettingWaitsForACallUnderWayOnAnotherThread) {
  testing::Watchdog dog(20s, "unsetting a running log handler");
  auto logger = std::make_shared<TSimpleLogger>();
  logger->SetConsoleOutput(false);
  auto owned = std::make_unique<std::string>("owned by the handler's owner");
  std::promise<void> entered;
  std::atomic<bool> unsetReturned{false};
  std::atomic<bool> seenWhileRunning{false};
  logger->SetOnLog([&, text = owned.get()](const std::string&, TLogLevel) {
    entered.set_value();
    // Keeps running a while; an unset that returned meanwhile would be seen here.
    TEventHost::WaitUntil(TEventHost::Clock::now() + 100ms, [&] { return unsetReturned.load(); });
    seenWhileRunning = unsetReturned.load();
    text->append(".");  // freed by the owner right after SetOnLog returns: ASan sees a late call
  });
  auto logging = std::async(std::launch::async, [&] { logger->Info("in flight"); });
  entered.get_future().wait();
  logger->SetOnLog({});
  unsetReturned = true;
  TEventHost::WakeWaiters();
  owned.reset();
  logging.get();
  EXPECT_FALSE(seenWhileRunning.load()) << "SetOnLog returned while the old handler still ran";
  EXPECT_FALSE(logger->GetOnLog());
}

TEST(LogHandlerLifetime, UnsettingFromInsideTheHandlerReturns) {
  testing::Watchdog dog(20s, "unsetting the log handler from inside it");
  auto logger = std::make_shared<TSimpleLogger>();
  logger->SetConsoleOutput(false);
  int calls = 0;
  logger->SetOnLog([&](const std::string&, TLogLevel) {
    ++calls;
    logger->SetOnLog({});
    logger->Info("logged after the unset");  // reaches no handler
  });
  logger->Info("first");
  logger->Info("second");
  EXPECT_EQ(calls, 1);
}

TEST(LogHandlerLifetime, UnsettingOnTheMainThreadRunsTheHandOverOfARunningHandler) {
  // A handler on the reader thread that hands its line to the window waits for the main
  // thread; the main thread unsetting it must keep running hand-overs or both wait forever.
  testing::Watchdog dog(20s, "unsetting a handler that waits for the main thread");
  ASSERT_TRUE(TEventHost::IsMainThread());
  auto logger = std::make_shared<TSimpleLogger>();
  logger->SetConsoleOutput(false);
  std::promise<void> entered;
  std::atomic<bool> unsetCalled{false};
  std::atomic<bool> shownOnMain{false};
  logger->SetOnLog([&](const std::string&, TLogLevel) {
    entered.set_value();
    TEventHost::WaitUntil(TEventHost::Clock::now() + 10s, [&] { return unsetCalled.load(); });
    TEventHost::HandOver([&] { shownOnMain = TEventHost::IsMainThread(); });
  });
  auto logging = std::async(std::launch::async, [&] { logger->Info("from the reader"); });
  entered.get_future().wait();
  auto signal = std::async(std::launch::async, [&] {
    unsetCalled = true;
    TEventHost::WakeWaiters();
  });
  logger->SetOnLog({});
  logging.get();
  signal.get();
  EXPECT_TRUE(shownOnMain.load());
}

TEST(LogHandlerLifetime, UnsettingFromInsideTheHandOverOfARunningHandlerReturns) {
  // The window shows a line the handler handed over and, in doing so, unsets the
  // handler: the handler waits for that very call, so waiting for it would never end.
  testing::Watchdog dog(20s, "unsetting the log handler from inside its hand-over");
  ASSERT_TRUE(TEventHost::IsMainThread());
  auto logger = std::make_shared<TSimpleLogger>();
  logger->SetConsoleOutput(false);
  std::atomic<bool> unsetReturned{false};
  logger->SetOnLog([&](const std::string&, TLogLevel) {
    TEventHost::HandOver([&] {
      logger->SetOnLog({});
      unsetReturned = true;
    });
  });
  auto logging = std::async(std::launch::async, [&] { logger->Info("from the reader"); });
  while (logging.wait_for(0s) != std::future_status::ready) {
    TEventHost::PumpUntil(TEventHost::Clock::now() + 10ms, [&] { return unsetReturned.load(); });
  }
  logging.get();
  EXPECT_TRUE(unsetReturned.load());
  EXPECT_FALSE(logger->GetOnLog());
}

}  // namespace
}  // namespace ondrelxb
