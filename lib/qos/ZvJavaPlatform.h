#pragma once

#include <cstdint>

namespace ondrelxb {

// Milliseconds since 1970-01-01 00:00 to a date-time value (days since
// 1899-12-30), whole seconds only, no time-zone conversion.
double JavaTimeToDateTime(std::int64_t milliseconds) noexcept;

}  // namespace ondrelxb
