#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ondrelxb {

// The main thread's event host: calls handed over by other threads wait in a queue
// until the main thread pumps events. A console program has no GUI loop, so the
// queue is run from the library's own waits; a GUI program installs hooks so its
// own loop runs the queue too.
//
// The main thread is the thread that loaded the library (static initialisation,
// i.e. the thread that runs main()); SetMainThread() re-declares it at start-up.
class TEventHost {
 public:
  using Clock = std::chrono::steady_clock;

  // From a non-main thread: queue the call for the main thread, wait until it has
  // run there, rethrow its exception here. On the main thread: run it at once.
  static void HandOver(std::function<void()> call);

  // Main thread: run the queued hand-overs (nested calls are fine). Elsewhere: nothing.
  static void RunPendingCalls();

  // Main thread: RunPendingCalls(), then the installed GUI pump. Elsewhere: nothing.
  static void ProcessEvents();

  // pump runs the GUI toolkit's pending events on the main thread; wake is called on
  // any thread right after a call has been queued.
  static void InstallGuiHooks(std::function<void()> pump, std::function<void()> wake);

  static void SetMainThread() noexcept;
  static bool IsMainThread() noexcept;

  // True when the calling thread is the main thread and a hand-over is queued.
  static bool HasPendingCalls();

  // True when the calling thread is the main thread and is, anywhere up its stack,
  // running a call that thread handed over: that thread waits for the caller.
  static bool IsRunningCallOf(std::thread::id thread) noexcept;

  // Waits until done() holds, the deadline passes, or (main thread only) a call is
  // handed over. done() is evaluated with and without the host's lock, so it must be
  // safe to call from this thread at any time and must not call back into the host;
  // whoever makes it true calls WakeWaiters() afterwards. Returns done()'s final value.
  static bool WaitUntil(Clock::time_point deadline, const std::function<bool()>& done);

  // Wakes every WaitUntil so it re-checks its condition.
  static void WakeWaiters();
};

}  // namespace ondrelxb
