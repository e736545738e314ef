#pragma once

#include <atomic>
#include <exception>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace ondrelxb {

// A thread that runs Step() again and again until it is stopped or terminated.
// Created suspended and stopped; Start() lets it run. An exception out of a step
// terminates the thread, and then the failure handler is called on it.
// Owned by a shared_ptr, the running thread holds a reference to its object, so an
// owner that cannot wait for the end (see TerminateAndRelease) may let it go.
class TLoopingThread : public std::enable_shared_from_this<TLoopingThread> {
 public:
  using TFailureEvent = std::function<void(TLoopingThread& thread, std::exception_ptr error)>;

  explicit TLoopingThread(TFailureEvent onFailure = {});
  virtual ~TLoopingThread();  // subclasses call TerminateAndWait() in their own destructor

  TLoopingThread(const TLoopingThread&) = delete;
  TLoopingThread& operator=(const TLoopingThread&) = delete;

  // True while suspended, stopped or terminated.
  bool Stopped() const noexcept;
  bool Terminated() const noexcept;
  // True when Stop() or Terminate() was asked for from outside, as opposed to a failed step.
  bool StopRequested() const noexcept;
  // True once the thread function has returned (or when it never ran).
  bool Finished() const noexcept;
  bool IsCurrentThread() const noexcept;

  // Stopped and not terminated: leave the stopped state and run. Otherwise nothing.
  void Start();
  // Not stopped: terminate (the loop ends after the current step) and mark stopped.
  void Stop();
  void Terminate() noexcept;
  // Terminate and wait until the thread has finished. On the main thread the calls
  // the thread hands over keep running meanwhile. Where the thread cannot end first
  // (see CanWaitHere) it only terminates.
  void TerminateAndWait();
  // TerminateAndWait; where it cannot wait, the thread is detached to finish on its
  // own, its object kept alive by the reference it holds (when owned by a shared_ptr).
  void TerminateAndRelease();
  // False on the thread itself, and on the main thread while it runs (anywhere up
  // its stack) a call this thread handed over and is waiting for.
  bool CanWaitHere() const noexcept;

 protected:
  virtual void Step() = 0;
  // Hand a call to the main thread and wait until it has run there.
  static void Synchronize(const std::function<void()>& call);
  // The same, running whileWaiting on this thread every slice until the call has run.
  static void Synchronize(const std::function<void()>& call, const std::function<void()>& whileWaiting,
                          std::chrono::milliseconds slice);

 private:
  void Run();

  TFailureEvent onFailure_;
  std::atomic<bool> stopped_{true};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> created_{false};
  std::atomic<bool> launched_{false};  // thread_ is assigned: the thread may read it
  std::atomic<bool> selfHeld_{false};  // the thread function holds a reference
  std::thread thread_;  // created, joined and detached by its owner, or by the thread itself
  std::atomic<std::thread::id> threadId_{};
};

}  // namespace ondrelxb
