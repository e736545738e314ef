#include "Console.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace ondrelxb::xbclient {

namespace {

// Never destroyed: the watcher may use them while the main thread runs the exit.
struct Shared {
  std::atomic<bool> interrupted{false};
  std::atomic<bool> outputClosed{false};
  std::mutex hookMutex;
  std::function<void()> hook;
  std::mutex outMutex;
  std::mutex ttyMutex;
  std::optional<termios> ttyToRestore;  // echo switched off by the prompt
};

Shared& State() {
  static Shared* shared = new Shared;
  return *shared;
}

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE && fd == STDOUT_FILENO) State().outputClosed.store(true);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void EndInterrupted(Shared& s) {
  s.outMutex.lock();  // held until the end: no block is cut short
  {
    std::lock_guard tty(s.ttyMutex);
    if (s.ttyToRestore) ::tcsetattr(STDIN_FILENO, TCSANOW, &*s.ttyToRestore);
  }
  WriteAll(STDERR_FILENO, "xbclient: interrupted\n");
  std::_Exit(kInterruptedStatus);
}

void Watch() {
  Shared& s = State();
  const sigset_t set = Signals();
  int signal = 0;
  while (::sigwait(&set, &signal) != 0) {
  }
  s.interrupted.store(true);
  {
    std::lock_guard lock(s.hookMutex);
    if (s.hook) s.hook();
  }
  const timespec grace{kInterruptGraceMs / 1000, (kInterruptGraceMs % 1000) * 1000000L};
  ::sigtimedwait(&set, nullptr, &grace);  // a second signal ends the wait early
  EndInterrupted(s);
}

}  // namespace

void StartInterruptWatcher() {
  ::signal(SIGPIPE, SIG_IGN);
  const sigset_t set = Signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  State();
  std::thread(Watch).detach();
}

bool Interrupted() noexcept { return State().interrupted.load(); }

void ExitInterrupted() { EndInterrupted(State()); }

void SetInterruptHook(std::function<void()> hook) {
  Shared& s = State();
  std::lock_guard lock(s.hookMutex);
  s.hook = std::move(hook);
}

bool WriteOut(std::string_view block, bool always) {
  Shared& s = State();
  std::lock_guard lock(s.outMutex);
  if ((s.interrupted.load() && !always) || s.outputClosed.load()) return false;
  WriteAll(STDOUT_FILENO, block);
  return !s.outputClosed.load();
}

bool OutputClosed() noexcept {
  Shared& s = State();
  if (s.outputClosed.load()) return true;
  // A pipe whose reader has gone reports an error without a write.
  pollfd out{STDOUT_FILENO, 0, 0};
  if (::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0) s.outputClosed.store(true);
  return s.outputClosed.load();
}

bool OutIsTerminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

TerminalSize OutTerminalSize() noexcept {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

std::string FirstLine(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return std::string(text);
}

namespace {

// Reads up to the first line end (or the end of input) straight from the descriptor,
// so nothing after the line is taken from the stream.
std::string ReadLineFromStdin() {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return FirstLine(line);
}

}  // namespace

std::string ReadPassword(bool fromStdin) {
  if (fromStdin) return ReadLineFromStdin();
  if (const char* env = std::getenv("XB_PASSWORD")) return env;
  if (::isatty(STDIN_FILENO) != 1) return {};
  Shared& s = State();
  termios old{};
  const bool canHide = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (canHide) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    std::lock_guard tty(s.ttyMutex);
    s.ttyToRestore = old;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  // On the terminal itself, so that standard error may go to a file or a pipe.
  constexpr std::string_view prompt = "Password: ";
  if (::write(STDIN_FILENO, prompt.data(), prompt.size()) != static_cast<ssize_t>(prompt.size())) {
    WriteAll(STDERR_FILENO, prompt);
  }
  std::string password = ReadLineFromStdin();
  if (canHide) {
    std::lock_guard tty(s.ttyMutex);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    s.ttyToRestore.reset();
  }
  return password;
}

}  // namespace ondrelxb::xbclient
