#pragma once

#include <atomic>
#include <ctime>
#include <locale>
#include <memory>
#include <mutex>
#include <string>

#include "log/ZvLog.h"
#include "platform/DeliveryGate.h"

namespace ondrelxb {

// The one logger: threshold, optional handler, and console lines in a console program.
// Safe to use from several threads; console lines never interleave.
class TSimpleLogger : public ILogging {
 public:
  TSimpleLogger();

  void SetConsoleOutput(bool value) override;
  bool GetConsoleOutput() const override;
  void SetLevel(TLogLevel level) override;
  TLogLevel GetLevel() const override;
  // Returns once calls of the old handler under way on other threads have finished
  // (running handed-over calls meanwhile on the main thread), so whatever the old
  // handler captured may then be destroyed; its captures are released here. From
  // inside the old handler, or inside a call it handed over, it does not wait for
  // that call, and the call releases the captures when it ends.
  void SetOnLog(TLogEvent handler) override;
  TLogEvent GetOnLog() const override;
  void Trace(const std::string& message) override;
  void Debug(const std::string& message) override;
  void Info(const std::string& message) override;
  void Warn(const std::string& message) override;
  void Error(const std::string& message) override;
  void Fatal(const std::string& message) override;
  // A failed write to standard output raises std::ios_base::failure; an exception
  // from the handler propagates and suppresses the console line.
  void Log(const std::string& message, TLogLevel level) override;
  std::string FormatLine(const std::string& message, TLogLevel level) const override;
  bool IsEnabled(TLogLevel level) const override;

  // The line for an explicit local time and locale (short date, long time unless midnight).
  static std::string FormatLine(const std::string& message, TLogLevel level, const std::tm& localTime,
                                const std::locale& locale);

  // The user's locale from the environment, or the classic one when that is invalid.
  static std::locale UserLocaleOrClassic();

 private:
  std::atomic<TLogLevel> level_{llInfo};
  std::atomic<bool> consoleOutput_;
  // One per SetOnLog, so that replacing it can wait for exactly the calls of the old one.
  struct THandlerSlot {
    TLogEvent handler;
    TDeliveryGate calls;
  };

  mutable std::mutex handlerMutex_;
  std::shared_ptr<THandlerSlot> onLog_;
};

}  // namespace ondrelxb
