#include "Args.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "CommandLine.h"
#include "servers/ServersFile.h"

namespace ondrelxb::xbclient {
namespace {

// Gives a value only if the whole text is a number within min and max, both included. from_chars
// takes no leading blank or plus sign, reports empty and overflowing text through ec, and stops
// early at a stray character: for 12x it ends after 12, so end is not the end of the text.
std::optional<long> ParseLong(std::string_view text, long min, long max) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<double> ParseSeconds(const std::string& text, bool zero = false) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 || (value == 0 && !zero) || value > 1e6) {
    return std::nullopt;
  }
  return value;
}

// What the first unexpected word says: an option of another command, an unknown one,
// or a command that does not exist.
std::string Unexpected(const CLI::ExtrasError& e, const std::string& command, const CLI::App& app) {
  std::string word = e.what();
  word = word.substr(word.rfind(": ") + 2);
  word = word.substr(0, word.find(' '));
  if (command.empty()) return word.rfind('-', 0) == 0 ? "unknown option: " + word : "unknown command: " + word;
  if (word.rfind('-', 0) != 0) return command + ": unexpected argument: " + word;
  const std::string name = word.substr(0, word.find('='));
  for (const CLI::App* other : AllCommands(app)) {
    for (const CLI::Option* option : other->get_options()) {
      if (option->check_lname(name.substr(2))) return name + " does not apply to " + command;
    }
  }
  return "unknown option: " + name;
}

// Reads the typed texts into the arguments; an error text, or empty.
std::string Convert(const TypedValues& typed, const CLI::App& app, Args& args) {
  const auto given = [&app](const char* name) { return Given(app, name); };
  if (given("--port")) {
    const auto port = ParseLong(typed.port, 1, 65535);
    if (!port) return "--port must be a number from 1 to 65535: " + typed.port;
    args.port = static_cast<int>(*port);
  }
  const std::pair<const char*, std::pair<const std::string*, double*>> seconds[] = {
      {"--connect-timeout", {&typed.connectTimeout, &args.connectTimeoutSeconds}},
      {"--request-timeout", {&typed.requestTimeout, &args.requestTimeoutSeconds}},
  };
  for (const auto& [name, target] : seconds) {
    if (!given(name)) continue;
    const auto value = ParseSeconds(*target.first);
    if (!value) return std::string(name) + " must be a positive number of seconds: " + *target.first;
    *target.second = *value;
  }
  const auto seconds_opt = [&](const char* name, const std::string& text, std::optional<double>& out, bool zero) {
    if (!given(name)) return std::string();
    out = ParseSeconds(text, zero);
    return out ? std::string() : std::string(name) + " must be a positive number of seconds: " + text;
  };
  for (const std::string& error : {seconds_opt("--timeout", typed.timeout, args.timeoutSeconds, false),
                                   seconds_opt("--interval", typed.interval, args.intervalSeconds, false),
                                   seconds_opt("--lifetime", typed.lifetime, args.lifetimeSeconds, false)}) {
    if (!error.empty()) return error;
  }
  struct Whole {
    const char* name;
    const std::string& text;
    std::optional<long>& out;
    long min, max;
    const char* rule;
  };
  const Whole wholes[] = {
      {"--count", typed.count, args.count, 1, 100000000, "a whole number of at least 1"},
      {"--size", typed.size, args.size, 0, 64L << 20, "a number of bytes from 0 to 67108864"},
      {"--window", typed.window, args.window, 1, 10000, "a whole number from 1 to 10000"},
      {"--history", typed.history, args.history, 0, 1000000, "a whole number from 0 (all) to 1000000"},
  };
  for (const Whole& w : wholes) {
    if (!given(w.name)) continue;
    w.out = ParseLong(w.text, w.min, w.max);
    if (!w.out) return std::string(w.name) + " must be " + w.rule + ": " + w.text;
  }
  if (given("--priority")) {
    const auto priority = ParseLong(typed.priority, 0, 9);
    if (!priority) return "--priority must be a whole number from 0 to 9: " + typed.priority;
    args.priority = static_cast<int>(*priority);
  }
  for (const std::string& prop : typed.properties) {
    const std::size_t eq = prop.find('=');
    if (eq == 0 || eq == std::string::npos) return "--prop needs NAME=VALUE, got " + prop;
    args.properties.emplace_back(prop.substr(0, eq), prop.substr(eq + 1));
  }
  if (given("--mime")) {
    if (typed.mime.empty()) return "--mime needs a non-empty value";
    args.mime = typed.mime;
  }
  if (given("--sort")) {
    bool known = false;
    for (std::string_view column : TopSortColumns()) known = known || column == typed.sort;
    if (!known) return "--sort takes session, publish, get, subscribe, unsubscribe, erase or update: " + typed.sort;
    args.sort = typed.sort;
  }
  const std::pair<const char*, const std::string*> texts[] = {
      {"--host", &args.host}, {"--session", &args.session}, {"--user", &args.user}, {"--server", &args.server}};
  for (const auto& [name, text] : texts) {
    if (given(name) && text->empty()) return std::string(name) + " needs a non-empty value";
  }
  for (const std::string& to : args.destinations) {
    if (to.empty() || to.front() == '/' || to.back() == '/') return "--dest needs NAME or NAME/SESSION, got " + to;
  }
  return {};
}

}  // namespace

