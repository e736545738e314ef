#include "log/ZvLogger.h"

#include <cerrno>
#include <cstdio>
#include <ios>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/AppKind.h"

namespace ondrelxb {

namespace {

// Standard output is shared by every logger and thread of the process.
std::mutex g_consoleMutex;

// The locale is looked up once, on first use; later changes to the environment don't affect the
// log lines.
const std::locale& CachedUserLocale() {
  // Never freed, so logging from static destructors still works.
  static const std::locale* locale = new std::locale(TSimpleLogger::UserLocaleOrClassic());
  return *locale;
}

void WriteConsoleLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_consoleMutex);
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  // A short write skips the flush, as the line has already failed. errno is saved before clearerr
  // can disturb it, and the stream's error flag is cleared so that it does not linger into later
  // writes.
  if (!written || std::fflush(stdout) != 0) {
    const int err = errno;
    std::clearerr(stdout);
    throw std::ios_base::failure("Cannot write log line to standard output",
                                 std::error_code(err, std::generic_category()));
  }
}

}  // namespace

const char* LogLevelText(TLogLevel level) noexcept {
  switch (level) {
    case llTrace: return "TRACE";
    case llDebug: return "DEBUG";
    case llInfo: return "INFO";
    case llWarn: return "WARN";
    case llError: return "ERROR";
    case llFatal: return "FATAL";
  }
  // Reached only by a value outside the enumerators, such as a cast from 9.
  return "?";
}

TSimpleLogger::TSimpleLogger() : consoleOutput_(IsConsoleProgram()) {}

void TSimpleLogger::SetConsoleOutput(bool value) {
  if (!IsConsoleProgram()) throw std::runtime_error("No console application");
  consoleOutput_.store(value, std::memory_order_relaxed);
}

bool TSimpleLogger::GetConsoleOutput() const { return consoleOutput_.load(std::memory_order_relaxed); }

void TSimpleLogger::SetLevel(TLogLevel level) { level_.store(level, std::memory_order_relaxed); }

TLogLevel TSimpleLogger::GetLevel() const { return level_.load(std::memory_order_relaxed); }

void TSimpleLogger::SetOnLog(TLogEvent handler) {
  auto slot = handler ? std::make_shared<THandlerSlot>() : nullptr;
  if (slot) slot->handler = std::move(handler);
  std::shared_ptr<THandlerSlot> old;
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    old = std::exchange(onLog_, std::move(slot));
  }
  if (!old) return;
  // A call on a thread whose hand-over runs up this stack waits for us: it counts as
  // ours. A handler on another thread may be handing a call to us; the wait runs it.
  old->calls.CloseAndWait(TDeliveryGate::TCloseWait::OtherThreadsNotWaitingHere);
  // Nobody runs it any more: its captures go here, on this thread (a capture's
  // destructor may log). Else its last caller drops them.
  TLogEvent released;
  if (old->calls.Empty()) released.swap(old->handler);
}

TLogEvent TSimpleLogger::GetOnLog() const {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  return onLog_ ? onLog_->handler : TLogEvent();
}

void TSimpleLogger::Trace(const std::string& message) { Log(message, llTrace); }
void TSimpleLogger::Debug(const std::string& message) { Log(message, llDebug); }
void TSimpleLogger::Info(const std::string& message) { Log(message, llInfo); }
void TSimpleLogger::Warn(const std::string& message) { Log(message, llWarn); }
void TSimpleLogger::Error(const std::string& message) { Log(message, llError); }
void TSimpleLogger::Fatal(const std::string& message) { Log(message, llFatal); }

bool TSimpleLogger::IsEnabled(TLogLevel level) const {
  return level >= level_.load(std::memory_order_relaxed);
}

void TSimpleLogger::Log(const std::string& message, TLogLevel level) {
  if (!IsEnabled(level)) return;
  // Called outside the lock so a handler may log or change the handler itself.
  std::shared_ptr<THandlerSlot> slot;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(handlerMutex_);
      slot = onLog_;
    }
    // A closed gate was replaced meanwhile: its successor takes the message.
    if (!slot || slot->calls.Enter()) break;
  }
  if (slot) {
    struct Leave {
      TDeliveryGate& calls;
      ~Leave() { calls.Leave(); }
    } leave{slot->calls};
    slot->handler(message, level);
  }
  if (consoleOutput_.load(std::memory_order_relaxed) && IsConsoleProgram()) {
    std::string line = FormatLine(message, level);
    line.push_back('\n');
    WriteConsoleLine(line);
  }
}

std::string TSimpleLogger::FormatLine(const std::string& message, TLogLevel level) const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the caller's own tm, so threads formatting at once share no buffer.
  localtime_r(&now, &local);
  return FormatLine(message, level, local, CachedUserLocale());
}

std::string TSimpleLogger::FormatLine(const std::string& message, TLogLevel level, const std::tm& localTime,
                                      const std::locale& locale) {
  std::ostringstream out;
  out.imbue(locale);
  const auto& timePut = std::use_facet<std::time_put<char>>(locale);
  static constexpr char kDate[] = "%x";
  static constexpr char kTime[] = " %X";
  std::ostreambuf_iterator<char> it(out);
  it = timePut.put(it, out, ' ', &localTime, kDate, kDate + sizeof kDate - 1);
  // Exactly at midnight the time is left out: 00:00:00 gives only the date before " [INFO] ",
  // while 00:00:01 gives date and time.
  if (localTime.tm_hour != 0 || localTime.tm_min != 0 || localTime.tm_sec != 0)
    it = timePut.put(it, out, ' ', &localTime, kTime, kTime + sizeof kTime - 1);
  std::string line = out.str();
  line.append(" [").append(LogLevelText(level)).append("] ").append(message);
  return line;
}

std::locale TSimpleLogger::UserLocaleOrClassic() {
  // The constructor throws when the environment names a locale the system lacks; falling back to
  // the classic one keeps logging usable.
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

}  // namespace ondrelxb
