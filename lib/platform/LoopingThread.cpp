#include "platform/LoopingThread.h"

#include <chrono>

#include "platform/EventHost.h"

namespace ondrelxb {

TLoopingThread::TLoopingThread(TFailureEvent onFailure) : onFailure_(std::move(onFailure)) {}

TLoopingThread::~TLoopingThread() {
  // Normally already done by the subclass, whose Step() must not run past its destructor.
  TerminateAndWait();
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
    thread_ = std::thread([this] { Run(); });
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

void TLoopingThread::TerminateAndWait() {
  Terminate();
  stopped_.store(true);
  if (IsCurrentThread() || !thread_.joinable()) return;
  if (TEventHost::IsMainThread()) {
    // The thread may be blocked handing a call to us: keep running those while waiting.
    while (!finished_.load()) {
      TEventHost::RunPendingCalls();
      TEventHost::WaitUntil(TEventHost::Clock::now() + std::chrono::milliseconds(100),
                            [this] { return finished_.load(); });
    }
  }
  if (thread_.joinable()) thread_.join();  // a nested wait may have joined already
}

void TLoopingThread::Synchronize(const std::function<void()>& call) { TEventHost::HandOver(call); }

void TLoopingThread::Run() {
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
