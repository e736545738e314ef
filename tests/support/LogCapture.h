/*
 * Keeps logged lines with their levels in one list, guarded by a mutex because lines arrive on
 * other threads than the test's. The handler appends a line and then calls
 * TEventHost::WakeWaiters; the waiting methods give TEventHost::PumpUntil a deadline and a
 * condition that scans the list under the same mutex. Lines stay until Clear, so a wait also
 * counts what was logged before it began.
 */
#pragma once

// Captures the shared logger's lines through its OnLog handler (any thread), at
// trace level and without console output; restores the settings afterwards.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "log/ZvLogFactory.h"
#include "platform/EventHost.h"

namespace ondrelxb::testing {

class LogCapture {
 public:
  struct Line {
    std::string text;
    TLogLevel level;
  };

  LogCapture() : logger_(TLogFactory::GetLogger()) {
    // Level and console flag are read before they are changed, for the destructor to put back.
    oldLevel_ = logger_->GetLevel();
    oldConsole_ = logger_->GetConsoleOutput();
    logger_->SetConsoleOutput(false);
    logger_->SetLevel(llTrace);
    logger_->SetOnLog([this](const std::string& text, TLogLevel level) {
      {
        // The lock ends before the waiters are woken, so their condition can take the mutex at
        // once.
        std::lock_guard lock(mutex_);
        lines_.push_back({text, level});
      }
      TEventHost::WakeWaiters();
    });
  }
  ~LogCapture() {
    // The handler captures this, so it is taken out before the members it uses are destroyed.
    logger_->SetOnLog({});
    logger_->SetLevel(oldLevel_);
    logger_->SetConsoleOutput(oldConsole_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy, which the caller can walk while other threads go on logging.
  std::vector<Line> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int Count(const std::string& text, TLogLevel level) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += (l.text == text && l.level == level) ? 1 : 0;
    return n;
  }
  bool Has(const std::string& text, TLogLevel level) const { return Count(text, level) > 0; }

  // Waits until the line has been logged, pumping the main thread's hand-overs.
  bool WaitFor(const std::string& text, TLogLevel level,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return WaitForLine([&](const Line& l) { return l.text == text && l.level == level; }, timeout);
  }
  bool WaitForPrefix(const std::string& prefix, TLogLevel level,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    // Searching from position 0 can match only at the start of the text; an empty prefix fits any
    // line of that level.
    return WaitForLine([&](const Line& l) { return l.text.rfind(prefix, 0) == 0 && l.level == level; }, timeout);
  }
  // Waits until the line has been logged `times` times.
  bool WaitForCount(const std::string& text, TLogLevel level, int times,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return TEventHost::PumpUntil(
        TEventHost::Clock::now() + timeout,
        [&] {
          std::lock_guard lock(mutex_);
          // More than the wanted number also satisfies the condition.
          return std::count_if(lines_.begin(), lines_.end(),
                               [&](const Line& l) { return l.text == text && l.level == level; }) >= times;
        },
        TEventHost::TPumpScope::AllEvents);
  }
  // The match runs with the mutex held, so it must not call this object's locking methods, such as
  // Count or Lines: the mutex is not recursive.
  template <typename Match>
  bool WaitForLine(Match match, std::chrono::milliseconds timeout) {
    return TEventHost::PumpUntil(
        TEventHost::Clock::now() + timeout,
        [&] {
          std::lock_guard lock(mutex_);
          return std::any_of(lines_.begin(), lines_.end(), match);
        },
        TEventHost::TPumpScope::AllEvents);
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  ILoggingPtr logger_;
  TLogLevel oldLevel_ = llInfo;
  bool oldConsole_ = false;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace ondrelxb::testing
