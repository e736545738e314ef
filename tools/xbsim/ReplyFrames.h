#pragma once

// The frames the simulator sends: replies, error replies and its own invocations.

#include <string>
#include <string_view>
#include <vector>

#include "Frame.h"
#include "Model.h"

namespace ondrelxb::xbsim {

Frame ReplyFrame(const Frame& request, std::vector<MsgUnit> units);
// An "E" frame: code, message and the exception's field dump.
Frame ErrorFrame(const Frame& request, const ServerError& error, std::string_view nodeId);
Frame InvokeFrame(std::string requestId, std::string method, std::string sessionId, MsgUnit unit);

}  // namespace ondrelxb::xbsim
