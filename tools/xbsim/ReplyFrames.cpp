/*
 * Builds the outgoing frames: both kinds of answer copy the id and method of their request, which
 * lets the client match them, while an invocation carries the ids its caller gives it.
 */
#include "ReplyFrames.h"

namespace ondrelxb::xbsim {

Frame ReplyFrame(const Frame& request, std::vector<MsgUnit> units) {
  Frame reply;
  reply.type = 'R';
  reply.requestId = request.requestId;
  reply.method = request.method;
  reply.units = std::move(units);
  return reply;
}

Frame ErrorFrame(const Frame& request, const ServerError& error, std::string_view nodeId) {
  const std::string when = LocalTimestamp(std::chrono::system_clock::now());
  std::string dump;
  for (const std::string_view field : {std::string_view(error.code), nodeId, std::string_view("xbsim"),
                                       std::string_view("en"), std::string_view(error.message),
                                       std::string_view("2.2.0"), std::string_view(when), std::string_view(),
                                       std::string_view(), std::string_view()}) {
    // Joins the ten fields with nine zero bytes; the three empty ones at the end leave three
    // trailing separators. The test skips the separator before the first field, which works as
    // long as error.code is not empty.
    if (!dump.empty()) dump.push_back('\0');
    dump += field;
  }
  Frame reply;
  reply.type = 'E';
  reply.requestId = request.requestId;
  reply.method = request.method;
  reply.units.push_back({error.code, error.message, dump});
  return reply;
}

Frame InvokeFrame(std::string requestId, std::string method, std::string sessionId, MsgUnit unit) {
  Frame invoke;
  invoke.type = 'I';
  invoke.requestId = std::move(requestId);
  invoke.method = std::move(method);
  invoke.sessionId = std::move(sessionId);
  invoke.units.push_back(std::move(unit));
  return invoke;
}

}  // namespace ondrelxb::xbsim
