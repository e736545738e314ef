#include <CLI/CLI.hpp>

#include <algorithm>

#include "Args.h"
#include "CommandLine.h"

namespace ondrelxb::xbclient {
namespace {

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Every long option of the app itself or of one command, and those that take a value.
struct OptionNames {
  std::vector<std::string> all, valued;
};
OptionNames Names(const CLI::App& app) {
  OptionNames names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      if (name == "operands" || name == "help") continue;
      names.all.push_back("--" + name);
      if (option->get_items_expected_max() > 0) names.valued.push_back("--" + name);
    }
  }
  return names;
}

}  // namespace

const std::vector<std::string_view>& TopSortColumns() {
  static const std::vector<std::string_view> columns = {"session", "publish", "get",   "subscribe",
                                                         "unsubscribe", "erase", "update"};
  return columns;
}

std::string UsageText() {
  std::string out = R"(Usage: xbclient --help | --version | COMMAND --help
       xbclient [--host H] [--port P] [--server NAME] [--session NAME] [--user U]
                [--password-stdin] [--connect-timeout S] [--request-timeout S]
                [--tls [--ca FILE] [--cert FILE --key FILE]]
                [--verbose|--trace] [--json] COMMAND ...
Commands, each with an example:
)";
  for (const CommandInfo& info : CommandList()) {
    out += "  " + std::string(info.name) + (info.usage.empty() ? "" : " ") + std::string(info.usage) + "\n";
    std::string_view summary = info.summary;
    while (!summary.empty()) {
      const std::size_t nl = std::min(summary.find('\n'), summary.size());
      out += "      " + std::string(summary.substr(0, nl)) + "\n";
      summary.remove_prefix(std::min(nl + 1, summary.size()));
    }
    out += "      " + std::string(info.examples.front()) + "\n";
  }
  return out + R"(Options may come anywhere; "--" ends them (for a CONTENT that begins with "-").
--json prints JSON: one document, or one object per line for messages; a content or key
that is not UTF-8 comes as content_base64 or key_base64.
Where to log in: the command line, else --server NAME's entry in servers.ini
($XDG_CONFIG_HOME/ondrelxb, else ~/.config/ondrelxb: [NAME] with host, port, user,
session, tls, ca, cert, key; never a password), else XB_HOST and XB_PORT, else host
127.0.0.1, port 7607, session "joe", user "username". --connect-timeout (10 s) bounds
the whole login, --request-timeout (5 s) each request and the logout.
--tls connects over TLS 1.2 or later and verifies the server's certificate (against --ca,
or else the system's trust store) and its name or address; --cert and --key give a client
certificate (PEM) for servers that require one.
The password comes from the environment variable XB_PASSWORD, or from the first line of
standard input with --password-stdin, or from a prompt without echo on a terminal.
Log lines (--verbose, --trace) go to standard error, data to standard output; a reader
that goes away (| head -1) ends the command quietly with status 0.
Exit status: 0 success, 1 server or transport error, 2 usage error, 130 after Ctrl-C.
)";
}

std::string BashCompletion() {
  Args args;
  TypedValues typed;
  const std::unique_ptr<CLI::App> app = BuildCommandLine(args, typed);
  OptionNames global = Names(*app);
  global.all.push_back("--help");
  std::vector<std::string> commands, valued = global.valued;
  std::string cases;
  for (const CLI::App* sub : AllCommands(*app)) {
    const OptionNames own = Names(*sub);
    commands.push_back(sub->get_name());
    for (const std::string& v : own.valued) {
      if (std::find(valued.begin(), valued.end(), v) == valued.end()) valued.push_back(v);
    }
    if (sub->get_name() == "completion") {
      cases += "    completion) COMPREPLY=($(compgen -W \"bash\" -- \"$cur\")); return ;;\n";
    } else if (!own.all.empty()) {
      cases += "    " + sub->get_name() + ") own=\"" + Joined(own.all) + "\" ;;\n";
    }
  }
  std::vector<std::string> files = {"--ca", "--cert", "--key", "--file"};
  std::vector<std::string> plainValues;
  for (const std::string& v : valued) {
    if (v != "--host" && v != "--sort" && std::find(files.begin(), files.end(), v) == files.end()) {
      plainValues.push_back(v);
    }
  }
  std::string columns;
  for (std::string_view c : TopSortColumns()) columns += (columns.empty() ? "" : " ") + std::string(c);
  const auto alternatives = [](const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : "|") + w;
    return out;
  };
  return R"(# bash completion for xbclient
_xbclient() {
  local cur prev cmd i
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  local global=")" + Joined(global.all) + R"("
  local commands=")" + Joined(commands) + R"("
  case "$prev" in
    --host) COMPREPLY=($(compgen -A hostname -- "$cur")); return ;;
    )" + alternatives(files) + R"() COMPREPLY=($(compgen -f -- "$cur")); return ;;
    )" + alternatives(plainValues) + R"() return ;;
    --sort) COMPREPLY=($(compgen -W ")" + columns + R"(" -- "$cur")); return ;;
  esac
  cmd=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    case "${COMP_WORDS[i]}" in
      )" + alternatives(valued) + R"() ((i++)) ;;
      -*) ;;
      *) cmd="${COMP_WORDS[i]}"; break ;;
    esac
  done
  local own=""
  case "$cmd" in
    "") COMPREPLY=($(compgen -W "$commands $global" -- "$cur")); return ;;
)" + cases + R"(  esac
  COMPREPLY=($(compgen -W "$own $global" -- "$cur"))
}
complete -F _xbclient xbclient
)";
}

}  // namespace ondrelxb::xbclient
