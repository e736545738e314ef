#include "ServersFile.h"

#include <ini.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ondrelxb {
namespace {

std::optional<bool> Flag(std::string_view text) {
  for (std::string_view yes : {"true", "yes", "on", "1"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"false", "no", "off", "0"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

std::optional<int> Port(std::string_view text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

// One name = value of a section; false only for what inih should count as its error.
int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto& file = *static_cast<TServersFile*>(user);
  const std::string_view key = name;
  const std::string text = value;
  const auto problem = [&](const std::string& what) {
    file.problems.push_back({section, file.path + ": [" + section + "] " + what});
    return 1;
  };
  if (*section == '\0') return problem("\"" + std::string(key) + "\" stands before the first [NAME]");
  if (file.servers.empty() || file.servers.back().name != section) {
    if (FindServer(file, section) != nullptr) return problem("the name comes twice");
    file.servers.push_back({});
    file.servers.back().name = section;
  }
  TNamedServer& server = file.servers.back();
  if (key == "password" || key == "passwd") return problem("a password is never read from this file");
  if (key == "host") {
    server.host = text;
  } else if (key == "port") {
    server.port = Port(text);
    if (!server.port) return problem("port must be a number from 1 to 65535: " + text);
  } else if (key == "user") {
    server.user = text;
  } else if (key == "session") {
    server.session = text;
  } else if (key == "tls") {
    server.tls = Flag(text);
    if (!server.tls) return problem("tls must be true or false: " + text);
  } else if (key == "ca") {
    server.caFile = text;
  } else if (key == "cert") {
    server.certFile = text;
  } else if (key == "key") {
    server.keyFile = text;
  } else {
    return problem("unknown key \"" + std::string(key) + "\" (host, port, user, session, tls, ca, cert, key)");
  }
  return 1;
}

}  // namespace

std::string ServersFilePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/ondrelxb/servers.ini";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.config/ondrelxb/servers.ini";
  return {};
}

TServersFile ReadServersFile(const std::string& path) {
  TServersFile file;
  file.path = path;
  if (path.empty()) return file;
  std::FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) {
    if (errno != ENOENT) file.problems.push_back({"", path + ": " + std::strerror(errno)});
    return file;
  }
  // A folder opens, then reads as an empty file: every name would be missing.
  struct stat info {};
  if (::fstat(::fileno(in), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(in);
    file.problems.push_back({"", path + ": " + std::strerror(EISDIR)});
    return file;
  }
  const int line = ini_parse_file(in, OnValue, &file);
  std::fclose(in);
  if (line > 0) file.problems.push_back({"", path + ":" + std::to_string(line) + ": not a NAME = VALUE or [NAME] line"});
  return file;
}

std::string TServersFile::ProblemOf(std::string_view server) const {
  for (const TServersProblem& problem : problems) {
    if (problem.server.empty() || problem.server == server) return problem.text;
  }
  return {};
}

const TNamedServer* FindServer(const TServersFile& file, std::string_view name) {
  for (const TNamedServer& server : file.servers) {
    if (server.name == name) return &server;
  }
  return nullptr;
}

}  // namespace ondrelxb
