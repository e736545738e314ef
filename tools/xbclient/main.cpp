// xbclient: one-shot requests, the administrative view, a live top and a small bench
// on the library's C++ layer. Handlers run on the layer's dispatcher thread.

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "Args.h"
#include "Commands.h"
#include "Console.h"
#include "Session.h"
#include "client/zvOndrelXBCore.h"
#include "ondrelxb/xb.hpp"

namespace ondrelxb::xbclient {
namespace {

int RunCommand(Session& session, const Args& args) {
  using Command = int (*)(Session&, const Args&);
  static const std::map<std::string_view, Command> kCommands = {
      {"get", RunGet},
      {"view", RunView},
      {"top", RunTop},
      {"publish", RunPublish},
      {"unsubscribe", RunUnSubscribe},
      {"erase", RunErase},
      {"peek", RunPeek},
      {"sessions", RunSessions},
      {"kill-session", RunKillSession},
      {"bench", RunBench},
  };
  session.Open();
  if (args.command == "subscribe") return RunSubscribe(session, args);  // logs out after its unsubscribe
  const auto command = kCommands.find(args.command);
  const int status = command == kCommands.end() ? 0 : command->second(session, args);
  session.LogOut();
  return status;
}

// Log lines go to standard error whole, never between the data on standard output.
void LogToStandardError(const Args& args) {
  if (!args.verbose && !args.trace) return;  // the layer keeps the library quiet
  xb::set_log_sink(
      [](xb::LogLevel level, std::string_view message) {
        const std::string line = xb::format_log_line(level, message) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      },
      args.trace ? xb::LogLevel::trace : xb::LogLevel::debug);
}

}  // namespace
}  // namespace ondrelxb::xbclient

int main(int argc, char** argv) {
  using namespace ondrelxb;
  using namespace ondrelxb::xbclient;
  StartInterruptWatcher();
  const ParseResult parsed = ParseArgs(argc, argv);
  if (parsed.args.version) {
    WriteOut("xbclient " XBCLIENT_VERSION "\n");
    return 0;
  }
  if (parsed.args.help) {
    WriteOut(parsed.help);
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "xbclient: %s\n%s\n", parsed.error.c_str(), UsageHint(parsed.args).c_str());
    return 2;
  }
  const Args& args = parsed.args;
  if (args.command == "completion") {
    WriteOut(BashCompletion());
    return 0;
  }
  LogToStandardError(args);

  const std::string password = ReadPassword(args.passwordStdin);
  // The password read wins, even an empty one: the layer would fall back to the environment.
  if (args.passwordStdin) ::unsetenv("XB_PASSWORD");
  int status = 1;
  const auto report = [&](const std::string& text) {
    if (!Interrupted()) std::fprintf(stderr, "xbclient: %s\n", text.c_str());
  };
  try {
    Session session(args, password);
    status = RunCommand(session, args);
  } catch (const xb::error& e) {
    // Only the server's text can hold the password; a local error is shown whole.
    report(FromServer(e) ? RedactLoginSecrets(e.text(), password) : e.text());
  } catch (const std::exception& e) {
    report(e.what());
  }
  if (Interrupted()) ExitInterrupted();
  return status;
}
