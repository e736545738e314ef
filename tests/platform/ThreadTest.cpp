/*
 * Takes a TLoopingThread through its life: created suspended, started, stopped, ended by a
 * throwing step, and waited for from the main thread or from its own. The worker reports from Step
 * through atomics and a promise, and the tests read these on the main thread. After a stop or a
 * failure they poll for Finished before they judge the final step count.
 */
#include "platform/LoopingThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/EventHost.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;

// Counts its steps; a step can be told to throw or to hand a call to the main thread.
class CountingThread : public TLoopingThread {
 public:
  explicit CountingThread(TFailureEvent onFailure = {}) : TLoopingThread(std::move(onFailure)) {}
  // Waits here and not in the base destructor: Step uses this class's members, which are gone by
  // the time the base destructor runs.
  ~CountingThread() override { TerminateAndWait(); }

  std::atomic<int> steps{0};
  // Steps count from 1, so -1 matches no step.
  std::atomic<int> throwAtStep{-1};
  std::atomic<bool> handOver{false};
  std::atomic<bool> handedCallRanOnMain{false};
  std::promise<void> firstStep;

 protected:
  void Step() override {
    const int n = ++steps;
    // Fulfilled at the first step alone; a second set_value would throw and end the thread as a
    // failed step.
    if (n == 1) firstStep.set_value();
    // The step is counted before it throws, so throwAtStep = 3 leaves steps at 3.
    if (n == throwAtStep) throw std::runtime_error("step " + std::to_string(n) + " failed");
    if (handOver) {
      Synchronize([this] { handedCallRanOnMain = TEventHost::IsMainThread(); });
      handOver = false;
    }
    std::this_thread::sleep_for(1ms);
  }
};

bool WaitFinished(const TLoopingThread& t) {
  // Allows at least 5 s, in sleeps of 1 ms, before giving up.
  for (int i = 0; i < 5000 && !t.Finished(); ++i) std::this_thread::sleep_for(1ms);
  return t.Finished();
}

TEST(LoopingThread, StartsSuspendedAndStoppedAndRunsAfterStart) {
  CountingThread t;
  EXPECT_TRUE(t.Stopped());
  EXPECT_FALSE(t.Terminated());
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(t.steps.load(), 0);

  t.Start();
  t.Start();  // twice is once
  ASSERT_EQ(t.firstStep.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(t.Stopped());

  t.Stop();
  EXPECT_TRUE(t.Stopped());
  EXPECT_TRUE(t.Terminated());
  EXPECT_TRUE(t.StopRequested());
  ASSERT_TRUE(WaitFinished(t));
  const int after = t.steps.load();
  t.Start();  // a stopped thread cannot be started again
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(t.steps.load(), after);
  EXPECT_TRUE(t.Stopped());
}

TEST(LoopingThread, StopBeforeStartDoesNothingAndTerminateAndWaitOfUnstartedReturns) {
  CountingThread t;
  t.Stop();
  EXPECT_FALSE(t.Terminated());  // still startable
  t.TerminateAndWait();
  EXPECT_TRUE(t.Terminated());
  EXPECT_TRUE(t.Finished());
  t.Start();
  EXPECT_TRUE(t.Stopped());
  EXPECT_EQ(t.steps.load(), 0);
}

TEST(LoopingThread, ExceptionInStepTerminatesThenCallsFailureHandler) {
  std::promise<std::string> failure;
  std::atomic<bool> stoppedWhenCalled{false};
  // Starts as the opposite of the expected value, so the check fails if the handler leaves it
  // unset.
  std::atomic<bool> requestedWhenCalled{true};
  CountingThread t([&](TLoopingThread& thread, std::exception_ptr error) {
    stoppedWhenCalled = thread.Stopped() && thread.Terminated();
    requestedWhenCalled = thread.StopRequested();
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      // Set last: once the future is ready, the two flags above have been written.
      failure.set_value(e.what());
    }
  });
  t.throwAtStep = 3;
  t.Start();
  auto f = failure.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), "step 3 failed");
  EXPECT_TRUE(stoppedWhenCalled);
  EXPECT_FALSE(requestedWhenCalled);
  ASSERT_TRUE(WaitFinished(t));
  EXPECT_EQ(t.steps.load(), 3);
}

TEST(LoopingThread, TerminateAndWaitRunsTheCallTheThreadIsBlockedHandingOver) {
  CountingThread t;
  t.Start();
  ASSERT_EQ(t.firstStep.get_future().wait_for(5s), std::future_status::ready);
  t.handOver = true;
  // Give the thread time to block in the hand-over; nobody pumps until we wait.
  for (int i = 0; i < 5000 && !TEventHost::HasPendingCalls(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(TEventHost::HasPendingCalls());

  t.TerminateAndWait();  // on the main thread: would deadlock without pumping
  EXPECT_TRUE(t.Finished());
  EXPECT_TRUE(t.handedCallRanOnMain);
}

TEST(LoopingThread, TerminateAndWaitFromItsOwnThreadOnlyTerminates) {
  struct SelfStopping : TLoopingThread {
    ~SelfStopping() override { TerminateAndWait(); }
    std::atomic<int> steps{0};
    void Step() override {
      ++steps;
      // Waiting for its own end here would block forever, so the call just marks the thread
      // terminated and returns; the loop then ends after one step.
      TerminateAndWait();
    }
  } t;
  t.Start();
  ASSERT_TRUE(WaitFinished(t));
  EXPECT_EQ(t.steps.load(), 1);
}

}  // namespace
}  // namespace ondrelxb
