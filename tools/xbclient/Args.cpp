#include "Args.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>

namespace ondrelxb::xbclient {

namespace {

std::optional<long> ParseLong(std::string_view text, long min, long max) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<double> ParseSeconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0 || value > 1e6) return std::nullopt;
  return value;
}

struct CommandShape {
  std::size_t operands;
  std::vector<std::string_view> options;  // the command's own options
};

const std::map<std::string, CommandShape, std::less<>>& Commands() {
  static const std::map<std::string, CommandShape, std::less<>> commands = {
      {"get", {1, {"--xpath"}}},
      {"view", {0, {}}},
      {"top", {0, {"--interval", "--count", "--sort"}}},
      {"publish", {2, {}}},
      {"subscribe", {1, {"--count", "--timeout", "--reconnect"}}},
      {"unsubscribe", {1, {}}},
      {"erase", {1, {}}},
      {"peek", {1, {"--hex"}}},
      {"sessions", {1, {}}},
      {"kill-session", {1, {}}},
      {"bench", {0, {"--count", "--size", "--window"}}},
      {"completion", {1, {}}},
  };
  return commands;
}

}  // namespace

const std::vector<std::string_view>& TopSortColumns() {
  static const std::vector<std::string_view> columns = {"session", "publish", "get",   "subscribe",
                                                         "unsubscribe", "erase", "update"};
  return columns;
}

std::string UsageText() {
  return R"(Usage: xbclient --help | --version
       xbclient [--host H] [--port P] [--session NAME] [--user U] [--password-stdin]
                [--connect-timeout S] [--tls [--ca FILE] [--cert FILE --key FILE]]
                [--verbose|--trace] [--json] COMMAND ...
Commands, each with an example:
  get OID | get --xpath QUERY
      print the content of every returned unit, one per line
      xbclient get __cmd:?uptime
  view
      the administrative view: node values, clients with sessions and their counters,
      topics with their XML, subscriptions
      xbclient --json view
  top [--interval S] [--count N] [--sort COLUMN]
      live view: node values and one row per session with its counters and their rates
      per second; COLUMN: session, publish, get, subscribe, unsubscribe, erase, update
      xbclient top --interval 5 --sort publish
  publish OID CONTENT
      publish one message, print the values of its return QoS
      xbclient publish sensor.temp 21.5
  subscribe OID [--count N] [--timeout S] [--reconnect]
      subscribe, print each update (key, content, QoS); exit after N updates;
      --reconnect logs in again after a lost connection, in a session the server keeps
      meanwhile, so no update is lost
      xbclient --json subscribe sensor.temp --count 10
  unsubscribe OID
      unsubscribe, print the subscription ids that ended
      xbclient unsubscribe sensor.temp
  erase OID
      erase the topic, print the QoS of every erased message
      xbclient erase sensor.temp
  peek OID [--hex]
      print the topic's current message, as text or as a hex dump
      xbclient peek sensor.temp --hex
  sessions NAME
      the sessions of one client with their counters
      xbclient sessions joe
  kill-session NAME/SESSIONID
      end one session of a client on the server
      xbclient kill-session joe/1
  bench [--count N] [--size BYTES] [--window W]
      round-trip latency of get (min, median, p99) and publish throughput with W
      publishes in flight
      xbclient bench --count 5000 --size 1024
  completion bash
      print a bash completion script
      source <(xbclient completion bash)
Options may come anywhere; "--" ends them (for a CONTENT that begins with "-").
--json prints JSON: one document, or one object per line for units and updates.
Defaults: host 127.0.0.1, port 7607, session "joe", user "username", connect time-out 10 s.
--tls connects over TLS 1.2 or later and verifies the server's certificate (against --ca,
or else the system's trust store) and its name or address; --cert and --key give a client
certificate (PEM) for servers that require one.
The password comes from the environment variable XB_PASSWORD, or from the first line of
standard input with --password-stdin, or from a prompt without echo on a terminal.
Log lines (--verbose, --trace) go to standard error, data to standard output.
Exit status: 0 success, 1 server or transport error, 2 usage error, 130 after Ctrl-C.
)";
}

std::string BashCompletion() {
  std::string commands;
  for (const auto& [name, shape] : Commands()) commands += (commands.empty() ? "" : " ") + name;
  std::string columns;
  for (std::string_view c : TopSortColumns()) columns += (columns.empty() ? "" : " ") + std::string(c);
  return R"(# bash completion for xbclient
_xbclient() {
  local cur prev cmd i
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  local global="--host --port --session --user --password-stdin --connect-timeout --tls --ca --cert --key --verbose --trace --json --help --version"
  local commands=")" + commands + R"("
  case "$prev" in
    --host) COMPREPLY=($(compgen -A hostname -- "$cur")); return ;;
    --ca|--cert|--key) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --port|--session|--user|--connect-timeout|--count|--timeout|--size|--window|--interval) return ;;
    --sort) COMPREPLY=($(compgen -W ")" + columns + R"(" -- "$cur")); return ;;
  esac
  cmd=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    case "${COMP_WORDS[i]}" in
      --host|--port|--session|--user|--connect-timeout|--ca|--cert|--key|--count|--timeout|--size|--window|--interval|--sort) ((i++)) ;;
      -*) ;;
      *) cmd="${COMP_WORDS[i]}"; break ;;
    esac
  done
  local own=""
  case "$cmd" in
    "") COMPREPLY=($(compgen -W "$commands $global" -- "$cur")); return ;;
    get) own="--xpath" ;;
    top) own="--interval --count --sort" ;;
    subscribe) own="--count --timeout --reconnect" ;;
    peek) own="--hex" ;;
    bench) own="--count --size --window" ;;
    completion) COMPREPLY=($(compgen -W "bash" -- "$cur")); return ;;
  esac
  COMPREPLY=($(compgen -W "$own $global" -- "$cur"))
}
complete -F _xbclient xbclient
)";
}

