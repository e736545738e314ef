#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace ondrelxb::xbclient {

const std::vector<CommandInfo>& CommandList() {
  static const std::vector<CommandInfo> commands = {
      {"get", "OID | get --xpath QUERY [--history N] [--raw]",
       "print the content of every returned message, one line each (control characters\n"
       "escaped); with --xpath each line is TOPIC<TAB>CONTENT; --history N asks for the\n"
       "topic's last N messages (0: all it keeps); --raw prints the bytes as they are",
       {"xbclient get __cmd:?uptime", "xbclient get --xpath \"//key[starts-with(@oid,'sensor.')]\"",
        "xbclient get sensor.temp --history 10"}},
      {"view", "",
       "the administrative view: node values, clients with sessions and their counters,\n"
       "topics with their XML, subscriptions",
       {"xbclient --json view"}},
      {"top", "[--interval S] [--count N] [--sort COLUMN] [--raw]",
       "live view: node values and one row per session with its counters and their rates\n"
       "per second; COLUMN: session, publish, get, subscribe, unsubscribe, erase, update;\n"
       "values in human units, --raw for the server's own",
       {"xbclient top --interval 5 --sort publish"}},
      {"publish", "OID CONTENT | OID - | OID --file F | OID --lines [--file F] | --ndjson [OID] [--file F]",
       "publish one message and print the values of its return QoS; CONTENT \"-\" reads\n"
       "standard input whole, --file a file's bytes; --lines publishes one message per\n"
       "line over one login, --window W (64) in flight; --ndjson publishes the objects\n"
       "that subscribe --json prints (to their topics, or to OID);\n"
       "QoS: --prop NAME=VALUE (repeatable), --mime TYPE, --priority 0-9, --persistent,\n"
       "--lifetime S, --dest NAME[/SESSION] (point-to-point, repeatable)",
       {"xbclient publish sensor.temp 21.5", "xbclient publish sensor.log --lines --file app.log",
        "xbclient publish doc.pdf - --mime application/pdf < report.pdf",
        "xbclient publish chat --dest joe --prop from=ops \"lunch?\"",
        "xbclient --host a --json subscribe --all --count 100 | xbclient --host b publish --ndjson"}},
      {"subscribe", "OID | --xpath QUERY | --all | --ptp [--count N] [--timeout S] [--no-initial] [--raw] [--reconnect]",
       "print each message as TOPIC<TAB>CONTENT (--json: one object a line, --raw: the\n"
       "bytes alone); --all watches every topic but the server's own, --xpath the topics\n"
       "a query selects, --ptp the point-to-point messages to this login; --no-initial\n"
       "skips the stored message; exit after N messages; --reconnect logs in again after\n"
       "a lost connection, in a session the server keeps meanwhile, so none is lost",
       {"xbclient --json subscribe sensor.temp --count 10", "xbclient subscribe --all --no-initial",
        "xbclient --session desk subscribe --ptp"}},
      {"unsubscribe", "SUBSCRIPTIONID", "unsubscribe, print the subscription ids that ended",
       {"xbclient unsubscribe __subId:3"}},
      {"erase", "OID", "erase the topic, print the QoS of every erased message", {"xbclient erase sensor.temp"}},
      {"peek", "OID [--hex]", "print the topic's current message, as text or as a hex dump",
       {"xbclient peek sensor.temp --hex"}},
      {"sessions", "NAME", "the sessions of one client with their counters", {"xbclient sessions joe"}},
      {"kill-session", "NAME/SESSIONID", "end one session of a client on the server", {"xbclient kill-session joe/1"}},
      {"bench", "[--count N] [--size BYTES] [--window W]",
       "round-trip latency of get (min, median, p99) and publish throughput with W\n"
       "publishes in flight, on a topic of its own",
       {"xbclient bench --count 5000 --size 1024"}},
      {"completion", "bash", "print a bash completion script", {"source <(xbclient completion bash)"}},
  };
  return commands;
}

