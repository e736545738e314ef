// xbclient's help, its command's own help, usage errors of the newer commands and the
// bash completion.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "XbclientRun.h"

namespace ondrelxb {
namespace {

using testing::ChildProcess;
using testing::Xbc;

TEST(XbclientHelp, EveryCommandWithAnExampleAndABashCompletion) {
  const auto help = Xbc({"--help"});
  ASSERT_EQ(help.status, 0);
  for (const char* command : {"get", "view", "top", "publish", "subscribe", "unsubscribe", "erase", "peek", "sessions",
                              "kill-session", "bench", "completion"}) {
    // The command's own lines run from its heading to the next heading.
    const std::size_t heading = help.out.find(std::string("\n  ") + command + " ");
    const std::size_t headingOnly = help.out.find(std::string("\n  ") + command + "\n");
    const std::size_t start = std::min(heading, headingOnly);
    ASSERT_NE(start, std::string::npos) << command;
    std::smatch next;
    const std::string rest = help.out.substr(start + 1);
    const std::string block = std::regex_search(rest, next, std::regex("\n  [a-z]")) ? rest.substr(0, next.position())
                                                                                       : rest;
    EXPECT_TRUE(std::regex_search(block, std::regex(std::string("\n      (source <\\()?xbclient .*") + command)))
        << block;
  }

  const auto script = Xbc({"completion", "bash"});
  ASSERT_EQ(script.status, 0);
  // The script completes in a real bash: commands, a command's options, --sort's columns.
  const std::string probe = script.out + R"(
complete_at() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _xbclient; echo "${COMPREPLY[*]}"; }
complete_at xbclient pe
complete_at xbclient --port 7 top --so
complete_at xbclient top --sort up
complete_at xbclient --json peek x --h
complete_at xbclient publish x --pr
complete_at xbclient subscribe --n
complete_at xbclient --se
complete -p xbclient
)";
  ChildProcess shell("/bin/bash", {"--norc", "--noprofile", "-c", probe});
  ASSERT_EQ(shell.Finish(), 0) << shell.err;
  EXPECT_EQ(shell.out,
            "peek\n"
            "--sort\n"
            "update\n"
            "--hex --host --help\n"
            "--prop --priority\n"
            "--no-initial\n"
            "--server --session\n"
            "complete -F _xbclient xbclient\n");

  // A command's own help: its usage, options and examples, on standard output.
  for (const char* command : {"get", "publish", "subscribe", "top", "view"}) {
    const auto own = Xbc({command, "--help"});
    EXPECT_EQ(own.status, 0) << command;
    EXPECT_EQ(own.out.rfind(std::string("Usage: xbclient [OPTIONS] ") + command, 0), 0u) << own.out;
    EXPECT_TRUE(std::regex_search(own.out, std::regex(std::string("\nExamples:\n  (.*\n  )*xbclient .*") + command)))
        << own.out;
  }
  EXPECT_NE(Xbc({"publish", "--help"}).out.find("  --dest NAME[/SESSION]  "), std::string::npos);
}

TEST(XbclientUsage, NewCommandsAndOptionsAreChecked) {
  const std::vector<std::vector<std::string>> cases = {
      {"kill-session", "joe"},
      {"kill-session", "/1"},
      {"kill-session", "joe/"},
      {"kill-session", "a/b/c"},
      {"completion", "zsh"},
      {"completion"},
      {"top", "--sort", "bogus"},
      {"top", "--interval", "0"},
      {"bench", "--window", "0"},
      {"peek", "x", "--xpath"},
      {"get", "x", "--hex"},
      {"view", "--sort", "get"},
      {"sessions"},
  };
  for (const auto& args : cases) {
    const auto run = Xbc(args);
    EXPECT_EQ(run.status, 2) << args.at(0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with("\nsee xbclient " + args.at(0) + " --help\n")) << run.err;
  }
}

}  // namespace
}  // namespace ondrelxb
