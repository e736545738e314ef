#pragma once

// Live traffic in the demo model: a few of its sessions publish, poll and take updates
// now and then, so that a watching browser's rates and charts move.

#include <cstdint>
#include <string>
#include <vector>

#include "Clock.h"
#include "Handlers.h"
#include "Model.h"

namespace ondrelxb::xbsim {

class DemoTraffic {
 public:
  static constexpr int kTickMs = 500;

  // secrets: the demo's sessions as SeedDemo made them.
  explicit DemoTraffic(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {}

  // Runs the ticks due by now; the updates for sessions with a connection are added to updates.
  void Run(Model& model, Clock::time_point now, std::vector<Update>& updates);
  Clock::time_point NextDue() const { return due_; }
  std::uint64_t Ticks() const { return tick_; }

 private:
  void Tick(Model& model, std::vector<Update>& updates);
  void Publish(Model& model, std::size_t who, const std::string& oid, std::string content, const char* mime,
               std::vector<Update>& updates);

  std::vector<std::string> secrets_;
  std::uint64_t tick_ = 0;
  std::uint64_t nextOrder_ = 4711;
  Clock::time_point due_{};
};

}  // namespace ondrelxb::xbsim
