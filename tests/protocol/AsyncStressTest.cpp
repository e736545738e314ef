// Many threads sending without waiting through a small window, with replies that come
// late, out of order or never, racing their time-outs: each request ends exactly once,
// with its own reply or a time-out, and the connection stays in step.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventHost.h"
#include "support/HandlerFixture.h"
#include "support/PumpUntil.h"
#include "support/Watchdog.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ParsedFrame;
using testing::ServerFrame;
using testing::SplitFrame;
using testing::Unit;

std::string OidOf(const ParsedFrame& request) {
  const std::size_t at = request.rest.find("oid='");
  return at == std::string::npos ? std::string() : request.rest.substr(at + 5, request.rest.find('\'', at + 5) - at - 5);
}

class AsyncStress : public testing::HandlerFixture {};

TEST_F(AsyncStress, ManyThreadsThroughASmallWindowEachEndOnceWithTheirOwnOutcome) {
  const testing::Watchdog watchdog(120s, "async stress");
  Login();
  handler->SetMaxInFlight(4);
  constexpr int kThreads = 6;
  constexpr int kEach = 60;
  constexpr int kTimeoutMs = 250;

  // The peer: replies at once, after about the time-out, or never, by the oid's number.
  std::atomic<bool> stop{false};
  std::mutex dueMutex;
  std::deque<std::pair<Clock::time_point, std::string>> due;
  std::thread reader([&] {
    while (!stop) {
      const std::string frame = peer.ReadFrame(200ms);
      if (frame.empty()) continue;
      const ParsedFrame request = SplitFrame(frame);
      const std::string oid = OidOf(request);
      const int n = std::stoi(oid.substr(oid.find('-') + 1));
      if (n % 9 == 4) continue;  // never answered
      const auto when = Clock::now() + (n % 9 == 7 ? std::chrono::milliseconds(kTimeoutMs - 5 + n % 11) : 0ms);
      const std::string reply = ServerFrame('R', request.requestId, request.method, "", Unit("<qos/>", "", "for " + oid));
      std::lock_guard lock(dueMutex);
      due.emplace_back(when, reply);
    }
  });
  std::thread writer([&] {
    while (!stop) {
      std::vector<std::string> ready;
      {
        std::lock_guard lock(dueMutex);
        const auto now = Clock::now();
        for (auto it = due.begin(); it != due.end();) {
          if (it->first <= now) {
            ready.push_back(std::move(it->second));
            it = due.erase(it);
          } else {
            ++it;
          }
        }
      }
      for (const std::string& reply : ready) peer.Send(reply);
      std::this_thread::sleep_for(1ms);
    }
  });

  std::vector<std::atomic<int>> calls(kThreads * kEach);
  // 1: its own reply, 2: timed out in flight, 3: timed out waiting for room.
  std::vector<std::atomic<int>> outcome(kThreads * kEach);
  std::atomic<int> ended{0}, wrong{0}, other{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      const TxbProtocolHandlerIndy::TRequestTimeout limit(kTimeoutMs);
      for (int i = 0; i < kEach; ++i) {
        const int index = t * kEach + i;
        const std::string oid = "o-" + std::to_string(index);
        handler->GetAsync(std::make_shared<TGetKey>(oid, false), std::make_shared<TGetQos>(),
                          [&, index, oid](const TAsyncResult<IMsgUnitListPtr>& result) {
                            calls[static_cast<std::size_t>(index)].fetch_add(1);
                            if (!result.Failed()) {
                              const IMsgUnitListPtr& units = result.Get();
                              if (!units || units->GetCount() != 1 || units->Get(0)->GetContent() != "for " + oid) {
                                wrong.fetch_add(1);
                              }
                              outcome[static_cast<std::size_t>(index)] = 1;
                            } else {
                              try {
                                std::rethrow_exception(result.GetError());
                              } catch (const RequestTimeoutError& e) {
                                const bool room = std::string(e.what()).find("waiting for") != std::string::npos;
                                outcome[static_cast<std::size_t>(index)] = room ? 3 : 2;
                              } catch (...) {
                                other.fetch_add(1);
                              }
                            }
                            ended.fetch_add(1);
                            TEventHost::WakeWaiters();
                          });
      }
    });
  }
  for (std::thread& s : senders) s.join();
  EXPECT_TRUE(testing::PumpUntil([&] { return ended.load() >= kThreads * kEach; }, 30s));
  // Late completions, a second one included, show up meanwhile.
  std::this_thread::sleep_for(2 * std::chrono::milliseconds(kTimeoutMs));

  int never = 0, twice = 0;
  for (const auto& c : calls) {
    never += c.load() == 0;
    twice += c.load() > 1;
  }
  EXPECT_EQ(never, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(other.load(), 0);
  // The unanswered never succeed; the answered at once never time out once sent; the
  // late ones may go either way.
  int sent = 0;
  for (int n = 0; n < kThreads * kEach; ++n) {
    const int got = outcome[static_cast<std::size_t>(n)].load();
    sent += got != 3;
    if (n % 9 == 4) {
      EXPECT_NE(got, 1) << n;
    } else if (n % 9 != 7) {
      EXPECT_NE(got, 2) << n;
    }
  }
  EXPECT_GT(sent, kThreads * kEach / 2);

  // Still in step: a blocking request gets its own reply.
  {
    std::lock_guard lock(dueMutex);
    due.clear();
  }
  const auto last = handler->GetAsync(std::make_shared<TGetKey>("o-1", false), std::make_shared<TGetQos>());
  const IMsgUnitListPtr units = last.Get();
  ASSERT_TRUE(units && units->GetCount() == 1);
  EXPECT_EQ(units->Get(0)->GetContent(), "for o-1");
  stop = true;
  reader.join();
  writer.join();
}

}  // namespace
}  // namespace ondrelxb