std::unique_ptr<CLI::App> BuildCommandLine(Args& args, TypedValues& typed) {
  auto app = std::make_unique<CLI::App>("", "xbclient");
  app->set_help_flag("-h,--help", "print the help, of a command after its name");
  app->fallthrough();
  app->require_subcommand(0, 1);
  app->add_option("--host", args.host, "the server's host (XB_HOST; 127.0.0.1)")->type_name("H");
  app->add_option("--port", typed.port, "the server's port (XB_PORT; 7607)")->type_name("P");
  app->add_option("--server", args.server, "a server named in servers.ini")->type_name("NAME");
  app->add_option("--session", args.session, "the session name (joe)")->type_name("NAME");
  app->add_option("--user", args.user, "the login name (username)")->type_name("U");
  app->add_flag("--password-stdin", args.passwordStdin, "the password is the first line of standard input");
  app->add_option("--connect-timeout", typed.connectTimeout, "bounds the whole login (10)")->type_name("S");
  app->add_option("--request-timeout", typed.requestTimeout, "how long a request waits for its reply (5)")
      ->type_name("S");
  app->add_flag("--tls", args.tls, "TLS 1.2 or later, the server always verified");
  app->add_option("--ca", args.caFile, "the CA file that verifies the server")->type_name("FILE");
  app->add_option("--cert", args.certFile, "a client certificate (PEM)")->type_name("FILE");
  app->add_option("--key", args.keyFile, "its key (PEM)")->type_name("FILE");
  app->add_flag("--verbose", args.verbose, "the library's log lines, from DEBUG, on standard error");
  app->add_flag("--trace", args.trace, "every frame too");
  app->add_flag("--json", args.json, "JSON: one document, or one object a line");
  app->add_flag("--version", args.version, "print the version");

  const auto command = [&](std::string_view name) {
    std::string summary;
    for (const CommandInfo& info : CommandList()) {
      if (info.name == name) summary = info.summary;
    }
    CLI::App* sub = app->add_subcommand(std::string(name), summary);
    sub->fallthrough();
    sub->add_option("operands", args.operands)->type_name("");
    return sub;
  };
  const auto raw = [&](CLI::App* sub, const char* what) { sub->add_flag("--raw", args.raw, what); };
  const auto count = [&](CLI::App* sub, const char* what) {
    sub->add_option("--count", typed.count, what)->type_name("N");
  };

  CLI::App* get = command("get");
  get->add_flag("--xpath", args.xpath, "the operand is an XPath query over the keys");
  get->add_option("--history", typed.history, "the topic's last N messages, newest first; 0: all it keeps")
      ->type_name("N");
  raw(get, "the contents' bytes as they are, nothing between");
  command("view");
  CLI::App* top = command("top");
  top->add_option("--interval", typed.interval, "seconds between refreshes (2)")->type_name("S");
  count(top, "refreshes, then exit");
  top->add_option("--sort", typed.sort, "the column the rows go by, highest first")->type_name("COLUMN");
  raw(top, "the server's values as they are, not in human units");

  CLI::App* publish = command("publish");
  publish->add_option("--file", args.file, "the content (or with --lines the lines) from this file")
      ->type_name("F");
  publish->add_flag("--lines", args.lines, "one message per line, over one login");
  publish->add_flag("--ndjson", args.ndjson, "one message per line of subscribe --json");
  publish->add_option("--window", typed.window, "with --lines: publishes in flight (64)")->type_name("W");
  // One value an occurrence: what follows is an operand.
  publish->add_option("--prop", typed.properties, "a client property; repeatable")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
  publish->add_option("--mime", typed.mime, "the content's type (text/plain)")->type_name("TYPE");
  publish->add_option("--priority", typed.priority, "0 (lowest) to 9 (highest); 5")->type_name("N");
  publish->add_flag("--persistent", args.persistent, "the server keeps it on disk");
  publish->add_option("--lifetime", typed.lifetime, "seconds the server keeps it")->type_name("S");
  publish->add_option("--dest", args.destinations, "point-to-point to this login or session; repeatable")
      ->type_name("NAME[/SESSION]")
      ->allow_extra_args(false);

  CLI::App* subscribe = command("subscribe");
  count(subscribe, "messages, then exit");
  subscribe->add_option("--timeout", typed.timeout, "exit after this many seconds")->type_name("S");
  subscribe->add_flag("--reconnect", args.reconnect, "log in again after a lost connection");
  subscribe->add_flag("--xpath", args.xpath, "the operand is an XPath query over the keys");
  subscribe->add_flag("--all", args.all, "every topic but the server's own");
  subscribe->add_flag("--ptp", args.ptp, "the point-to-point messages to this login");
  subscribe->add_flag("--no-initial", args.noInitial, "not the stored message a subscription starts with");
  raw(subscribe, "the contents' bytes as they are, nothing between");

  command("unsubscribe");
  command("erase");
  command("peek")->add_flag("--hex", args.hex, "a hex dump");
  command("sessions");
  command("kill-session");
  CLI::App* bench = command("bench");
  count(bench, "gets, then as many publishes (1000)");
  bench->add_option("--size", typed.size, "the content's bytes (100)")->type_name("BYTES");
  bench->add_option("--window", typed.window, "publishes in flight (1)")->type_name("W");
  command("completion");
  return app;
}