ParseResult ParseArgs(int argc, const char* const* argv) {
  ParseResult result;
  Args& args = result.args;
  std::vector<std::string_view> given;  // command options seen
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      args.help = true;
    } else if (arg == "--version") {
      args.version = true;
    } else if (arg == "--verbose") {
      args.verbose = true;
    } else if (arg == "--trace") {
      args.trace = true;
    } else if (arg == "--json") {
      args.json = true;
    } else if (arg == "--password-stdin") {
      args.passwordStdin = true;
    } else if (arg == "--password") {
      return fail("--password is not taken on the command line: use --password-stdin or XB_PASSWORD");
    } else if (arg == "--host" || arg == "--session" || arg == "--user") {
      if (!value(text) || text.empty()) return fail(arg + " needs a non-empty value");
      (arg == "--host" ? args.host : arg == "--session" ? args.session : args.user) = text;
    } else if (arg == "--port") {
      if (!value(text)) return fail("--port needs a value");
      const auto port = ParseLong(text, 1, 65535);
      if (!port) return fail("--port must be a number from 1 to 65535: " + text);
      args.port = static_cast<int>(*port);
    } else if (arg == "--tls") {
      args.tls = true;
    } else if (arg == "--ca" || arg == "--cert" || arg == "--key") {
      if (!value(text)) return fail(arg + " needs a file");
      (arg == "--ca" ? args.caFile : arg == "--cert" ? args.certFile : args.keyFile) = text;
    } else if (arg == "--connect-timeout") {
      if (!value(text)) return fail("--connect-timeout needs a value");
      const auto seconds = ParseSeconds(text);
      if (!seconds) return fail("--connect-timeout must be a positive number of seconds: " + text);
      args.connectTimeoutSeconds = *seconds;
    } else if (arg == "--xpath" || arg == "--hex" || arg == "--reconnect") {
      (arg == "--xpath" ? args.xpath : arg == "--hex" ? args.hex : args.reconnect) = true;
      given.push_back(arg == "--xpath" ? "--xpath" : arg == "--hex" ? "--hex" : "--reconnect");
    } else if (arg == "--count" || arg == "--size" || arg == "--window") {
      if (!value(text)) return fail(arg + " needs a value");
      if (arg == "--count") {
        args.count = ParseLong(text, 1, 100000000);
        if (!args.count) return fail("--count must be a whole number of at least 1: " + text);
        given.push_back("--count");
      } else if (arg == "--size") {
        args.size = ParseLong(text, 0, 64L << 20);
        if (!args.size) return fail("--size must be a number of bytes from 0 to 67108864: " + text);
        given.push_back("--size");
      } else {
        args.window = ParseLong(text, 1, 10000);
        if (!args.window) return fail("--window must be a whole number from 1 to 10000: " + text);
        given.push_back("--window");
      }
    } else if (arg == "--timeout" || arg == "--interval") {
      if (!value(text)) return fail(arg + " needs a value");
      auto& target = arg == "--timeout" ? args.timeoutSeconds : args.intervalSeconds;
      target = ParseSeconds(text);
      if (!target) return fail(arg + " must be a positive number of seconds: " + text);
      given.push_back(arg == "--timeout" ? "--timeout" : "--interval");
    } else if (arg == "--sort") {
      if (!value(text)) return fail("--sort needs a value");
      bool known = false;
      for (std::string_view column : TopSortColumns()) known = known || column == text;
      if (!known) return fail("--sort takes session, publish, get, subscribe, unsubscribe, erase or update: " + text);
      args.sort = text;
      given.push_back("--sort");
    } else if (arg == "--") {
      for (++i; i < argc; ++i) (args.command.empty() ? args.command : args.operands.emplace_back()) = argv[i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return fail("unknown option: " + arg);
    } else if (args.command.empty()) {
      args.command = arg;
    } else {
      args.operands.push_back(arg);
    }
  }
  if (args.help || args.version) return result;
  if (args.verbose && args.trace) return fail("--verbose and --trace exclude each other");
  if (!args.tls && !(args.caFile.empty() && args.certFile.empty() && args.keyFile.empty())) {
    return fail("--ca, --cert and --key need --tls");
  }
  if (args.certFile.empty() != args.keyFile.empty()) return fail("--cert and --key go together");
  if (args.command.empty()) return fail("no command given");
  const auto shape = Commands().find(args.command);
  if (shape == Commands().end()) return fail("unknown command: " + args.command);
  if (args.operands.size() != shape->second.operands) {
    return fail(args.command + " takes " + std::to_string(shape->second.operands) + " argument(s), got " +
                std::to_string(args.operands.size()));
  }
  for (std::string_view option : given) {
    bool allowed = false;
    for (std::string_view own : shape->second.options) allowed = allowed || own == option;
    if (!allowed) return fail(std::string(option) + " does not apply to " + args.command);
  }
  for (const std::string& operand : args.operands) {
    if (operand.empty()) return fail(args.command + " needs a non-empty argument");
  }
  if (args.command == "completion" && args.operands[0] != "bash") {
    return fail("completion knows only bash, not " + args.operands[0]);
  }
  if (args.command == "kill-session") {
    const std::string& target = args.operands[0];
    const std::size_t slash = target.find('/');
    if (slash == 0 || slash == std::string::npos || slash + 1 == target.size() ||
        target.find('/', slash + 1) != std::string::npos) {
      return fail("kill-session needs NAME/SESSIONID, got " + target);
    }
  }
  return result;
}

}  // namespace ondrelxb::xbclient
