#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ondrelxb::xbclient {

inline constexpr int kInterruptedStatus = 130;

// Ctrl-C and SIGTERM are taken by a thread of their own (the signals are blocked in
// every other thread, so no handler runs at all). On the first signal it marks the
// program interrupted and calls the interrupt hook, which ends the waits; the main
// thread then winds down and exits 130. Should it not have ended within
// kInterruptGraceMs, or on a second signal, the watcher ends the process with 130
// itself, after the block being written (if any) is whole.
inline constexpr int kInterruptGraceMs = 500;
// Call first in main, before any thread starts.
void StartInterruptWatcher();
bool Interrupted() noexcept;
// Main thread, once the command has wound down after a signal: ends the process as
// the watcher would (message on standard error, status 130).
[[noreturn]] void ExitInterrupted();
// Runs on the watcher thread on the first signal. Set and cleared by the main thread.
void SetInterruptHook(std::function<void()> hook);

// Writes one block to standard output whole, under the lock the watcher takes before
// it ends the process. After an interruption nothing more is written unless `always`.
// False when nothing was written.
bool WriteOut(std::string_view block, bool always = false);
// True once the reader of standard output has gone (`| head -1`): a write found the
// pipe closed, or the pipe says so. The command then ends quietly with status 0, as
// a reader that took what it wanted expects (SIGPIPE is ignored for that).
bool OutputClosed() noexcept;
// True when standard output is a terminal.
bool OutIsTerminal() noexcept;
// Its columns and rows; zero when it is none or does not say.
struct TerminalSize {
  int columns = 0, rows = 0;
};
TerminalSize OutTerminalSize() noexcept;

// The password: the first line of standard input with --password-stdin, else
// XB_PASSWORD, else a prompt without echo on the terminal that standard input is,
// else "".
std::string ReadPassword(bool fromStdin);
// The first line of the stream's text, without its line end ("\n" or "\r\n").
std::string FirstLine(std::string_view text);

}  // namespace ondrelxb::xbclient
