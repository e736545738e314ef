// Handlers through a user's executor, the stop token, and the calls a console tool needs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <ondrelxb/xb.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "xb/WatchedRelay.h"
#include "xb/XbOptions.h"

namespace {

using namespace std::chrono_literals;
using ondrelxb::testing::XbsimServer;

using xbtest::At;

// An executor that only keeps the tasks: the test runs them when it likes, as an
// event loop would on its own thread.
class HeldTasks {
 public:
  std::function<void(std::function<void()>)> Executor() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      cv_.notify_all();
    };
  }
  bool WaitForCount(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return tasks_.size() >= n; });
  }
  // Runs what is held so far; returns how many ran.
  std::size_t RunAll() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mutex_);
      now.swap(tasks_);
    }
    for (auto& task : now) task();
    return now.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

// The handlers run where the executor runs its tasks (here: the test's thread), and a
// task run after the client is gone calls nothing and touches nothing freed.
TEST(XbExecutor, HandlersRunWhereTheExecutorRunsThemAndNotAfterTheClientIsGone) {
  XbsimServer server;
  HeldTasks tasks;
  std::vector<std::string> seen;  // only touched on this thread
  std::vector<std::thread::id> threads;
  {
    xb::Options o = At(server);
    o.executor = tasks.Executor();
    xb::Client c(o);
    c.on_state([&](xb::State s, std::error_code) {
      seen.push_back(s == xb::State::connected ? "connected" : "other");
      threads.push_back(std::this_thread::get_id());
    });
    xb::Subscription sub = c.subscribe("exec.topic", [&](const xb::Message& m) {
      seen.push_back(m.content);
      threads.push_back(std::this_thread::get_id());
      // A handler may use its own client from the executor too.
      if (m.content == "1") c.publish("exec.echo", "echo");
    });
    c.publish("exec.topic", "1");
    ASSERT_TRUE(tasks.WaitForCount(2));  // the state, the update
    EXPECT_TRUE(seen.empty());           // nothing runs before the executor runs it
    EXPECT_EQ(tasks.RunAll(), 2u);
    EXPECT_EQ(seen, (std::vector<std::string>{"connected", "1"}));
    EXPECT_EQ(c.get("exec.echo").at(0).content, "echo");

    c.publish("exec.topic", "2");
    ASSERT_TRUE(tasks.WaitForCount(1));  // held while the client goes
  }
  tasks.RunAll();
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", "1"}));
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// An executor with a thread of its own: one task at a time, in arrival order.
TEST(XbExecutor, AThreadPoolExecutorKeepsTheOrder) {
  XbsimServer server;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::vector<std::string> seen;
  std::condition_variable cv;
  std::atomic<int> running{0};
  std::atomic<int> mostRunning{0};
  {
    xb::Options o = At(server);
    // Each task on a thread of its own: only the client's own ordering keeps them in line.
    o.executor = [&](std::function<void()> task) {
      std::lock_guard lock(mutex);
      workers.emplace_back(std::move(task));
    };
    xb::Client c(o);
    xb::Subscription sub = c.subscribe("pool.topic", [&](const xb::Message& m) {
      const int now = running.fetch_add(1) + 1;
      int most = mostRunning.load();
      while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
      }
      // Long enough for the other threads' tasks to start meanwhile, were they let.
      std::this_thread::sleep_for(5ms);
      {
        std::lock_guard lock(mutex);
        seen.push_back(m.content);
        cv.notify_all();
      }
      running.fetch_sub(1);
    });
    for (int i = 0; i < 20; ++i) c.publish("pool.topic", std::to_string(i));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return seen.size() == 20; }));
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(mostRunning.load(), 1) << "handlers ran at the same time";
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(seen, expected);
}

TEST(XbClient, StopEndsAWaitingCallAtOnce) {
  XbsimServer silent({"--drop-replies"});
  xbtest::WatchedRelay relay(silent.Port(), "get");
  std::stop_source stop;
  xb::Options o = At(relay.Port());
  o.stop = stop.get_token();
  xb::Client c(o);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> sentBeforeStop{false};
  std::thread stopper([&] {
    // The get is on its way to the server: the call waits for its reply now.
    sentBeforeStop = relay.WaitForRequest();
    stop.request_stop();
  });
  std::error_code code;
  try {
    c.get("x", 5s);
  } catch (const xb::error& e) {
    code = e.code();
  }
  stopper.join();
  EXPECT_TRUE(sentBeforeStop);
  EXPECT_EQ(code, xb::errc::connection_lost);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(c.connected());
  EXPECT_FALSE(c.lost_reason().empty());
}

// The publish receipt tells the receive time to the nanosecond, as the update does;
// XPath gets, erase receipts and unsubscribing by id.
TEST(XbClient, ReceiptsXpathAndUnsubscribeById) {
  XbsimServer server;
  xb::Client c(At(server));
  const xb::PublishReceipt receipt = c.publish("raw.topic", "x");
  EXPECT_NE(receipt.qos_xml.find("rcvTimestamp"), std::string::npos) << receipt.qos_xml;
  const std::vector<xb::Message> got = c.get_xpath("//key[@oid='raw.topic']");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].content, "x");
  EXPECT_EQ(receipt.received, got[0].received);
  EXPECT_NE(receipt.received.time_since_epoch() % std::chrono::seconds(1), std::chrono::nanoseconds(0));
  // The async receipt tells the same nanosecond as the blocking one.
  const xb::PublishReceipt later = c.publish_async("raw.later", "y").get();
  EXPECT_EQ(later.received, c.get("raw.later").at(0).received);

  std::vector<std::string> updates;
  std::mutex mutex;
  xb::Subscription sub = c.subscribe("raw.topic", [&](const xb::Message& m) {
    std::lock_guard lock(mutex);
    updates.push_back(m.content);
  });
  EXPECT_EQ(c.unsubscribe(sub.id()), std::vector<std::string>{sub.id()});
  c.publish("raw.topic", "after");
  // A get after the publish has its reply only once the server has sent any update.
  c.get("raw.topic");
  c.close();  // drains the dispatcher
  {
    std::lock_guard lock(mutex);
    for (const std::string& u : updates) EXPECT_NE(u, "after");
  }

  xb::Client d(At(server));
  const std::vector<xb::EraseReceipt> erased = d.erase_receipts("raw.topic");
  ASSERT_EQ(erased.size(), 1u);
  EXPECT_EQ(erased[0].topic, "raw.topic") << erased[0].qos_xml;
  EXPECT_TRUE(d.erase_receipts("raw.topic").empty());
}

// The async get's completion form hands over the failure itself: code, text and all.
TEST(XbClient, CompletionCarriesTheFailure) {
  XbsimServer silent({"--drop-replies"});
  xb::Client c(At(silent));
  std::promise<std::exception_ptr> outcome;
  c.get_async("x", 50ms,
              xb::Client::Completion<std::vector<xb::Message>>(
                  [&](std::exception_ptr failure, std::vector<xb::Message>) { outcome.set_value(failure); }));
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const std::exception_ptr failure = future.get();
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const xb::error& e) {
    EXPECT_EQ(e.code(), xb::errc::timeout);
    EXPECT_FALSE(e.text().empty());
    EXPECT_EQ(std::string(e.what()).rfind(e.text(), 0), 0u);
  }
}

}  // namespace
