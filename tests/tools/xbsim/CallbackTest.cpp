#include <gtest/gtest.h>

#include <string>

#include "Callbacks.h"

namespace ondrelxb::xbsim {
namespace {

using std::chrono::milliseconds;

// Clock values are made up, so time-outs are checked to the millisecond without waiting.
class XbsimCallbackLink : public ::testing::Test {
 protected:
  CallbackLink::Due Serve(CallbackLink& link, int atMs) {
    return link.Serve(t0_ + milliseconds(atMs), timings_, [this] { return std::to_string(++stamp_); });
  }
  Frame AnswerTo(const Frame& invoke, char type = 'R') {
    Frame answer;
    answer.type = type;
    answer.requestId = invoke.requestId;
    answer.method = invoke.method;
    return answer;
  }

  const Clock::time_point t0_ = Clock::now();
  const CallbackTimings timings_{/*pingTimeoutMs=*/100, /*updateTimeoutMs=*/200, /*minPingIntervalMs=*/10};
  int stamp_ = 0;
};

TEST_F(XbsimCallbackLink, PingsAtTheIntervalOneAtATimeAndTimesOut) {
  CallbackLink link({"cb", 50, 10}, "joe", "joe/-2", t0_);
  EXPECT_EQ(link.NextDue(t0_, timings_), t0_ + milliseconds(50));
  EXPECT_FALSE(Serve(link, 49).ping);
  const auto first = Serve(link, 50).ping;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->requestId, "client/joe:ping:1");
  EXPECT_EQ(first->method, "ping");
  ASSERT_EQ(first->units.size(), 1u);

  // While it is open no other ping goes out; the time-out is strictly after pingTimeoutMs.
  EXPECT_EQ(link.NextDue(t0_, timings_), t0_ + milliseconds(50 + 101));
  const auto open = Serve(link, 150);
  EXPECT_FALSE(open.ping);
  EXPECT_FALSE(open.pingTimedOut);
  EXPECT_EQ(link.Answer(AnswerTo(*first)), CallbackLink::Answered::kPing);
  EXPECT_EQ(link.Answer(AnswerTo(*first)), CallbackLink::Answered::kNothing);  // once only

  const auto second = Serve(link, 200).ping;
  ASSERT_TRUE(second);
  EXPECT_TRUE(Serve(link, 301).pingTimedOut);

  // An interval below the minimum pings at the minimum.
  CallbackLink fast({"cb", 1, 10}, "jack", "jack/-3", t0_);
  EXPECT_FALSE(Serve(fast, 9).ping);
  EXPECT_TRUE(Serve(fast, 10).ping);
  CallbackLink none({"cb", 0, 10}, "jim", "jim/-4", t0_);
  EXPECT_FALSE(Serve(none, 100000).ping);
  EXPECT_EQ(none.NextDue(t0_, timings_), Clock::time_point::max());
}

TEST_F(XbsimCallbackLink, UpdatesGoOneAtATimeAndOverflowBeyondTheLimit) {
  CallbackLink link({"cb", 0, 2}, "joe", "joe/-2", t0_);
  EXPECT_TRUE(link.Enqueue({"q1", "k", "1"}, 2));
  EXPECT_TRUE(link.Enqueue({"q2", "k", "2"}, 2));
  EXPECT_FALSE(link.Enqueue({"q3", "k", "3"}, 2));
  EXPECT_TRUE(link.Enqueue({"q3", "k", "3"}, 3));  // a burst's allowance
  EXPECT_EQ(link.Overflowed(), 1u);
  EXPECT_EQ(link.NextDue(t0_ + milliseconds(5), timings_), t0_ + milliseconds(5));

  const auto first = Serve(link, 0).update;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->requestId, "client/joe/-2:update:1");
  EXPECT_EQ(first->sessionId, "cb");
  EXPECT_EQ(first->units.at(0).content, "1");
  EXPECT_FALSE(Serve(link, 100).update);  // held back until answered
  // An answer with another id or method matches nothing.
  Frame wrong = AnswerTo(*first);
  wrong.method = "ping";
  EXPECT_EQ(link.Answer(wrong), CallbackLink::Answered::kNothing);
  EXPECT_EQ(link.Answer(AnswerTo(*first, 'E')), CallbackLink::Answered::kUpdate);

  const auto second = Serve(link, 100).update;
  ASSERT_TRUE(second);
  EXPECT_EQ(second->units.at(0).content, "2");
  // Unanswered: after the update time-out the next one goes out anyway.
  EXPECT_FALSE(Serve(link, 300).updateTimedOut);
  const auto late = Serve(link, 301);
  EXPECT_TRUE(late.updateTimedOut);
  ASSERT_TRUE(late.update);
  EXPECT_EQ(late.update->units.at(0).content, "3");
  EXPECT_EQ(link.Answer(AnswerTo(*second)), CallbackLink::Answered::kNothing);  // too late
}

}  // namespace
}  // namespace ondrelxb::xbsim
