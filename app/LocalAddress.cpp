/*
 * Supplies start values for a connection: the machine's own IPv4 address, found by resolving its
 * host name, and environment variables with a fallback.
 */
#include "LocalAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace ondrelxb {

namespace {

std::string ComputerName() {
  // One byte is held back from gethostname, so the zeroed buffer stays terminated even when the
  // name is cut.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
  utsname uts{};
  if (uname(&uts) == 0) return uts.nodename;
  return {};
}

}  // namespace

std::string LocalIPv4Address() {
  const std::string name = ComputerName();
  if (name.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  std::string address;
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) address = text;
  // The list belongs to getaddrinfo's caller; the address has been copied into a string by now.
  freeaddrinfo(found);
  return address;
}

std::string EnvOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return value;
}

}  // namespace ondrelxb
