#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace xbtest {

using namespace std::chrono_literals;

// Values handed from the dispatcher to the test, with a bounded wait for a condition.
class Mailbox {
 public:
  // Notifies under the lock: a waiter may destroy the mailbox as soon as it sees the value.
  void Put(std::string value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    cv_.notify_all();
  }
  // True when pred holds on the values within the bound.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
               std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return pred(values_); });
  }
  bool WaitForCount(std::size_t n, std::chrono::milliseconds bound = 10s) {
    return WaitFor([n](const auto& v) { return v.size() >= n; }, bound);
  }
  std::vector<std::string> Values() {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> values_;
};

}  // namespace xbtest
