#pragma once

// The command line's shape, in one place: the commands, their operands and options,
// their help. Args.cpp parses with it, the help and the completion are made from it.

#include <CLI/App.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Args.h"

namespace ondrelxb::xbclient {

// Values as typed, read into Args once parsed (with the errors of our own wording).
struct TypedValues {
  std::string port, connectTimeout, requestTimeout;
  std::string count, timeout, size, window, interval, history, sort;
  std::string priority, lifetime, mime;
  std::vector<std::string> properties;
};

struct CommandInfo {
  std::string_view name;
  std::string_view usage;  // what follows the name in a usage line
  std::string_view summary;
  std::vector<std::string_view> examples;
};
const std::vector<CommandInfo>& CommandList();

// The parser, its options bound to `args` (flags, texts) and `typed` (the rest).
std::unique_ptr<CLI::App> BuildCommandLine(Args& args, TypedValues& typed);
// Every command, parsed or not.
std::vector<const CLI::App*> AllCommands(const CLI::App& app);
// True when the option was given, before the command or after it.
bool Given(const CLI::App& app, const std::string& name);

// `xbclient COMMAND --help`.
std::string CommandHelp(const CLI::App& app, const std::string& command);
// The operands and the options' combinations; an error text, or empty.
std::string CheckCommand(const Args& args);
// Host, port, user, session and TLS from --server's entry, XB_HOST and XB_PORT where
// the command line gives none; an error text, or empty.
std::string ResolveServer(Args& args, const CLI::App& app);

}  // namespace ondrelxb::xbclient
