#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstdlib>

#include "SimTestUtil.h"

namespace ondrelxb::xbsim::testing {
namespace {

// Runs the xbsim program with its output on a pipe; stops it with SIGTERM.
class SimProcess {
 public:
  SimProcess(std::vector<std::string> args, const char* password) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      if (password != nullptr) {
        ::setenv("XBSIM_PASSWORD", password, 1);
      } else {
        ::unsetenv("XBSIM_PASSWORD");
      }
      std::vector<char*> argv{const_cast<char*>(XBSIM_PATH)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(XBSIM_PATH, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  std::string FirstLine(ms timeout = 10s) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char ch = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(out_, &ch, 1) != 1 || ch == '\n') break;
      line += ch;
    }
    return line;
  }

  // The exit status, or -1 when it did not end in time. A pidfd turns readable
  // when the program ends.
  int Wait(ms timeout = 10s) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) throw std::runtime_error("pidfd_open");
    pollfd p{pidfd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    ::close(pidfd);
    int status = 0;
    if (ready <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void Signal(int sig) { ::kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(XbsimProgram, ServesALargeModelAndStopsOnSigterm) {
  SimProcess sim({"--port", "0", "--clients", "10000", "--topics", "10000", "--quiet"}, "pw");
  const std::string line = sim.FirstLine();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"))) << line;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  {
    RawClient c(port);
    ASSERT_EQ(c.Login("joe", "username", "pw")->type, 'R');
    const std::string clients = c.Admin("?clientList");
    EXPECT_EQ(std::count(clients.begin(), clients.end(), ','), 10001);
    EXPECT_EQ(c.Admin("?numTopics"), "10000");
    const std::string subs = c.Admin("?subscriptionList");
    EXPECT_EQ(std::count(subs.begin(), subs.end(), ','), 9999);
  }
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
}

TEST(XbsimProgram, RefusesToStartWithoutAPassword) {
  SimProcess sim({"--port", "0"}, nullptr);
  EXPECT_EQ(sim.Wait(), 2);
  SimProcess cmdline({"--port", "0", "--password", "secret"}, "pw");
  EXPECT_EQ(cmdline.Wait(), 2);
}

}  // namespace
}  // namespace ondrelxb::xbsim::testing
