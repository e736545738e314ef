/*
 * Parses and formats the server addresses that the dialogs and the recent list work with.
 * ParseServerAddress reports bad input through the error field and does not throw. PortOr lets its
 * caller pick the value that stands for an unusable port.
 */
#include "ConnectSettings.h"

#include <charconv>

namespace ondrelxb {

std::string TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The whole text must be digits in range: "80x", "+80", "70000" and an empty text all give the
// fallback.
int PortOr(std::string_view text, int fallback) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
    return fallback;
  return port;
}

TServerAddress ParseServerAddress(std::string_view text, int defaultPort) {
  // The views below point into this copy, so it must live until the function returns.
  const std::string trimmed = TrimBlanks(text);
  TServerAddress out;
  out.port = defaultPort;
  std::string_view rest = trimmed;
  std::string_view portText;
  bool hasPort = false;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) {
      out.error = "The address misses its closing bracket";
      return out;
    }
    // For "[::1]:7607" the bracket closes at index 4, so the host is the 3 characters "::1" and
    // the port text is "7607".
    out.host = std::string(rest.substr(1, close - 1));
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        out.error = "Only a port may follow the address";
        return out;
      }
      portText = after.substr(1);
      hasPort = true;
    }
  } else {
    const auto colon = rest.rfind(':');
    // More than one colon without brackets: a bare IPv6 address.
    if (colon != std::string_view::npos && rest.find(':') == colon) {
      out.host = TrimBlanks(rest.substr(0, colon));
      portText = rest.substr(colon + 1);
      hasPort = true;
    } else {
      out.host = std::string(rest);
    }
  }
  if (hasPort) {
    const std::string port = TrimBlanks(portText);
    // Zero is no valid port, so it can mark a failure here; "host:" with nothing after the colon
    // ends up there too.
    out.port = PortOr(port, 0);
    if (out.port == 0) {
      out.port = defaultPort;
      out.error = "The port must be a number from 1 to 65535";
    }
  }
  return out;
}

std::string ServerLabel(std::string_view host, int port) {
  // A colon in the host means IPv6: "::1" with 7607 becomes "[::1]:7607", which ParseServerAddress
  // splits back into the same parts.
  const bool v6 = host.find(':') != std::string_view::npos;
  return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

}  // namespace ondrelxb