std::string ResolveServer(Args& args, const CLI::App& app) {
  bool entryHost = false, entryPort = false;
  const auto given = [&app](const char* name) { return Given(app, name); };
  if (!args.server.empty()) {
    const TServersFile file = ReadServersFile(ServersFilePath());
    if (std::string problem = file.ProblemOf(args.server); !problem.empty()) return problem;
    const TNamedServer* server = FindServer(file, args.server);
    if (server == nullptr) {
      return "no server \"" + args.server + "\" in " + (file.path.empty() ? "servers.ini (no HOME)" : file.path);
    }
    entryHost = !server->host.empty();
    entryPort = server->port.has_value();
    if (!given("--host") && entryHost) args.host = server->host;
    if (!given("--port") && entryPort) args.port = *server->port;
    if (!given("--user") && server->user) args.user = *server->user;
    if (!given("--session") && server->session) args.session = *server->session;
    if (!given("--tls") && server->tls) args.tls = *server->tls;
    if (!given("--ca") && !server->caFile.empty()) args.caFile = server->caFile;
    if (!given("--cert") && !server->certFile.empty()) args.certFile = server->certFile;
    if (!given("--key") && !server->keyFile.empty()) args.keyFile = server->keyFile;
  }
  // The environment only fills in what neither the command line nor the entry sets.
  if (const char* host = std::getenv("XB_HOST"); !given("--host") && !entryHost && host != nullptr && *host != '\0') {
    args.host = host;
  }
  if (const char* port = std::getenv("XB_PORT"); !given("--port") && !entryPort && port != nullptr && *port != '\0') {
    const auto value = ParseLong(port, 1, 65535);
    if (!value) return std::string("XB_PORT must be a number from 1 to 65535: ") + port;
    args.port = static_cast<int>(*value);
  }
  return {};
}

ParseResult ParseArgs(int argc, const char* const* argv) {
  ParseResult result;
  Args& args = result.args;
  // "--" ends the options: what follows are operands (the command, if none came yet).
  std::vector<std::string> words, rest;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!ended && arg == "--") {
      ended = true;
    } else {
      (ended ? rest : words).push_back(arg);
    }
  }
  for (const std::string& word : words) {
    // Before everything else: no usage check, no password, no server.
    if (word == "--version") {
      args.version = true;
      return result;
    }
    if (word == "--password" || word.rfind("--password=", 0) == 0) {
      result.error = "--password is not taken on the command line: use --password-stdin or XB_PASSWORD";
      return result;
    }
  }
  TypedValues typed;
  const std::unique_ptr<CLI::App> app = BuildCommandLine(args, typed);
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  const auto command = [&]() -> std::string {
    for (const CLI::App* sub : app->get_subcommands()) return sub->get_name();
    return {};
  };
  const auto fail = [&](std::string message) {
    args.command = command();
    result.error = std::move(message);
    return result;
  };
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    args.help = true;
    args.command = command();
    result.help = args.command.empty() ? UsageText() : CommandHelp(*app, args.command);
    return result;
  } catch (const CLI::ExtrasError& e) {
    return fail(Unexpected(e, command(), *app));
  } catch (const CLI::ArgumentMismatch& e) {
    std::string name = e.what();
    return fail(name.substr(0, name.find(':')) + " needs a value");
  } catch (const CLI::ParseError& e) {
    return fail(e.what());
  }
  args.command = command();
  for (std::string& word : rest) (args.command.empty() ? args.command : args.operands.emplace_back()) = std::move(word);
  if (std::string error = Convert(typed, *app, args); !error.empty()) return fail(error);
  if (std::string error = ResolveServer(args, *app); !error.empty()) return fail(error);
  if (std::string error = CheckCommand(args); !error.empty()) return fail(error);
  return result;
}

std::string UsageHint(const Args& args) {
  return args.command.empty() ? "see xbclient --help" : "see xbclient " + args.command + " --help";
}

}  // namespace ondrelxb::xbclient
