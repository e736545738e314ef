// The test's programs end with the test: a test process that dies (a sanitizer's abort,
// a watchdog's exit) leaves no xbsim running, and a program's own children go with it.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/ChildProcess.h"

namespace ondrelxb {
namespace {

using testing::ChildProcess;
using namespace std::chrono_literals;

// No such process, or one that has ended and only waits for whoever adopted it to reap it.
bool Ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool EndsWithin(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!Ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ChildProcess, XbsimEndsWithTheTestThatStartedIt) {
  const struct {
    const char* name;
    void (*end)();
  } ends[] = {
      {"exit", [] { ::_exit(0); }},
      {"abort", [] {
         const rlimit noCore{0, 0};
         ::setrlimit(RLIMIT_CORE, &noCore);
         std::abort();
       }},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.name);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
      // A test that starts xbsim, says its pid once it listens, and dies without cleaning up.
      ::close(report[0]);
      pid_t sim = -1;
      try {
        auto* process = new ChildProcess(XBSIM_PATH, {"--port", "0", "--quiet"}, {{"XBSIM_PASSWORD", "pw"}}, false);
        if (process->ReadLine(10000ms).value_or("").rfind("listening on ", 0) == 0) sim = process->Pid();
      } catch (...) {
      }
      const ssize_t told = ::write(report[1], &sim, sizeof sim);
      static_cast<void>(told);
      e.end();
    }
    ::close(report[1]);
    pid_t sim = -1;
    const ssize_t got = ::read(report[0], &sim, sizeof sim);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof sim));
    ASSERT_GT(sim, 0) << "xbsim did not start";
    EXPECT_TRUE(EndsWithin(sim, 10000ms)) << "xbsim " << sim << " outlived the test";
    if (!Ended(sim)) ::kill(sim, SIGKILL);
  }
}

TEST(ChildProcess, EndingTakesWhatTheProgramStartedWithIt) {
  std::optional<ChildProcess> shell(std::in_place, "/bin/sh", std::vector<std::string>{"-c", "sleep 60 & echo $!; wait"});
  const std::optional<std::string> line = shell->ReadLine(10000ms);
  ASSERT_TRUE(line.has_value());
  const pid_t sleeper = std::stoi(*line);
  ASSERT_FALSE(Ended(sleeper));
  shell.reset();
  EXPECT_TRUE(EndsWithin(sleeper, 10000ms)) << "sleep " << sleeper << " outlived its shell";
  if (!Ended(sleeper)) ::kill(sleeper, SIGKILL);
}

TEST(ChildProcess, AProgramThatCannotRunIsAnError) {
  try {
    ChildProcess missing("/nonexistent/xbsim", {});
    FAIL() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace ondrelxb
