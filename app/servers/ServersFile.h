#pragma once

// The named servers that xbclient (--server NAME) and the browser's connection dialog
// share: an INI file, one section a server. It holds where and as whom to log in,
// never a password:
//
//   [prod]
//   host = 10.0.0.5
//   port = 7607
//   user = ops
//   session = desk
//   tls = true
//   ca = /etc/ondrelxb/ca.pem
//   cert = ...
//   key = ...

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrelxb {

struct TNamedServer {
  std::string name;
  std::string host;
  std::optional<int> port;
  std::optional<std::string> user;
  std::optional<std::string> session;
  std::optional<bool> tls;
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};

struct TServersProblem {
  std::string server;  // the section's name; empty for the file as a whole
  std::string text;    // names the file and where
};

struct TServersFile {
  std::string path;
  std::vector<TNamedServer> servers;  // in the file's order
  std::vector<TServersProblem> problems;  // empty when well-formed

  // The first problem of the file as a whole or of the named server; empty if none.
  std::string ProblemOf(std::string_view server) const;
};

// $XDG_CONFIG_HOME/ondrelxb/servers.ini, else $HOME/.config/ondrelxb/servers.ini;
// empty when neither variable is set.
std::string ServersFilePath();

// A missing file is an empty list, not a problem. A password in it is one: it is
// never read from there.
TServersFile ReadServersFile(const std::string& path);

const TNamedServer* FindServer(const TServersFile& file, std::string_view name);

}  // namespace ondrelxb
