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
      {"view", {0, {"--json"}}},
      {"publish", {2, {}}},
      {"subscribe", {1, {"--count", "--timeout"}}},
      {"unsubscribe", {1, {}}},
      {"erase", {1, {}}},
      {"bench", {0, {"--count", "--size"}}},
  };
  return commands;
}

}  // namespace

std::string UsageText() {
  return R"(Usage: xbclient [--host H] [--port P] [--session NAME] [--user U]
               [--connect-timeout S] [--tls [--ca FILE] [--cert FILE --key FILE]]
               [--verbose|--trace] COMMAND ...
  get OID                 print the content of every returned unit, one per line
  get --xpath QUERY       the same for an XPath key
  view [--json]           the administrative view: node values, clients with sessions and
                          their counters, topics with their XML, subscriptions
  publish OID CONTENT     publish one message, print the publish return QoS values
  subscribe OID [--count N] [--timeout S]
                          subscribe, print each update (key, content, QoS), exit after N
  unsubscribe OID         unsubscribe, print the subscription ids that ended
  erase OID               erase the topic, print the QoS of every erased message
  bench [--count N] [--size BYTES]
                          round-trip latency of get (min, median, p99) and publish throughput
Options may come anywhere; "--" ends them (for a CONTENT that begins with "-").
Defaults: host 127.0.0.1, port 7607, session "joe", user "username", connect time-out 10 s.
--tls connects over TLS 1.2 or later and verifies the server's certificate (against --ca,
or else the system's trust store) and its name or address; --cert and --key give a client
certificate (PEM) for servers that require one.
The password is read from the environment variable XB_PASSWORD.
Exit status: 0 success, 1 server or transport error, 2 usage error.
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
    } else if (arg == "--verbose") {
      args.verbose = true;
    } else if (arg == "--trace") {
      args.trace = true;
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
    } else if (arg == "--xpath" || arg == "--json") {
      (arg == "--xpath" ? args.xpath : args.json) = true;
      given.push_back(arg == "--xpath" ? "--xpath" : "--json");
    } else if (arg == "--count" || arg == "--size") {
      if (!value(text)) return fail(arg + " needs a value");
      const auto number = arg == "--count" ? ParseLong(text, 1, 100000000) : ParseLong(text, 0, 64L << 20);
      if (!number) {
        return fail(arg == "--count" ? "--count must be a whole number of at least 1: " + text
                                     : "--size must be a number of bytes from 0 to 67108864: " + text);
      }
      (arg == "--count" ? args.count : args.size) = number;
      given.push_back(arg == "--count" ? "--count" : "--size");
    } else if (arg == "--timeout") {
      if (!value(text)) return fail("--timeout needs a value");
      args.timeoutSeconds = ParseSeconds(text);
      if (!args.timeoutSeconds) return fail("--timeout must be a positive number of seconds: " + text);
      given.push_back("--timeout");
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
  if (args.help) return result;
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
  if (args.command != "view" && args.command != "bench") {
    for (const std::string& operand : args.operands) {
      if (operand.empty()) return fail(args.command + " needs a non-empty argument");
    }
  }
  return result;
}

}  // namespace ondrelxb::xbclient
