#pragma once

#include <chrono>
#include <functional>

#include "platform/EventHost.h"

namespace ondrelxb::testing {

// On the main thread: runs handed-over calls until done() holds; bounded.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = TEventHost::Clock::now() + limit;
  while (!done() && TEventHost::Clock::now() < end) {
    TEventHost::RunPendingCalls();
    TEventHost::WaitUntil(TEventHost::Clock::now() + std::chrono::milliseconds(1), done);
  }
  return done();
}

}  // namespace ondrelxb::testing
