#pragma once

// Where the charts' ticks go: round values, whole ones for counts, and time labels that differ.

#include <QString>

#include <vector>

namespace ondrelxb {

struct ValueTicks {
  double low = 0;
  double high = 1;
  double step = 1;
  int decimals = 0;  // for the labels: as many as the step needs
};

// Ticks on steps of 1, 2 or 5 times a power of ten covering [low, high]; whole steps for
// counts, a step of 1 while that gives at most 10 of them, so every count is on a tick.
// Never below zero for data that is not.
ValueTicks NiceTicks(double low, double high, bool whole);
std::vector<double> TickValues(const ValueTicks& ticks);

// The time axis's label format for a span: seconds when ticks fall within a minute.
QString TimeAxisFormat(long long spanMs, int tickCount);
// The least span for which the labels of that many ticks all differ.
long long MinTimeSpanMs(int tickCount);

}  // namespace ondrelxb
