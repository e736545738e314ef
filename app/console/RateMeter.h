#pragma once

#include <map>
#include <optional>
#include <string>

namespace ondrelxb {

// Per-second rates of counters from successive readings. A rate needs two readings
// of the same counter at different times; a counter that went down (a new session
// under the same name, a server restart) starts over instead of giving a negative rate.
class RateMeter {
 public:
  // atMs: the reading's time in milliseconds on any steady scale.
  void Add(const std::string& counter, double value, long long atMs);
  std::optional<double> Rate(const std::string& counter) const;
  void Forget(const std::string& counter) { readings_.erase(counter); }
  void Clear() { readings_.clear(); }

 private:
  struct Reading {
    double value = 0;
    long long atMs = 0;
    std::optional<double> rate;
  };
  std::map<std::string, Reading> readings_;
};

}  // namespace ondrelxb
