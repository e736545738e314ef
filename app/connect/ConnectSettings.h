#pragma once

#include <string>
#include <string_view>

namespace ondrelxb {

// What one login needs. The password lives only in memory for the login it is for.
struct TConnectSettings {
  static constexpr int kDefaultPort = 7607;

  std::string host;
  int port = kDefaultPort;
  std::string user = "username";
  std::string session = "joe";
  std::string password;
  // TLS: PEM file paths, kept with the recent servers (paths, not secrets).
  bool tls = false;
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};

struct TServerAddress {
  std::string host;
  int port = TConnectSettings::kDefaultPort;
  std::string error;  // empty when the text was understood
};

// "host", "host:port", "[v6]:port" or a bare IPv6 address, blanks around it ignored;
// a text without a port keeps defaultPort.
TServerAddress ParseServerAddress(std::string_view text, int defaultPort);

// A port from text: 1 to 65535, else fallback.
int PortOr(std::string_view text, int fallback);

// "host:port", with brackets around an IPv6 address.
std::string ServerLabel(std::string_view host, int port);

std::string TrimBlanks(std::string_view text);

}  // namespace ondrelxb
