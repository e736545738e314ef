#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrelxb::xbclient {

struct Args {
  std::string host = "127.0.0.1";
  int port = 7607;
  std::string session = "joe";
  std::string user = "username";
  double connectTimeoutSeconds = 10;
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
};

struct ParseResult {
  Args args;
  std::string error;  // non-empty: a usage error
};

ParseResult ParseArgs(int argc, const char* const* argv);
std::string UsageText();
std::string BashCompletion();

// The columns `top --sort` takes, "session" first.
const std::vector<std::string_view>& TopSortColumns();

}  // namespace ondrelxb::xbclient
