/*
 * Converts Java millisecond timestamps to day-count date-time values: 86400000 gives 25570.0.
 */
#include "qos/ZvJavaPlatform.h"

namespace ondrelxb {

double JavaTimeToDateTime(std::int64_t milliseconds) noexcept {
  constexpr double kUnixEpochDay = 25569.0;  // 1970-01-01 counted from 1899-12-30
  // Division truncates toward zero: -1999 gives -1.
  const std::int64_t seconds = milliseconds / 1000;
  return static_cast<double>(seconds) / 86400.0 + kUnixEpochDay;
}

}  // namespace ondrelxb
