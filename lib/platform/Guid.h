#pragma once

#include <string>

namespace ondrelxb {

// A random (version 4) GUID as "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}", upper case, 38 chars.
// Throws std::system_error when the system's random source fails.
std::string NewGuidString();

}  // namespace ondrelxb
