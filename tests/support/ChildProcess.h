#pragma once

// Runs a program of the build (xbsim, xbclient) for a test: posix_spawn with its own
// environment, standard output and error on pipes, every wait bounded, killed at the end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
    int out[2], err[2] = {-1, -1}, in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || (captureStderr && ::pipe2(err, O_CLOEXEC) != 0) ||
        (input && ::pipe2(in, O_CLOEXEC) != 0)) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (captureStderr) {
      posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }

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

    const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (captureStderr) ::close(err[1]);
    if (input) {
      ::close(in[0]);
      // Small texts only: the pipe holds them without a reader. A short write shows
      // in the program's outcome.
      const ssize_t written = rc == 0 ? ::write(in[1], input->data(), input->size()) : 0;
      static_cast<void>(written);
      ::close(in[1]);
    }
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("posix_spawn " + path + ": " + std::strerror(rc));
    }
  }
  ~ChildProcess() {
    if (pid_ > 0) {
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

  explicit XbsimServer(std::vector<std::string> args = {}, const std::string& password = kPassword) {
    args.insert(args.begin(), {"--port", "0", "--quiet"});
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
