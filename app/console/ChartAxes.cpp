#include "console/ChartAxes.h"

#include <algorithm>
#include <cmath>

namespace ondrelxb {

namespace {

// The least of 1, 2, 5 times a power of ten that is at least raw.
double RoundStep(double raw) {
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw * (1 - 1e-9)) return m * power;
  }
  return 10 * power;
}

}  // namespace

ValueTicks NiceTicks(double low, double high, bool whole) {
  constexpr int kTicks = 5;
  constexpr int kMostWholeTicks = 10;
  if (!std::isfinite(low) || !std::isfinite(high)) low = high = 0;
  if (low > high) std::swap(low, high);
  const bool nonNegative = low >= 0;
  double lo = whole ? std::floor(low) : low;
  double hi = whole ? std::ceil(high) : high;
  if (hi - lo < (whole ? 2 : 1e-9)) {
    // A flat line sits inside its axis, not on an edge.
    const double pad = whole ? 1 : std::max(1.0, std::abs(lo) * 1e-3);
    lo -= pad;
    hi += pad;
  }
  if (nonNegative && lo < 0) {
    if (whole) hi = std::max(hi, 2.0);
    lo = 0;
  }
  ValueTicks t;
  t.step = whole && hi - lo <= kMostWholeTicks ? 1 : RoundStep((hi - lo) / kTicks);
  if (whole) t.step = std::max(1.0, std::round(t.step));
  t.low = std::floor(lo / t.step + 1e-9) * t.step;
  t.high = std::ceil(hi / t.step - 1e-9) * t.step;
  if (t.high <= t.low) t.high = t.low + t.step;
  t.decimals = whole || t.step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(t.step) - 1e-9));
  return t;
}

std::vector<double> TickValues(const ValueTicks& ticks) {
  std::vector<double> values;
  const auto count = static_cast<long long>(std::llround((ticks.high - ticks.low) / ticks.step));
  for (long long i = 0; i <= count; ++i) values.push_back(ticks.low + static_cast<double>(i) * ticks.step);
  return values;
}

QString TimeAxisFormat(long long spanMs, int tickCount) {
  const long long apart = tickCount > 1 ? spanMs / (tickCount - 1) : spanMs;
  return apart < 60'000 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
}

long long MinTimeSpanMs(int tickCount) { return 1000LL * std::max(1, tickCount - 1); }

}  // namespace ondrelxb
