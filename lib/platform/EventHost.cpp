#include "platform/EventHost.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ondrelxb {

namespace {

struct PendingCall {
  std::function<void()> call;
  std::thread::id from;
  std::atomic<bool> done{false};  // set under HostState::mutex
  std::exception_ptr error;
};

struct HostState {
  std::mutex mutex;
  std::condition_variable changed;   // WaitUntil's waiters: a condition or the queue changed
  std::condition_variable finished;  // HandOver's waiters: a handed call has run
  std::deque<std::shared_ptr<PendingCall>> queue;
  std::atomic<std::size_t> queued{0};  // the queue's length, readable without the lock

  std::mutex hooksMutex;
  std::function<void()> pump;
  std::function<void()> wake;

  // Whose hand-overs the main thread is running, innermost last; main thread only.
  std::vector<std::thread::id> running;
};

// Never destroyed: a reader let go to finish alone may still be leaving a hand-over
// while the program exits.
HostState& State() {
  static HostState* const state = new HostState;
  return *state;
}

std::atomic<std::thread::id> g_mainThread{};

// A reply on loopback comes back within tens of microseconds, sooner than a blocked
// thread is woken; so a wait first checks its condition for a while, yielding the
// processor between checks, before it blocks. The spin adapts per thread: one that
// ends without success halves the next, one that succeeds (or a wait that succeeds
// after blocking) restores it, so a long wait spins only at its start.
constexpr auto kMaxSpin = std::chrono::microseconds(200);
thread_local TEventHost::Clock::duration t_spin = kMaxSpin;
thread_local bool t_noSpin = false;

template <class Ready>
bool SpinBriefly(TEventHost::Clock::time_point deadline, const Ready& ready) {
  const auto now = TEventHost::Clock::now();
  if (t_noSpin || deadline <= now || t_spin < std::chrono::microseconds(1)) return ready();
  const auto end = now + std::min<TEventHost::Clock::duration>(t_spin, (deadline - now) / 4);
  do {
    if (ready()) {
      t_spin = kMaxSpin;
      return true;
    }
    std::this_thread::yield();
  } while (TEventHost::Clock::now() < end);
  t_spin /= 2;
  return ready();
}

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

void TEventHost::HandOver(std::function<void()> call) { HandOver(std::move(call), {}, {}); }

void TEventHost::HandOver(std::function<void()> call, const std::function<void()>& whileWaiting,
                          std::chrono::milliseconds slice) {
  if (IsMainThread()) {
    call();
    return;
  }
  HostState& s = State();
  auto pending = std::make_shared<PendingCall>();
  pending->call = std::move(call);
  pending->from = std::this_thread::get_id();
  {
    std::lock_guard lock(s.mutex);
    s.queue.push_back(pending);
    s.queued.store(s.queue.size());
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

  std::exception_ptr waitError;
  // The main thread usually runs the call at once; wait for it without sleeping first.
  if (!SpinBriefly(TEventHost::Clock::now() + 4 * kMaxSpin, [&] { return pending->done.load(); })) {
    std::unique_lock lock(s.mutex);
    if (whileWaiting) {
      while (!waitError && !s.finished.wait_for(lock, slice, [&] { return pending->done.load(); })) {
        lock.unlock();
        try {
          whileWaiting();
        } catch (...) {
          waitError = std::current_exception();  // the queued call still refers to this thread
        }
        lock.lock();
      }
    }
    s.finished.wait(lock, [&] { return pending->done.load(); });
    t_spin = kMaxSpin;
  }
  std::lock_guard lock(s.mutex);  // the error was written before done, under this lock
  if (pending->error) std::rethrow_exception(pending->error);
  if (waitError) std::rethrow_exception(waitError);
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
      s.queued.store(s.queue.size());
    }
    const std::size_t depth = s.running.size();
    try {
      s.running.push_back(pending->from);
      pending->call();
    } catch (...) {
      pending->error = std::current_exception();
    }
    s.running.resize(depth);
    pending->call = nullptr;  // release its captures here, on the main thread
    {
      // Let go here, so the waiting thread alone owns the call and its exception from now on.
      std::lock_guard lock(s.mutex);
      pending->done.store(true);
      pending.reset();
    }
    s.finished.notify_all();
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

bool TEventHost::IsWindowedMainThread() {
  if (!IsMainThread()) return false;
  HostState& s = State();
  std::lock_guard lock(s.hooksMutex);
  return static_cast<bool>(s.pump);
}

bool TEventHost::HasPendingCalls() {
  if (!IsMainThread()) return false;
  return State().queued.load() > 0;
}

bool TEventHost::IsRunningCallOf(std::thread::id thread) noexcept {
  if (!IsMainThread() || thread == std::thread::id{}) return false;
  const auto& running = State().running;
  return std::find(running.begin(), running.end(), thread) != running.end();
}

bool TEventHost::WaitUntil(Clock::time_point deadline, const std::function<bool()>& done) {
  const bool main = IsMainThread();
  HostState& s = State();
  const auto ready = [&] { return done() || (main && s.queued.load() > 0); };
  if (SpinBriefly(deadline, ready)) return done();
  std::unique_lock lock(s.mutex);
  if (s.changed.wait_until(lock, deadline, ready)) t_spin = kMaxSpin;
  return done();
}

bool TEventHost::PumpUntil(Clock::time_point deadline, const std::function<bool()>& done, TPumpScope scope,
                           const std::function<void(std::exception_ptr)>& onPumpError) {
  // A condition whose writer forgot to wake us is still seen, only late.
  constexpr auto kSafetySlice = std::chrono::milliseconds(100);
  if (!IsMainThread()) {
    while (!done() && Clock::now() < deadline) {
      WaitUntil(std::min(deadline, Clock::now() + kSafetySlice), done);
    }
    return done();
  }
  std::function<void()> pump;
  if (scope == TPumpScope::AllEvents) {
    HostState& s = State();
    std::lock_guard lock(s.hooksMutex);
    pump = s.pump;
  }
  for (;;) {
    RunPendingCalls();
    if (pump) {
      try {
        pump();
      } catch (...) {
        if (!onPumpError) throw;
        onPumpError(std::current_exception());
      }
    }
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return done();
    WaitUntil(std::min(deadline, now + (pump ? Clock::duration(kGuiPumpSlice) : Clock::duration(kSafetySlice))),
              done);
  }
}

TEventHost::TNoSpin::TNoSpin(bool on) noexcept : before_(t_noSpin) { t_noSpin = before_ || on; }

TEventHost::TNoSpin::~TNoSpin() { t_noSpin = before_; }

void TEventHost::WakeWaiters() {
  HostState& s = State();
  {
    std::lock_guard lock(s.mutex);
  }
  s.changed.notify_all();
}

}  // namespace ondrelxb
