#pragma once

// The C++ layer of the library: `xb::Client` logs in, publishes, gets and subscribes.
#include "ondrelxb/xb/client.hpp"
#include "ondrelxb/xb/error.hpp"
#include "ondrelxb/xb/message.hpp"
#include "ondrelxb/xb/options.hpp"
