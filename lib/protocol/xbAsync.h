#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/EventHost.h"

namespace ondrelxb {

// The outcome of a request sent without waiting: its value, or the error the
// blocking call would have raised (ServerError, RequestTimeoutError,
// ConnectionLostError, NotConnectedError, ...; see xbAccessTypes.h).
template <class T>
class TAsyncResult {
 public:
  TAsyncResult() = default;
  static TAsyncResult Success(T value) {
    TAsyncResult result;
    result.value_ = std::move(value);
    return result;
  }
  static TAsyncResult Failure(std::exception_ptr error) {
    TAsyncResult result;
    result.error_ = std::move(error);
    return result;
  }

  bool Failed() const noexcept { return error_ != nullptr; }
  std::exception_ptr GetError() const noexcept { return error_; }
  // The value, or raises the error.
  const T& Get() const {
    if (error_) std::rethrow_exception(error_);
    return value_;
  }

 private:
  T value_{};
  std::exception_ptr error_;
};

// Called exactly once with the outcome. An exception out of it is logged and dropped.
template <class T>
using TAsyncDone = std::function<void(const TAsyncResult<T>& result)>;

// A handle to the outcome of one request, filled by the completion it hands out.
// Waiting on it on the main thread runs the events meanwhile (a windowed program's
// completions arrive through them); do not wait on it inside a completion or an event
// handler of the same connection, whose replies that thread itself delivers.
template <class T>
class TRequestHandle {
 public:
  TRequestHandle() : state_(std::make_shared<State>()) {}

  // The completion to give to an asynchronous call; it fills this handle.
  TAsyncDone<T> Completion() const {
    return [state = state_](const TAsyncResult<T>& result) {
      {
        std::lock_guard lock(state->mutex);
        state->result = result;
        state->done = true;
      }
      TEventHost::WakeWaiters();
    };
  }

  bool Ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // Waits at most limit; true when the outcome is there.
  bool WaitFor(std::chrono::milliseconds limit) const {
    return TEventHost::PumpUntil(TEventHost::Clock::now() + limit, [this] { return Ready(); },
                                 TEventHost::TPumpScope::AllEvents);
  }

  // Waits for the outcome (each request ends by its own time-out at the latest), then
  // returns the value or raises the error.
  T Get() const { return Result().Get(); }

  // Waits for the outcome and returns it without raising.
  TAsyncResult<T> Result() const {
    while (!WaitFor(std::chrono::hours(1))) {
    }
    std::lock_guard lock(state_->mutex);
    return state_->result;
  }

 private:
  struct State {
    std::mutex mutex;
    bool done = false;
    TAsyncResult<T> result;
  };
  std::shared_ptr<State> state_;
};

// Runs a completion; what it raises goes to onError as text instead of to the caller.
template <class T>
void RunCompletion(const TAsyncDone<T>& done, const TAsyncResult<T>& result,
                   const std::function<void(const std::string&)>& onError) {
  if (!done) return;
  try {
    done(result);
  } catch (const std::exception& e) {
    if (onError) onError(e.what());
  } catch (...) {
    if (onError) onError("unknown error");
  }
}

}  // namespace ondrelxb
