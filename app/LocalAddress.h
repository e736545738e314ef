#pragma once

#include <string>

namespace ondrelxb {

// The first IPv4 address of the local computer's name, dotted; empty when the lookup fails.
std::string LocalIPv4Address();

// The environment variable's value, or the fallback when it is unset or empty.
std::string EnvOr(const char* name, std::string fallback);

}  // namespace ondrelxb
