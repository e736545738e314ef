#include "platform/EventHost.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ondrelxb {

namespace {

struct PendingCall {
  std::function<void()> call;
  bool done = false;  // guarded by HostState::mutex
  std::exception_ptr error;
};

struct HostState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<PendingCall>> queue;

  std::mutex hooksMutex;
  std::function<void()> pump;
  std::function<void()> wake;
};

HostState& State() {
  static HostState state;
  return state;
}

std::atomic<std::thread::id> g_mainThread{};

// Static initialisation runs on the thread that starts the program.
const bool g_mainCaptured = [] {
  std::thread::id none{};
  g_mainThread.compare_exchange_strong(none, std::this_thread::get_id());
  return true;
}();

}  // namespace

void TEventHost::SetMainThread() noexcept { g_mainThread.store(std::this_thread::get_id()); }

bool TEventHost::IsMainThread() noexcept {
  (void)g_mainCaptured;
  return g_mainThread.load() == std::this_thread::get_id();
}

void TEventHost::HandOver(std::function<void()> call) {
  if (IsMainThread()) {
    call();
    return;
  }
  HostState& s = State();
  auto pending = std::make_shared<PendingCall>();
  pending->call = std::move(call);
  {
    std::lock_guard lock(s.mutex);
    s.queue.push_back(pending);
  }
  s.changed.notify_all();

  std::function<void()> wake;
  {
    std::lock_guard lock(s.hooksMutex);
    wake = s.wake;
  }
  if (wake) {
    // The call is queued and refers to this thread's state: never leave before it ran.
    try {
      wake();
    } catch (...) {
    }
  }

  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return pending->done; });
  if (pending->error) std::rethrow_exception(pending->error);
}

void TEventHost::RunPendingCalls() {
  if (!IsMainThread()) return;
  HostState& s = State();
  for (;;) {
    std::shared_ptr<PendingCall> pending;
    {
      std::lock_guard lock(s.mutex);
      if (s.queue.empty()) return;
      pending = s.queue.front();
      s.queue.pop_front();
    }
    try {
      pending->call();
    } catch (...) {
      pending->error = std::current_exception();
    }
    pending->call = nullptr;  // release its captures here, on the main thread
    {
      // Let go here, so the waiting thread alone owns the call and its exception from now on.
      std::lock_guard lock(s.mutex);
      pending->done = true;
      pending.reset();
    }
    s.changed.notify_all();
  }
}

void TEventHost::ProcessEvents() {
  if (!IsMainThread()) return;
  RunPendingCalls();
  std::function<void()> pump;
  {
    HostState& s = State();
    std::lock_guard lock(s.hooksMutex);
    pump = s.pump;
  }
  if (pump) pump();
}

void TEventHost::InstallGuiHooks(std::function<void()> pump, std::function<void()> wake) {
  HostState& s = State();
  std::lock_guard lock(s.hooksMutex);
  s.pump = std::move(pump);
  s.wake = std::move(wake);
}

bool TEventHost::HasPendingCalls() {
  if (!IsMainThread()) return false;
  HostState& s = State();
  std::lock_guard lock(s.mutex);
  return !s.queue.empty();
}

bool TEventHost::WaitUntil(Clock::time_point deadline, const std::function<bool()>& done) {
  const bool main = IsMainThread();
  HostState& s = State();
  std::unique_lock lock(s.mutex);
  s.changed.wait_until(lock, deadline, [&] { return done() || (main && !s.queue.empty()); });
  return done();
}

void TEventHost::WakeWaiters() {
  HostState& s = State();
  {
    std::lock_guard lock(s.mutex);
  }
  s.changed.notify_all();
}

}  // namespace ondrelxb
