/*
 * Checks which messages a logger lets through, what its handler and standard output receive, and
 * how a line is laid out. Most tests build their own TSimpleLogger, record handler calls in a
 * vector and capture standard output around the logging calls. The factory's logger is shared by
 * the whole process, so a test that changes its level puts it back. Checks that would spoil the
 * process for later tests, declaring it windowed or redirecting its standard output, run in a
 * child process and report through exit status and standard error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <ios>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log/ZvLogFactory.h"
#include "log/ZvLogger.h"
#include "platform/AppKind.h"

using namespace ondrelxb;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

struct Seen {
  std::string message;
  TLogLevel level;
};

// The handler keeps a reference to the vector, so the vector must outlive the logging. It appends
// without a lock, so such a logger may be used from one thread only.
std::shared_ptr<TSimpleLogger> MakeRecordingLogger(std::vector<Seen>& seen) {
  auto logger = std::make_shared<TSimpleLogger>();
  logger->SetOnLog([&seen](const std::string& m, TLogLevel l) { seen.push_back({m, l}); });
  return logger;
}

// Fixes the date to Sunday, 14 December 2025. Years count from 1900, and months and days of the
// year from 0, hence 11 for December and 347 for the 348th day.
std::tm LocalTime(int hour, int min, int sec) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_wday = 0;
  t.tm_yday = 347;
  return t;
}

}  // namespace

// Holds only while nothing in this process has called DeclareWindowedProgram, which is why that
// call is left to a child process below.
TEST(Logger, DefaultsInAConsoleProgram) {
  TSimpleLogger logger;
  EXPECT_EQ(logger.GetLevel(), llInfo);
  EXPECT_TRUE(logger.GetConsoleOutput());
  EXPECT_FALSE(logger.GetOnLog());
}

TEST(Logger, ThresholdLetsThroughExactlyTheLevelsAtOrAboveIt) {
  struct Case {
    TLogLevel threshold;
    std::vector<TLogLevel> passed;
  };
  const std::vector<Case> cases = {
      {llTrace, {llTrace, llDebug, llInfo, llWarn, llError, llFatal}},
      {llInfo, {llInfo, llWarn, llError, llFatal}},
      {llWarn, {llWarn, llError, llFatal}},
      {llFatal, {llFatal}},
  };
  for (const Case& c : cases) {
    std::vector<Seen> seen;
    auto logger = MakeRecordingLogger(seen);
    logger->SetConsoleOutput(false);
    logger->SetLevel(c.threshold);
    EXPECT_EQ(logger->GetLevel(), c.threshold);
    logger->Trace("t");
    logger->Debug("d");
    logger->Info("i");
    logger->Warn("w");
    logger->Error("e");
    logger->Fatal("f");
    std::vector<TLogLevel> levels;
    for (const Seen& s : seen) {
      levels.push_back(s.level);
      // Uses the level as an index, so the levels must run from llTrace = 0 without gaps: llWarn
      // is 3 and picks "w". The loop over IsEnabled below relies on the same order.
      EXPECT_EQ(s.message, std::string(1, "tdiwef"[s.level]));
    }
    EXPECT_EQ(levels, c.passed) << "threshold " << LogLevelText(c.threshold);
    for (int l = llTrace; l <= llFatal; ++l)
      EXPECT_EQ(logger->IsEnabled(static_cast<TLogLevel>(l)), l >= c.threshold);
  }
}

TEST(Logger, HandlerGetsRawMessageAndConsoleGetsOneFormattedLine) {
  std::vector<Seen> seen;
  auto logger = MakeRecordingLogger(seen);
  CaptureStdout();
  // Below the default level llInfo: it must reach neither the handler nor the console, so one
  // entry and one line remain.
  logger->Debug("hidden");
  // The percent signs and the two-byte character must pass through unchanged; a message used as a
  // format string would be altered here.
  logger->Warn("disk \xC3\xA9 80%s %d");
  const std::string out = GetCapturedStdout();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "disk \xC3\xA9 80%s %d");
  EXPECT_EQ(seen[0].level, llWarn);
  const std::string tail = " [WARN] disk \xC3\xA9 80%s %d\n";
  // The time in front varies, so only the end is compared. The check also keeps the unsigned
  // subtraction below from wrapping round.
  ASSERT_GT(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

TEST(Logger, ConsoleOffStillFeedsTheHandler) {
  std::vector<Seen> seen;
  auto logger = MakeRecordingLogger(seen);
  logger->SetConsoleOutput(false);
  EXPECT_FALSE(logger->GetConsoleOutput());
  CaptureStdout();
  logger->Error("boom");
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "boom");
  EXPECT_EQ(seen[0].level, llError);
}

TEST(Logger, HandlerExceptionReachesTheCallerAndSuppressesTheLine) {
  struct HandlerFailure {};
  TSimpleLogger logger;
  logger.SetOnLog([](const std::string&, TLogLevel) { throw HandlerFailure{}; });
  CaptureStdout();
  // The empty capture shows that the handler runs before the line is written: its exception leaves
  // Info before any output.
  EXPECT_THROW(logger.Info("x"), HandlerFailure);
  EXPECT_EQ(GetCapturedStdout(), "");

  logger.SetOnLog(nullptr);
  EXPECT_FALSE(logger.GetOnLog());
  CaptureStdout();
  // Logging once more shows that the exception left the logger usable and that the console works
  // with no handler set.
  logger.Info("y");
  EXPECT_NE(GetCapturedStdout().find("[INFO] y\n"), std::string::npos);
}

TEST(Logger, LineLayoutForAnExplicitTime) {
  struct Case {
    std::tm time;
    TLogLevel level;
    std::string message;
    std::string line;
  };
  // The time of day is left out at exactly 00:00:00 and only then; one second, one minute or one
  // hour past midnight each bring it back. An empty message still leaves the blank after the
  // level.
  const std::vector<Case> cases = {
      {LocalTime(14, 31, 5), llWarn, "msg", "12/14/25 14:31:05 [WARN] msg"},
      {LocalTime(0, 0, 0), llInfo, "midnight", "12/14/25 [INFO] midnight"},
      {LocalTime(0, 0, 1), llTrace, "a", "12/14/25 00:00:01 [TRACE] a"},
      {LocalTime(0, 1, 0), llDebug, "b", "12/14/25 00:01:00 [DEBUG] b"},
      {LocalTime(1, 0, 0), llFatal, "c", "12/14/25 01:00:00 [FATAL] c"},
      {LocalTime(23, 59, 59), llError, "", "12/14/25 23:59:59 [ERROR] "},
  };
  // The classic locale fixes the date as month/day/year, so the expected text does not depend on
  // the machine's settings.
  for (const Case& c : cases)
    EXPECT_EQ(TSimpleLogger::FormatLine(c.message, c.level, c.time, std::locale::classic()), c.line);
}

TEST(Logger, FormatLineUsesTheCurrentTimeAndNeedsNoLogging) {
  std::vector<Seen> seen;
  auto logger = MakeRecordingLogger(seen);
  // The line is the one for some second between the two readings of the clock.
  const std::time_t before = std::time(nullptr);
  const std::string line = logger->FormatLine("", llError);
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(seen.empty());
  std::set<std::string> expected;
  // If the clock ticks between the readings there are two valid lines, so every second from the
  // first to the last is accepted.
  for (std::time_t t = before; t <= after; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    // Must use the same locale as the call without a time, or the date could be laid out
    // differently.
    expected.insert(TSimpleLogger::FormatLine("", llError, local, TSimpleLogger::UserLocaleOrClassic()));
  }
  EXPECT_EQ(expected.count(line), 1u) << line << " is not the line of " << *expected.begin();
  const std::string tail = " [ERROR] ";
  ASSERT_GT(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(Logger, InvalidLocaleInTheEnvironmentFallsBackToClassic) {
  const char* old = std::getenv("LC_ALL");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("LC_ALL", "xx_NOWHERE.bogus-42", 1);
  const std::locale fallback = TSimpleLogger::UserLocaleOrClassic();
  setenv("LC_ALL", "C.UTF-8", 1);
  const std::locale valid = TSimpleLogger::UserLocaleOrClassic();
  // Restored before the expectations, and unset if it was unset before, so later tests see the
  // original environment.
  if (saved) setenv("LC_ALL", saved->c_str(), 1); else unsetenv("LC_ALL");
  EXPECT_EQ(fallback.name(), "C");
  EXPECT_EQ(valid.name(), "C.UTF-8");
}

TEST(LogFactory, EveryCallerSharesOneLogger) {
  ILoggingPtr a = TLogFactory::GetLogger("TZvCommAdapter");
  ILoggingPtr b = TLogFactory::GetLogger();
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  const TLogLevel before = a->GetLevel();
  // Set through one pointer and read through the other, which shows that the level belongs to the
  // one shared logger.
  a->SetLevel(llError);
  EXPECT_EQ(b->GetLevel(), llError);
  EXPECT_FALSE(b->IsEnabled(llWarn));
  // The shared logger outlives this test; left at llError it would silence lower levels for later
  // users.
  a->SetLevel(before);
}

TEST(Logger, ConcurrentLoggingKeepsLinesWholeAndCallsEveryHandler) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  TSimpleLogger logger;
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};
  // Both handlers add to the same counter, so the total does not depend on which one is set when a
  // message arrives. A moment without a handler during a swap would show as a count below 4 * 200
  // = 800.
  const TLogEvent h1 = [&calls](const std::string&, TLogLevel) { calls.fetch_add(1); };
  const TLogEvent h2 = [&calls](const std::string&, TLogLevel) { calls.fetch_add(1); };
  logger.SetOnLog(h1);

  CaptureStdout();
  // Keeps exchanging the handler for as long as the writers log.
  std::thread swapper([&] {
    for (int i = 0; !done.load(); ++i) logger.SetOnLog(i % 2 ? h1 : h2);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&logger, t] {
      for (int i = 0; i < kPerThread; ++i)
        logger.Info("t" + std::to_string(t) + " m" + std::to_string(i) + std::string(100, 'x'));
    });
  for (auto& w : writers) w.join();
  // Set only after the writers have been joined, so that swapping covers all the logging; the
  // swapper ends only when it sees this flag.
  done = true;
  swapper.join();
  const std::string out = GetCapturedStdout();

  EXPECT_EQ(calls.load(), kThreads * kPerThread);
  // The run of exactly 100 x at the end makes a torn or mixed line fail the match.
  const std::regex form(R"(.* \[INFO\] (t\d+ m\d+)x{100})");
  std::set<std::string> ids;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    ids.insert(m[1]);
  }
  // Each message has its own id, such as "t3 m199", so 800 different ids mean that no line was
  // lost.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kPerThread));
}

namespace {

// Runs in a child process: the windowed declaration cannot be undone.
void CheckWindowedProgram() {
  DeclareWindowedProgram();
  // Ends the child at once with status 1, without running destructors or exit handlers. It does
  // not throw, so the catch below cannot swallow a failure reported inside the try block.
  auto fail = [](const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::_Exit(1);
  };
  TSimpleLogger logger;
  if (logger.GetConsoleOutput()) fail("console switch on in a windowed program");
  // Even false, which is already the state, must be refused.
  for (bool value : {true, false}) {
    try {
      logger.SetConsoleOutput(value);
      fail("SetConsoleOutput did not raise");
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()) != "No console application") fail(e.what());
    }
  }
  if (logger.GetConsoleOutput()) fail("switch changed");

  CaptureStdout();
  logger.Fatal("dropped");
  // The factory's logger must obey the windowed declaration just like one built directly.
  TLogFactory::GetLogger()->Fatal("dropped too");
  if (!GetCapturedStdout().empty()) fail("something reached standard output");

  std::string got;
  logger.SetOnLog([&got](const std::string& m, TLogLevel) { got = m; });
  logger.Warn("to handler");
  if (got != "to handler") fail("handler not called");
  std::fprintf(stderr, "windowed checks passed\n");
  std::_Exit(0);
}

void CheckWriteFailure() {
  // Empties the buffer first, so that text pending from before does not go to the new target.
  std::fflush(stdout);
  // Linux's /dev/full accepts an open but fails each write with "no space left", which gives a
  // dependable output error.
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "no /dev/full\n");
    std::_Exit(2);
  }
  TSimpleLogger logger;
  // The second attempt shows that the failure is raised again and not just the first time.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      logger.Info("lost");
      std::fprintf(stderr, "write failure not raised\n");
      std::_Exit(1);
    } catch (const std::ios_base::failure&) {
    }
  }
  std::fprintf(stderr, "write failure raised\n");
  std::_Exit(0);
}

}  // namespace

TEST(LoggerDeathTest, WindowedProgramRefusesConsoleAndWritesNothing) {
  // The statement runs in a child process; the test needs both exit status 0 and the closing
  // message on standard error, so an early exit with another status fails it.
  EXPECT_EXIT(CheckWindowedProgram(), testing::ExitedWithCode(0), "windowed checks passed");
}

TEST(LoggerDeathTest, FailedStandardOutputWriteRaisesAnIoError) {
  EXPECT_EXIT(CheckWriteFailure(), testing::ExitedWithCode(0), "write failure raised");
}
