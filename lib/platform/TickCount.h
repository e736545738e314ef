#pragma once

#include <cstdint>

namespace ondrelxb {

// Milliseconds since system start (monotonic clock), wrapping every ~49.7 days.
std::uint32_t GetTickCount32() noexcept;

}  // namespace ondrelxb
