#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ondrelxb::xbclient {

struct Args {
  // Where and as whom: the command line, else the --server entry, else XB_HOST and
  // XB_PORT, else these defaults.
  std::string host = "127.0.0.1";
  int port = 7607;
  std::string session = "joe";
  std::string user = "username";
  std::string server;  // --server NAME of the servers file
  double connectTimeoutSeconds = 10;
  double requestTimeoutSeconds = 5;
  bool passwordStdin = false;
  bool verbose = false;
  bool trace = false;
  bool help = false;
  bool version = false;
  bool tls = false;  // the server's certificate and name are always verified
  std::string caFile;    // empty: the system's trust store
  std::string certFile;  // client certificate, PEM
  std::string keyFile;   // its key, PEM

  bool json = false;
  bool raw = false;  // contents as their bytes; top: the server's values unconverted

  std::string command;                // see CommandNames()
  std::vector<std::string> operands;  // OID, CONTENT, QUERY, NAME/SESSIONID, shell
  bool xpath = false;
  bool hex = false;
  bool reconnect = false;  // subscribe: log in again after a loss, in a session the server keeps
  std::optional<long> count;
  std::optional<double> timeoutSeconds;
  std::optional<long> size;
  std::optional<long> window;
  std::optional<double> intervalSeconds;
  std::optional<std::string> sort;
  std::optional<long> history;  // get: how many of the topic's messages; 0: all

  // publish
  std::string file;  // the content, or the lines, from this file
  bool lines = false;
  bool ndjson = false;
  std::vector<std::pair<std::string, std::string>> properties;
  std::optional<std::string> mime;
  std::optional<int> priority;
  bool persistent = false;
  std::optional<double> lifetimeSeconds;
  std::vector<std::string> destinations;

  // subscribe
  bool all = false;
  bool ptp = false;
  bool noInitial = false;
};

struct ParseResult {
  Args args;
  std::string error;  // non-empty: a usage error
  // With --help: the whole usage, or the command's own.
  std::string help;
};

ParseResult ParseArgs(int argc, const char* const* argv);
// One line for standard error after a usage error: where the help is.
std::string UsageHint(const Args& args);
std::string UsageText();
std::string BashCompletion();

// The columns `top --sort` takes, "session" first.
const std::vector<std::string_view>& TopSortColumns();

}  // namespace ondrelxb::xbclient
