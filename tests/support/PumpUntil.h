#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

#include "platform/EventHost.h"

namespace ondrelxb::testing {

// On the main thread: runs handed-over calls (and the GUI pump, if any) until done()
// holds; bounded. Test conditions (a weak_ptr expiring, a future becoming ready) have
// nobody to wake the host, so they are also looked at every few milliseconds.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = TEventHost::Clock::now() + limit;
  while (!TEventHost::PumpUntil(std::min(end, TEventHost::Clock::now() + std::chrono::milliseconds(2)), done,
                                TEventHost::TPumpScope::AllEvents)) {
    if (TEventHost::Clock::now() >= end) return false;
  }
  return true;
}

}  // namespace ondrelxb::testing
