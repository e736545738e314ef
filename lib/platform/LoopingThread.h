#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

namespace ondrelxb {

// A thread that runs Step() again and again until it is stopped or terminated.
// Created suspended and stopped; Start() lets it run. An exception out of a step
// terminates the thread, and then the failure handler is called on it.
class TLoopingThread {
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
  // the thread hands over keep running meanwhile. Called on the thread itself it
  // only terminates.
  void TerminateAndWait();

 protected:
  virtual void Step() = 0;
  // Hand a call to the main thread and wait until it has run there.
  static void Synchronize(const std::function<void()>& call);

 private:
  void Run();

  TFailureEvent onFailure_;
  std::atomic<bool> stopped_{true};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> created_{false};
  std::thread thread_;  // created and joined on the controlling thread only
  std::atomic<std::thread::id> threadId_{};
};

}  // namespace ondrelxb