std::vector<const CLI::App*> AllCommands(const CLI::App& app) {
  return app.get_subcommands(std::function<bool(const CLI::App*)>());
}

bool Given(const CLI::App& app, const std::string& name) {
  const CLI::Option* global = app.get_option_no_throw(name);
  if (global != nullptr && global->count() > 0) return true;
  for (const CLI::App* sub : app.get_subcommands()) {
    const CLI::Option* own = sub->get_option_no_throw(name);
    if (own != nullptr && own->count() > 0) return true;
  }
  return false;
}

namespace {

const CommandInfo* FindCommand(std::string_view name) {
  for (const CommandInfo& info : CommandList()) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

std::string Indented(std::string_view text, std::string_view indent) {
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t nl = std::min(text.find('\n', start), text.size());
    out += std::string(indent) + std::string(text.substr(start, nl - start)) + "\n";
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::string CommandHelp(const CLI::App& app, const std::string& command) {
  const CommandInfo* info = FindCommand(command);
  const CLI::App* sub = nullptr;
  for (const CLI::App* each : AllCommands(app)) {
    if (each->get_name() == command) sub = each;
  }
  if (info == nullptr || sub == nullptr) return {};
  std::string out = "Usage: xbclient [OPTIONS] " + command + (info->usage.empty() ? "" : " ") +
                    std::string(info->usage) + "\n" + Indented(info->summary, "  ");
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CLI::Option* option : sub->get_options()) {
    if (option->get_lnames().empty() || option->get_lnames().front() == "help") continue;
    std::string name = "--" + option->get_lnames().front();
    if (option->get_items_expected_max() > 0) name += " " + option->get_type_name();
    rows.emplace_back(name, option->get_description());
  }
  if (!rows.empty()) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    out += "Options:\n";
    for (const auto& [name, what] : rows) out += "  " + name + std::string(width - name.size() + 2, ' ') + what + "\n";
  }
  out += "Examples:\n";
  for (std::string_view example : info->examples) out += "  " + std::string(example) + "\n";
  return out + "The options of every command (server, login, --json): xbclient --help\n";
}

std::string CheckCommand(const Args& args) {
  if (args.command.empty()) return "no command given";
  if (FindCommand(args.command) == nullptr) return "unknown command: " + args.command;
  if (args.verbose && args.trace) return "--verbose and --trace exclude each other";
  if (args.json && args.raw) return "--json and --raw exclude each other";
  if (!args.tls && !(args.caFile.empty() && args.certFile.empty() && args.keyFile.empty())) {
    return "--ca, --cert and --key need --tls";
  }
  if (args.certFile.empty() != args.keyFile.empty()) return "--cert and --key go together";
  const std::size_t given = args.operands.size();
  std::size_t wanted = args.command == "view" || args.command == "top" || args.command == "bench" ? 0 : 1;
  const bool publish = args.command == "publish";
  if (publish) {
    if (args.lines && args.ndjson) return "--ndjson reads lines already: leave out --lines";
    wanted = args.ndjson ? std::min<std::size_t>(given, 1) : (args.lines || !args.file.empty()) ? 1 : 2;
    if (given == 2 && !args.file.empty()) return "publish takes its content from CONTENT or --file, not both";
    if (args.window && !args.lines && !args.ndjson) return "--window applies to publish --lines and --ndjson";
  }
  if (args.command == "subscribe") {
    if (args.all && args.xpath) return "--all and --xpath exclude each other";
    if (args.all && given > 0) return "subscribe --all takes no OID";
    wanted = args.all || (args.ptp && !args.xpath) ? std::min<std::size_t>(given, 1) : 1;
    if (args.all) wanted = 0;
  }
  if (given != wanted) {
    return args.command + " takes " + std::to_string(wanted) + " argument(s), got " + std::to_string(given);
  }
  for (std::size_t i = 0; i < given; ++i) {
    // An empty content is a message like any other.
    if (args.operands[i].empty() && !(publish && i == 1)) return args.command + " needs a non-empty argument";
  }
  if (args.command == "completion" && args.operands[0] != "bash") {
    return "completion knows only bash, not " + args.operands[0];
  }
  if (args.command == "kill-session") {
    const std::string& target = args.operands[0];
    const std::size_t slash = target.find('/');
    if (slash == 0 || slash == std::string::npos || slash + 1 == target.size() ||
        target.find('/', slash + 1) != std::string::npos) {
      return "kill-session needs NAME/SESSIONID, got " + target;
    }
  }
  return {};
}

}  // namespace ondrelxb::xbclient
