/*
 * Keeps the latest reading of each counter, together with the per-second rate worked out from it
 * and the one before.
 */
#include "RateMeter.h"

namespace ondrelxb {

void RateMeter::Add(const std::string& counter, double value, long long atMs) {
  const auto it = readings_.find(counter);
  if (it == readings_.end()) {
    readings_[counter] = Reading{value, atMs, std::nullopt};
    return;
  }
  Reading& last = it->second;
  if (atMs <= last.atMs) return;  // the same refresh seen twice: keep the rate it gave
  // From 100 at 1000 ms to 150 at 3000 ms: 50 * 1000 / 2000 = 25 per second.
  const std::optional<double> rate =
      value < last.value ? std::nullopt : std::optional<double>((value - last.value) * 1000.0 / double(atMs - last.atMs));
  last = Reading{value, atMs, rate};
}

std::optional<double> RateMeter::Rate(const std::string& counter) const {
  const auto it = readings_.find(counter);
  return it == readings_.end() ? std::nullopt : it->second.rate;
}

}  // namespace ondrelxb
