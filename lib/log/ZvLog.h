#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ondrelxb {

// Severity order; the threshold test compares ordinals.
enum TLogLevel : std::uint8_t { llTrace, llDebug, llInfo, llWarn, llError, llFatal };

// Receives the raw message (UTF-8) and its level on the thread that logged.
using TLogEvent = std::function<void(const std::string& message, TLogLevel level)>;

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL".
const char* LogLevelText(TLogLevel level) noexcept;

class ILogging {
 public:
  virtual ~ILogging() = default;
  // Raises "No console application" in a windowed program, for either value.
  virtual void SetConsoleOutput(bool value) = 0;
  virtual bool GetConsoleOutput() const = 0;
  virtual void SetLevel(TLogLevel level) = 0;
  virtual TLogLevel GetLevel() const = 0;
  // An empty function unsets the handler.
  virtual void SetOnLog(TLogEvent handler) = 0;
  virtual TLogEvent GetOnLog() const = 0;
  virtual void Trace(const std::string& message) = 0;
  virtual void Debug(const std::string& message) = 0;
  virtual void Info(const std::string& message) = 0;
  virtual void Warn(const std::string& message) = 0;
  virtual void Error(const std::string& message) = 0;
  virtual void Fatal(const std::string& message) = 0;
  virtual void Log(const std::string& message, TLogLevel level) = 0;
  // The console line for the message at the current local time, without line end.
  virtual std::string FormatLine(const std::string& message, TLogLevel level) const = 0;
  // True when a message of that level passes the threshold; lets callers skip building it.
  virtual bool IsEnabled(TLogLevel level) const = 0;
};
using ILoggingPtr = std::shared_ptr<ILogging>;

}  // namespace ondrelxb
