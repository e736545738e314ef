#pragma once

// Runs a program of the build (xbsim, xbclient) for a test: its own environment and
// process group, standard output and error on pipes, every wait bounded, killed at the
// end, and killed with the test should the test die first.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ondrelxb::testing {

class ChildProcess {
 public:
  using ms = std::chrono::milliseconds;
  // Environment changes: a value sets the variable, nullopt removes it.
  using EnvChanges = std::map<std::string, std::optional<std::string>>;

  // With `input`, standard input is a pipe holding that text and then its end.
  ChildProcess(const std::string& path, const std::vector<std::string>& args, const EnvChanges& env = {},
               bool captureStderr = true, const std::optional<std::string>& input = std::nullopt) {
    int out[2], err[2] = {-1, -1}, in[2] = {-1, -1}, report[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || (captureStderr && ::pipe2(err, O_CLOEXEC) != 0) ||
        (input && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(report, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (env.count(entry.substr(0, entry.find('='))) == 0) envText.push_back(entry);
    }
    for (const auto& [name, value] : env) {
      if (value) envText.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{path};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec. The child dies with the test,
      // however the test ends (a sanitizer's abort, a watchdog's exit): with the thread
      // that made it, strictly, so a child must be made by a thread that outlives it.
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the test ended before the line above
      if (input) ::dup2(in[0], STDIN_FILENO);  // else the test's own (a terminal, for some)
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(captureStderr ? err[1] : devNull, STDERR_FILENO);
      ::execve(path.c_str(), argv.data(), envp.data());
      const int error = errno;
      const ssize_t told = ::write(report[1], &error, sizeof error);
      static_cast<void>(told);
      ::_exit(127);
    }
    int spawnError = pid_ < 0 ? errno : 0;
    if (pid_ > 0) {
      ::setpgid(pid_, pid_);  // also here: the destructor may kill the group before the child ran
      ::close(report[1]);
      report[1] = -1;
      // The exec closes the report pipe; a failed one writes its errno first.
      ssize_t got;
      while ((got = ::read(report[0], &spawnError, sizeof spawnError)) < 0 && errno == EINTR) {
      }
      if (got <= 0) spawnError = 0;
    }
    ::close(report[0]);
    if (report[1] >= 0) ::close(report[1]);
    if (devNull >= 0) ::close(devNull);
    ::close(out[1]);
    if (captureStderr) ::close(err[1]);
    if (input) {
      ::close(in[0]);
      // Small texts only: the pipe holds them without a reader. A short write shows
      // in the program's outcome.
      const ssize_t written = spawnError == 0 ? ::write(in[1], input->data(), input->size()) : 0;
      static_cast<void>(written);
      ::close(in[1]);
    }
    out_ = out[0];
    err_ = err[0];
    if (spawnError != 0) {
      if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      throw std::runtime_error("spawn " + path + ": " + std::strerror(spawnError));
    }
  }
  // Kills the program and everything it started in its group.
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output, without its end; nothing on time-out or end.
  std::optional<std::string> ReadLine(ms timeout = ms(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto nl = out.find('\n'); nl != std::string::npos) {
        std::string line = out.substr(0, nl);
        out.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Pump({out_}, left)) return std::nullopt;
    }
  }

  // Reads both pipes to their end and waits for the exit status; -1 when the
  // program did not end in time (it is killed then).
  int Finish(ms timeout = ms(30000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_ >= 0 || err_ >= 0) {
      const auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      Pump({out_, err_}, left);
    }
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(ms(5));
    }
    return -1;
  }

  pid_t Pid() const noexcept { return pid_; }  // -1 once it has been waited for

  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  std::string out;  // standard output read so far (and not taken by ReadLine)
  std::string err;  // standard error read so far

 private:
  // Reads what is ready on the given pipes; false when nothing came in time.
  bool Pump(std::vector<int> fds, ms timeout) {
    std::vector<pollfd> polls;
    for (int fd : fds) {
      if (fd >= 0) polls.push_back({fd, POLLIN, 0});
    }
    if (polls.empty() || ::poll(polls.data(), polls.size(), static_cast<int>(timeout.count())) <= 0) return false;
    bool got = false;
    for (const pollfd& p : polls) {
      if (p.revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(p.fd, buf, sizeof buf);
      int& fd = p.fd == out_ ? out_ : err_;
      std::string& sink = p.fd == out_ ? out : err;
      if (n <= 0) {
        ::close(fd);
        fd = -1;
      } else {
        sink.append(buf, static_cast<std::size_t>(n));
        got = true;
      }
    }
    return got;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// xbsim on 127.0.0.1 and a port of its own choosing.
class XbsimServer {
 public:
  static constexpr const char* kPassword = "sim-test-pw";

  // port 0: one of its own choosing; another: that one (a restart on the same port).
  explicit XbsimServer(std::vector<std::string> args = {}, const std::string& password = kPassword, int port = 0) {
    args.insert(args.begin(), {"--port", std::to_string(port), "--quiet"});
    process_.emplace(XBSIM_PATH, args, ChildProcess::EnvChanges{{"XBSIM_PASSWORD", password}}, false);
    const auto line = process_->ReadLine();
    const std::string prefix = "listening on 127.0.0.1:";
    if (!line || line->rfind(prefix, 0) != 0) throw std::runtime_error("xbsim did not start: " + line.value_or(""));
    port_ = std::stoi(line->substr(prefix.size()));
  }

  int Port() const noexcept { return port_; }

 private:
  std::optional<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace ondrelxb::testing
