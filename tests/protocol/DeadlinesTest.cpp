// The deadline service lets answered requests go even while one with a long time-out
// waits ahead of them, and still times that one out.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "protocol/xbRequestDeadlines.h"
#include "protocol/xbSocket.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;

TEST(RequestDeadlines, AnsweredRequestsBehindAWaitingOneDoNotPileUp) {
  std::promise<std::string> expired;
  TRequestDeadlines deadlines([&expired](std::vector<TRequestDeadlines::TEntry>& due) {
    for (const auto& entry : due) {
      if (entry.requestId == "front") expired.set_value(entry.requestId);
    }
  });
  deadlines.Start();
  const auto now = TRequestDeadlines::Clock::now();
  deadlines.Add({now + 500ms, "front", "get", 500, std::make_shared<TResponseListener>()});
  for (int i = 0; i < 20000; ++i) {
    auto answered = std::make_shared<TResponseListener>();
    answered->SetResult("", nullptr);
    deadlines.Add({now + 5s, std::to_string(i), "publish", 5000, answered});
  }
  EXPECT_LE(deadlines.Held(), 1024u);
  auto outcome = expired.get_future();
  ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "front");
}

}  // namespace
}  // namespace ondrelxb
