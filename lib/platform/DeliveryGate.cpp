#include "platform/DeliveryGate.h"

#include <algorithm>

#include "platform/EventHost.h"

namespace ondrelxb {

bool TDeliveryGate::Enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  inside_.push_back(std::this_thread::get_id());
  return true;
}

void TDeliveryGate::Leave() {
  bool closed;
  {
    std::lock_guard lock(mutex_);
    inside_.erase(std::find(inside_.begin(), inside_.end(), std::this_thread::get_id()));
    closed = closed_;
  }
  // Only a close waits for a call to leave, and it looks at inside_ once it has closed.
  if (closed) TEventHost::WakeWaiters();
}

bool TDeliveryGate::ClosedHere() const {
  std::lock_guard lock(mutex_);
  return closed_ && closer_ == std::this_thread::get_id();
}

bool TDeliveryGate::Empty() const {
  std::lock_guard lock(mutex_);
  return inside_.empty();
}

bool TDeliveryGate::OthersDone(TCloseWait wait) const {
  std::lock_guard lock(mutex_);
  const auto self = std::this_thread::get_id();
  return std::all_of(inside_.begin(), inside_.end(), [self, wait](std::thread::id id) {
    return id == self || (wait == TCloseWait::OtherThreadsNotWaitingHere && TEventHost::IsRunningCallOf(id));
  });
}

void TDeliveryGate::CloseAndWait(TCloseWait wait) {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    closer_ = std::this_thread::get_id();
  }
  TEventHost::PumpUntil(TEventHost::Clock::time_point::max(), [this, wait] { return OthersDone(wait); });
}

}  // namespace ondrelxb
