#pragma once

// Plain IPv4 socket helpers for the listeners.

#include <cstdint>
#include <string>

namespace ondrelxb::xbsim {

std::string HostName();

// A non-blocking listening socket; throws std::runtime_error naming host and port.
int Listen(const std::string& host, int port);

std::uint16_t BoundPort(int fd);

// "ADDR:PORT" of a bound socket.
std::string BoundAddress(int fd);

// The first IPv4 address the machine's own name resolves to, empty when none.
std::string OwnAddress();

bool IsLoopback(const std::string& address);

}  // namespace ondrelxb::xbsim
