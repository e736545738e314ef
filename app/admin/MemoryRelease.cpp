#include "admin/MemoryRelease.h"

#include <malloc.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ondrelxb {

namespace {

class TReleaser {
 public:
  ~TReleaser() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void Add(std::function<void()> drop) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(std::move(drop));
      ++given_;
      if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
    }
    wake_.notify_all();
  }

  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    const unsigned long long target = given_;
    done_.wait(hold, [this, target] { return released_ >= target; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      unsigned long long ran = 0;
      while (!queue_.empty()) {
        std::function<void()> drop = std::move(queue_.front());
        queue_.pop_front();
        hold.unlock();
        if (drop) drop();
        drop = nullptr;
        ++ran;
        hold.lock();
      }
      // One trim for a run of drops: each walks every arena.
      hold.unlock();
      ::malloc_trim(0);
      hold.lock();
      released_ += ran;
      done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> queue_;
  unsigned long long given_ = 0;
  unsigned long long released_ = 0;
  bool stop_ = false;
  std::thread worker_;
};

TReleaser& Releaser() {
  static TReleaser releaser;
  return releaser;
}

}  // namespace

void ReleaseInBackground(std::function<void()> drop) { Releaser().Add(std::move(drop)); }

void WaitForReleases() { Releaser().Wait(); }

}  // namespace ondrelxb
