#pragma once

// How long the main thread's event loop went without a turn, for the window benches.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace benchstall {

inline double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The longest gap between two turns of the event loop, seen by a timer that wants to run
// every millisecond: on the wall clock (what a user sees, the machine's other load
// included) and in the main thread's own processor time (the work that held the loop).
class StallMeter {
 public:
  StallMeter() {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      maxMs_ = std::max(maxMs_, static_cast<double>(clock_.nsecsElapsed()) / 1e6);
      clock_.restart();
      const double cpu = ThreadCpuMs();
      maxCpuMs_ = std::max(maxCpuMs_, cpu - cpu_);
      cpu_ = cpu;
    });
  }
  void Start() {
    maxMs_ = maxCpuMs_ = 0;
    clock_.start();
    cpu_ = ThreadCpuMs();
    timer_.start();
  }
  double MaxMs() const { return maxMs_; }
  double MaxCpuMs() const { return maxCpuMs_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  double cpu_ = 0;
  double maxMs_ = 0;
  double maxCpuMs_ = 0;
};

}  // namespace benchstall
