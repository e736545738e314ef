#pragma once

// The time-outs of the asynchronous requests of one handler, on a thread of their own.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/EventHost.h"
#include "platform/LoopingThread.h"
#include "protocol/xbSocket.h"

namespace ondrelxb {

// The time-outs of the asynchronous requests of one handler. Deadlines mostly come in
// order and replies mostly too, so the queue stays about as long as the window.
class TRequestDeadlines final : public TLoopingThread {
 public:
  using Clock = TEventHost::Clock;
  struct TEntry {
    Clock::time_point deadline;
    std::string requestId;
    std::string method;
    int limitMs = 0;
    TResponseListenerPtr listener;
  };
  // Called on this thread, without its lock, with the requests whose time is up.
  using TExpire = std::function<void(std::vector<TEntry>& due)>;

  explicit TRequestDeadlines(TExpire expire) : expire_(std::move(expire)) {}
  ~TRequestDeadlines() override {
    Halt();
    TerminateAndWait();
  }
  TRequestDeadlines(const TRequestDeadlines&) = delete;
  TRequestDeadlines& operator=(const TRequestDeadlines&) = delete;

  void Add(TEntry entry) {
    bool sooner = false;
    {
      std::lock_guard lock(mutex_);
      if (halted_) return;
      // Two answered ones at most for one added: the queue stays short, and the
      // listeners go as steadily as they come, not a burst at a time.
      for (int i = 0; i < 2 && !queue_.empty() && !queue_.front().listener->GetWaiting(); ++i) queue_.pop_front();
      sooner = sleeping_ && entry.deadline < wakeAt_;
      queue_.push_back(std::move(entry));
      // A request that waits long at the front keeps the answered ones behind it: they
      // go now and then, so the queue stays within twice the requests still waiting.
      if (queue_.size() >= pruneAt_) {
        std::erase_if(queue_, [](const TEntry& e) { return !e.listener->GetWaiting(); });
        pruneAt_ = std::max(kPruneAtLeast, 2 * queue_.size());
      }
    }
    if (sooner) wake_.notify_one();
  }

  // The requests it holds, answered ones not yet let go included.
  std::size_t Held() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  // No expiry call starts after this.
  void Halt() {
    {
      std::lock_guard lock(mutex_);
      halted_ = true;
      queue_.clear();
    }
    Terminate();
    wake_.notify_all();
  }

 protected:
  void Step() override {
    std::vector<TEntry> due;
    {
      std::unique_lock lock(mutex_);
      if (halted_) return;
      const auto now = Clock::now();
      auto next = now + std::chrono::hours(1);
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (!it->listener->GetWaiting()) {
          it = queue_.erase(it);
        } else if (it->deadline <= now) {
          due.push_back(std::move(*it));
          it = queue_.erase(it);
        } else {
          next = std::min(next, it->deadline);
          ++it;
        }
      }
      if (due.empty()) {
        wakeAt_ = next;
        sleeping_ = true;
        wake_.wait_until(lock, next);
        sleeping_ = false;
        return;
      }
    }
    expire_(due);
  }

 private:
  static constexpr std::size_t kPruneAtLeast = 1024;

  TExpire expire_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TEntry> queue_;
  // When the sleeping thread wakes by itself; an Add with a sooner deadline wakes it.
  Clock::time_point wakeAt_;
  bool sleeping_ = false;
  bool halted_ = false;
  std::size_t pruneAt_ = kPruneAtLeast;
};

}  // namespace ondrelxb
