#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ondrelxb::xbclient {

struct Args {
  std::string host = "127.0.0.1";
  int port = 7607;
  std::string session = "joe";
  std::string user = "username";
  double connectTimeoutSeconds = 10;
  bool verbose = false;
  bool trace = false;
  bool help = false;
  bool tls = false;  // the server's certificate and name are always verified
  std::string caFile;    // empty: the system's trust store
  std::string certFile;  // client certificate, PEM
  std::string keyFile;   // its key, PEM

  std::string command;              // get, view, publish, subscribe, unsubscribe, erase, bench
  std::vector<std::string> operands;  // OID, CONTENT, QUERY
  bool xpath = false;
  bool json = false;
  std::optional<long> count;
  std::optional<double> timeoutSeconds;
  std::optional<long> size;
};

struct ParseResult {
  Args args;
  std::string error;  // non-empty: a usage error
};

ParseResult ParseArgs(int argc, const char* const* argv);
std::string UsageText();

}  // namespace ondrelxb::xbclient
