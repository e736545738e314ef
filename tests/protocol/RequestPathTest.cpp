// The one request path seen from where the deadline service itself is busy: a blocking
// request made inside a time-out's completion still ends at its own time-out.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/Errors.h"
#include "platform/EventHost.h"
#include "support/HandlerFixture.h"
#include "support/PumpUntil.h"
#include "support/Watchdog.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// true: console (completions on the deadline thread); false: windowed (handed to the main thread).
class TimeOutInsideATimeOut : public testing::HandlerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(TimeOutInsideATimeOut, ABlockingGetInTheCompletionEndsAtItsOwnTimeOut) {
  const testing::Watchdog watchdog(30s, "blocking get inside a time-out's completion");
  handler->GetAdapter()->SetDirectDispatch(GetParam());
  Login();
  handler->SetWaitIterations(300);
  std::atomic<bool> done{false};
  std::string outcome;
  Clock::duration took{};
  handler->GetAsync(std::make_shared<TGetKey>("silent.first", false), std::make_shared<TGetQos>(),
                    [&](const TAsyncResult<IMsgUnitListPtr>& first) {
                      outcome = first.Failed() ? "first failed; " : "first answered; ";
                      const auto start = Clock::now();
                      try {
                        handler->Get(std::make_shared<TGetKey>("silent.second", false),
                                     std::make_shared<TGetQos>());
                        outcome += "second answered";
                      } catch (const RequestTimeoutError& e) {
                        outcome += e.what();
                      } catch (const std::exception& e) {
                        outcome += std::string("other: ") + e.what();
                      }
                      took = Clock::now() - start;
                      done = true;
                      TEventHost::WakeWaiters();
                    });
  ASSERT_TRUE(testing::PumpUntil([&] { return done.load(); }, 10s));
  EXPECT_EQ(outcome, "first failed; Error: (1) The get request timed out after 300 msec");
  // Its own 300 ms, not 300 ms and the guard's grace behind a deadline thread that waits for it.
  EXPECT_LT(took, 900ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // One time-out line for each request, no more.
  int lines = 0;
  for (const auto& line : log.Lines()) {
    lines += line.level == llWarn && line.text.rfind("EXECUTE: WAIT LOOP TIMED OUT AFTER 300 msec, ReqId: ", 0) == 0;
  }
  EXPECT_EQ(lines, 2);
}

INSTANTIATE_TEST_SUITE_P(ConsoleAndWindowed, TimeOutInsideATimeOut, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Direct" : "HandedOver"; });

}  // namespace
}  // namespace ondrelxb
