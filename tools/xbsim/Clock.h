#pragma once

#include <chrono>

namespace ondrelxb::xbsim {

using Clock = std::chrono::steady_clock;

}  // namespace ondrelxb::xbsim
