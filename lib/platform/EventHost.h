#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <thread>

namespace ondrelxb {

// The threads of the library and who may wait for whom.
//
// | thread            | how many                 | runs                                    | may wait for                       |
// |-------------------|--------------------------|-----------------------------------------|------------------------------------|
// | main              | the program's            | every call of the component and the     | replies and hand-overs, pumping    |
// |                   |                          | handler; hand-overs while it pumps      | (PumpUntil); never a lone block    |
// | reader            | one per connection       | frames: replies, updates, pings; with   | the main thread (HandOver) for a   |
// |                   |                          | DirectDispatch their handlers too;      | frame of a windowed program, never |
// |                   |                          | answers pings itself in every program   | a ping; a write, at most its       |
// |                   |                          |                                         | time-out                           |
// | request deadlines | one per handler with     | time-outs of asynchronous requests      | the main thread (HandOver), for a  |
// |                   | asynchronous requests    |                                         | windowed program's completion      |
// | connect helper    | one per dial, detached   | host lookup, connect, TLS handshake     | nothing: the caller waits for it,  |
// |                   |                          |                                         | at most the connect time-out       |
// | xb dispatcher     | one per xb::Client       | the client's message and state handlers | its queue; a handler's own calls   |
// |                   |                          |                                         | wait like a caller's               |
// | executor          | the user's, for a Client | the same handlers, one task at a time   | the task before it (runMutex)      |
// |                   | given one                |                                         |                                    |
// | xb reconnector    | one per xb::Client while | logs in again, subscribes again, sends  | its back-off delay, its own replies|
// |                   | it reconnects            | the offline queue                       | like a caller                      |
// | login watch       | one per xb login         | shuts a login that outlasts its time-out| its deadline                       |
// | caller            | any thread, xb::Client   | xb calls; blocking ones wait for replies| its own reply, at most its time-out|
// | signal watcher    | one, in xbclient         | turns Ctrl-C into a stop                | the signal only                    |
//
// Locks, outermost first; none is held across a wait for another thread, a write to the
// network or a call into a handler, except where marked:
// - adapter writeMutex_ (held across one bounded write) > adapter heldMutex_; the TCP
//   client's fdMutex_ and tlsMutex_ > the TLS session's mutex_.
// - handler tableMutex_ (the pending table), stateMutex_ (events, host, the connect
//   return), deadlinesMutex_; the response listener's mutex_; the deadline thread's
//   mutex_; the event host's queue mutex and hooks mutex; the delivery gate's mutex;
//   the adapter's onReadMutex_, readerMutex_, writeFailureMutex_: each a leaf.
// - xb: runMutex (held while an executor runs a task, marked) > inbox mutex;
//   closeMutex, subMutex, handlerMutex, connMutex, sessionMutex, the publish texts'
//   cache mutex: leaves (subMutex and connMutex are waited on through their
//   conditions, which release them).
//
// Rules:
// - The main thread makes every call into the component and the handler; xb::Client
//   may be called from any thread. The main thread never blocks on another thread
//   without pumping: every wait of its own is PumpUntil, which runs the calls handed
//   over to it while it waits. Waits inside an operation (a connect, a request) pump
//   all events, so window actions may run nested in them; teardown waits (join, gate,
//   log handler) run hand-overs only. The adapter's disconnect pause pumps all events
//   in a windowed program, like the logout request just before it, and sleeps elsewhere.
// - A reader thread (one per connection) may wait for the main thread, and only
//   through HandOver. So it holds no lock while handing over, and it never waits for
//   a reader itself.
// - A handed-over call runs on the main thread, nested inside whatever wait the main
//   thread was in. Its sender waits for it, so the main thread must not wait for
//   that sender's end from inside the call (TLoopingThread::CanWaitHere says so).
// - Whoever ends an object that a thread still uses waits for that use to finish
//   with PumpUntil (thread join, delivery gate, log handler), except on the thread
//   that is itself inside the use: there it marks the object gone and returns.
//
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
  // The same; while it waits, whileWaiting runs on this thread every slice (never on
  // the main thread, which runs the call at once). For a reader that must go on
  // answering what cannot wait for a busy main thread. An exception out of whileWaiting
  // ends its runs; it is raised once the call has run, unless the call raised one.
  static void HandOver(std::function<void()> call, const std::function<void()>& whileWaiting,
                       std::chrono::milliseconds slice);

  // Main thread: run the queued hand-overs (nested calls are fine). Elsewhere: nothing.
  static void RunPendingCalls();

  // Main thread: RunPendingCalls(), then the installed GUI pump. Elsewhere: nothing.
  static void ProcessEvents();

  // pump runs the GUI toolkit's pending events on the main thread; wake is called on
  // any thread right after a call has been queued.
  static void InstallGuiHooks(std::function<void()> pump, std::function<void()> wake);

  static void SetMainThread() noexcept;
  static bool IsMainThread() noexcept;
  // True on the main thread of a program that installed a GUI pump: a windowed one.
  static bool IsWindowedMainThread();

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

  // Which events a PumpUntil runs besides handed-over calls.
  enum class TPumpScope {
    HandOvers,  // only handed-over calls: safe inside teardown, no window action can run
    AllEvents,  // also the installed GUI pump, at least every kGuiPumpSlice: windows repaint
  };
  static constexpr auto kGuiPumpSlice = std::chrono::milliseconds(10);

  // The one wait of the library. Main thread: runs handed-over calls (and, for
  // AllEvents, the GUI pump) until done() holds or the deadline passes; wakes at once
  // when done() turns true (its writer calls WakeWaiters) or a call is handed over.
  // Elsewhere: a plain WaitUntil. Returns done()'s value at the end. done() follows
  // WaitUntil's rules. An exception from the GUI pump goes to onPumpError, which may
  // rethrow it to end the wait; without onPumpError it propagates.
  static bool PumpUntil(Clock::time_point deadline, const std::function<bool()>& done,
                        TPumpScope scope = TPumpScope::HandOvers,
                        const std::function<void(std::exception_ptr)>& onPumpError = {});

  // Wakes every WaitUntil so it re-checks its condition.
  static void WakeWaiters();

  // Inside its scope this thread's waits block at once rather than spin first: for a
  // wait that is known to last, where spinning only takes the processor from the
  // threads that end it. With on false it changes nothing.
  class TNoSpin {
   public:
    explicit TNoSpin(bool on = true) noexcept;
    ~TNoSpin();
    TNoSpin(const TNoSpin&) = delete;
    TNoSpin& operator=(const TNoSpin&) = delete;

   private:
    bool before_;
  };
};

}  // namespace ondrelxb
