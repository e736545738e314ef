// Ending a looping thread from where it cannot be waited for: from its own step, and
// on the main thread from inside a call it handed over.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "support/Watchdog.h"
#include "platform/EventHost.h"
#include "platform/LoopingThread.h"
#include "support/PumpUntil.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using testing::PumpUntil;

// Runs `inStep` in its first step, or hands `onMain` to the main thread there.
class Probe : public TLoopingThread {
 public:
  ~Probe() override { TerminateAndWait(); }

  std::function<void()> inStep;
  std::function<void()> onMain;

 protected:
  void Step() override {
    if (!first_.exchange(false)) {
      std::this_thread::sleep_for(1ms);
    } else if (inStep) {
      inStep();
    } else {
      Synchronize(onMain);
    }
  }

 private:
  std::atomic<bool> first_{true};
};

TEST(LoopingThreadLifetime, OwnerLetsGoFromInsideTheCallTheThreadHandedOver) {
  testing::Watchdog dog(20s, "ending a thread from inside its hand-over");
  auto thread = std::make_shared<Probe>();
  const std::weak_ptr<Probe> watch = thread;
  std::atomic<bool> blocked{false};
  thread->onMain = [&] {
    blocked = !thread->CanWaitHere();
    thread->TerminateAndRelease();  // waiting here would wait for ourselves
    thread.reset();
  };
  thread->Start();
  ASSERT_TRUE(PumpUntil([&] { return thread == nullptr; }));
  EXPECT_TRUE(blocked);
  // It finishes on its own and frees its object on its own thread.
  EXPECT_TRUE(PumpUntil([&] { return watch.expired(); }));
}

TEST(LoopingThreadLifetime, LastReferenceDroppedOnTheThreadItself) {
  testing::Watchdog dog(20s, "dropping a thread on itself");
  auto thread = std::make_shared<Probe>();
  const std::weak_ptr<Probe> watch = thread;
  std::promise<bool> canWait;
  thread->inStep = [&] {
    canWait.set_value(thread->CanWaitHere());
    thread->TerminateAndRelease();
    thread.reset();
  };
  thread->Start();
  EXPECT_FALSE(canWait.get_future().get());
  EXPECT_TRUE(PumpUntil([&] { return watch.expired(); }));
}

TEST(EventHost, KnowsWhoseHandedCallItIsRunning) {
  std::promise<std::thread::id> id;
  const std::shared_future<std::thread::id> callerId = id.get_future().share();
  std::atomic<bool> ownSeen{false};
  std::atomic<bool> otherSeen{true};
  std::atomic<bool> ran{false};
  std::thread caller([&] {
    id.set_value(std::this_thread::get_id());
    TEventHost::HandOver([&] {
      ownSeen = TEventHost::IsRunningCallOf(callerId.get());
      otherSeen = TEventHost::IsRunningCallOf(std::this_thread::get_id());
      ran = true;
    });
  });
  EXPECT_TRUE(PumpUntil([&] { return ran.load(); }));
  caller.join();
  EXPECT_TRUE(ownSeen);
  EXPECT_FALSE(otherSeen);
  EXPECT_FALSE(TEventHost::IsRunningCallOf(callerId.get()));
}

}  // namespace
}  // namespace ondrelxb
