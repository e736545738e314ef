// The library's logger seen from this layer: quiet unless a sink is set.
#include <mutex>

#include "log/ZvLogFactory.h"
#include "ondrelxb/xb/client.hpp"
#include "platform/AppKind.h"
#include "xb/detail.h"

namespace xb {

namespace {

namespace ox = ondrelxb;

// Guards whether a sink is set, for the quiet default below.
std::mutex g_logMutex;
bool g_sinkSet = false;

}  // namespace

namespace detail {

void QuietLibraryLog() {
  std::lock_guard lock(g_logMutex);
  if (g_sinkSet) return;
  const ox::ILoggingPtr logger = ox::TLogFactory::GetLogger();
  if (ox::IsConsoleProgram()) logger->SetConsoleOutput(false);
}

}  // namespace detail

void set_log_sink(std::function<void(LogLevel, std::string_view)> sink, LogLevel min_level) {
  std::lock_guard lock(g_logMutex);
  const ox::ILoggingPtr logger = ox::TLogFactory::GetLogger();
  if (ox::IsConsoleProgram()) logger->SetConsoleOutput(false);
  g_sinkSet = static_cast<bool>(sink);
  logger->SetLevel(static_cast<ox::TLogLevel>(min_level));
  if (!sink) {
    logger->SetOnLog({});
    return;
  }
  logger->SetOnLog([sink = std::move(sink)](const std::string& message, ox::TLogLevel level) {
    sink(static_cast<LogLevel>(level), message);
  });
}

std::string format_log_line(LogLevel level, std::string_view message) {
  return ox::TLogFactory::GetLogger()->FormatLine(std::string(message), static_cast<ox::TLogLevel>(level));
}

}  // namespace xb
