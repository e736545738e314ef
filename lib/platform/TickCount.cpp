/*
 * Combines the monotonic clock's seconds and nanoseconds in 64 bits before narrowing.
 */
#include "platform/TickCount.h"

#include <time.h>

namespace ondrelxb {

std::uint32_t GetTickCount32() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms =
      static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the value modulo 2^32: 4294967297 ms returns 1.
  return static_cast<std::uint32_t>(ms);
}

}  // namespace ondrelxb
