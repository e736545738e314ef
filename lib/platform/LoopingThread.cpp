#include "platform/LoopingThread.h"

#include "platform/EventHost.h"

namespace ondrelxb {

TLoopingThread::TLoopingThread(TFailureEvent onFailure) : onFailure_(std::move(onFailure)) {}

TLoopingThread::~TLoopingThread() {
  // Normally already done by the subclass, whose Step() must not run past its destructor.
  TerminateAndWait();
  // Destroyed on its own thread after Run (its last reference was the thread's own):
  // nobody is left to join it. Still running means a step destroyed its own object,
  // and std::thread's destructor ends the program rather than let it go on.
  if (thread_.joinable() && finished_.load()) thread_.detach();
}

bool TLoopingThread::Stopped() const noexcept { return stopped_.load() || terminated_.load(); }

bool TLoopingThread::Terminated() const noexcept { return terminated_.load(); }

bool TLoopingThread::StopRequested() const noexcept { return stopRequested_.load(); }

bool TLoopingThread::Finished() const noexcept { return finished_.load() || !created_.load(); }

bool TLoopingThread::IsCurrentThread() const noexcept {
  return threadId_.load() == std::this_thread::get_id();
}

void TLoopingThread::Start() {
  if (!stopped_.load() || terminated_.load()) return;
  stopped_.store(false);
  if (!created_.load()) {
    created_.store(true);
    std::shared_ptr<TLoopingThread> self = weak_from_this().lock();
    selfHeld_.store(self != nullptr);
    thread_ = std::thread([this, self = std::move(self)] { Run(); });
    launched_.store(true);
    launched_.notify_all();
  }
}

void TLoopingThread::Stop() {
  if (stopped_.load()) return;
  stopRequested_.store(true);
  terminated_.store(true);
  stopped_.store(true);
}

void TLoopingThread::Terminate() noexcept {
  stopRequested_.store(true);
  terminated_.store(true);
}

bool TLoopingThread::CanWaitHere() const noexcept {
  if (!thread_.joinable()) return true;
  const std::thread::id id = thread_.get_id();
  return id != std::this_thread::get_id() && !TEventHost::IsRunningCallOf(id);
}

void TLoopingThread::TerminateAndRelease() {
  TerminateAndWait();
  if (thread_.joinable() && selfHeld_.load()) thread_.detach();
}

void TLoopingThread::TerminateAndWait() {
  Terminate();
  stopped_.store(true);
  if (!thread_.joinable() || !CanWaitHere()) return;
  // The thread may be blocked handing a call to us: PumpUntil runs those while waiting.
  TEventHost::PumpUntil(TEventHost::Clock::time_point::max(), [this] { return finished_.load(); });
  if (thread_.joinable()) thread_.join();  // a nested wait may have joined already
}

void TLoopingThread::Synchronize(const std::function<void()>& call) { TEventHost::HandOver(call); }

void TLoopingThread::Synchronize(const std::function<void()>& call, const std::function<void()>& whileWaiting,
                                 std::chrono::milliseconds slice) {
  TEventHost::HandOver(call, whileWaiting, slice);
}

void TLoopingThread::Run() {
  launched_.wait(false);
  threadId_.store(std::this_thread::get_id());
  std::exception_ptr failure;
  while (!stopped_.load() && !terminated_.load()) {
    try {
      Step();
    } catch (...) {
      terminated_.store(true);
      stopped_.store(true);
      failure = std::current_exception();
    }
  }
  if (failure && onFailure_) {
    try {
      onFailure_(*this, failure);
    } catch (...) {
      // a failing failure handler has nobody left to report to
    }
  }
  threadId_.store(std::thread::id{});  // ids get reused once this thread is gone
  finished_.store(true);
  TEventHost::WakeWaiters();
}

}  // namespace ondrelxb
