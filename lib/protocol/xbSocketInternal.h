#pragma once

// Shared by the handler's units (requests, dispatch, operations, async requests): the
// error results the handler makes itself and the mark of a frame being delivered.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "protocol/xbRpc.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb::socket_detail {

inline constexpr int kLocalErrorNumber = 1;
const char* const kSource = "xbSocket";
const char* const kConfirmQos = "<qos><state id='OK'/></qos>";
inline constexpr std::size_t kHoldAfter = 16;  // unanswered requests after which a new one is held
const char* const kLoggedOut = "the connection was closed by a logout";

// What kind of error result Execute made itself, so that the operations raise by kind.
enum class TLocalError : std::uint8_t { other, timedOut, connectionLost, readerThread };

class TLocalErrorResult final : public TRpcResult {
 public:
  TLocalErrorResult(TLocalError kind, const std::string& text) : kind_(kind) { SetError(kLocalErrorNumber, text); }
  TLocalError Kind() const noexcept { return kind_; }

 private:
  TLocalError kind_;
};

inline IRpcResultPtr ErrorResult(const std::string& text, TLocalError kind = TLocalError::other) {
  return std::make_shared<TLocalErrorResult>(kind, text);
}

inline const TLocalErrorResult* LocalError(const IRpcResultPtr& result) {
  return dynamic_cast<const TLocalErrorResult*>(result.get());
}

inline IRpcResultPtr LostResult(const std::string& method, const std::string& reason) {
  return ErrorResult("The " + method + " request ended without reply: the connection was lost (" + reason + ")",
                     TLocalError::connectionLost);
}

// The handlers (and their connection) whose frames this thread is delivering, innermost last.
inline thread_local std::vector<std::pair<const void*, std::uint64_t>> t_dispatching;

class DispatchMark {
 public:
  DispatchMark(const void* handler, std::uint64_t connection) { t_dispatching.emplace_back(handler, connection); }
  ~DispatchMark() { t_dispatching.pop_back(); }
  DispatchMark(const DispatchMark&) = delete;
  DispatchMark& operator=(const DispatchMark&) = delete;
};

inline std::string ErrorMessage(const IRpcResult& result) {
  return "Error: (" + std::to_string(result.GetErrorCode()) + ") " + result.GetErrorText();
}

inline std::string FrameKind(std::string_view frame) {
  if (frame.size() < 3) return {};
  switch (frame[2]) {
    case 'R': return "RETURN";
    case 'I': return "INVOKE";
    case 'E': return "EXCEPTION";
    default: return {};
  }
}

// The method name as ParseFrame reads it (after the six flag bytes and the request
// id), without building the units.
inline std::string_view FrameMethod(std::string_view frame) {
  std::string_view rest = frame.substr(std::min<std::size_t>(frame.size(), 6));
  const auto field = [&rest]() -> std::string_view {
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return {};
    const std::string_view text = rest.substr(0, nul);
    rest.remove_prefix(nul + 1);
    return text;
  };
  field();  // the request id
  return field();
}

// The marker a pending request gets when its connection ends; Execute turns it into LostResult.
inline IRpcResultPtr LostMarker(const std::string& requestId, const std::string& reason) {
  auto marker = std::make_shared<TLocalErrorResult>(TLocalError::connectionLost, reason);
  marker->SetRequestId(requestId);
  return marker;
}

// Execute's result for a request expecting a reply, or raises the error it stands for.
inline IRpcResultPtr CheckedResult(const std::string& method, const IRpcResultPtr& result) {
  if (!result) {
    // Execute gives up without a result only when the socket is closed on this side.
    throw ConnectionLostError("Error: (" + std::to_string(kLocalErrorNumber) + ") The " + method +
                              " request got no reply: the connection is closed");
  }
  if (const TLocalErrorResult* local = LocalError(result)) {
    switch (local->Kind()) {
      case TLocalError::timedOut: throw RequestTimeoutError(ErrorMessage(*result));
      case TLocalError::connectionLost: throw ConnectionLostError(ErrorMessage(*result));
      case TLocalError::readerThread: throw ReaderThreadRequestError(ErrorMessage(*result));
      case TLocalError::other: throw XmlBlasterException(ErrorMessage(*result));
    }
  }
  // An exception reply is a failure whatever its unit count, even when that count,
  // its error number, is 0.
  const std::string flags = result->GetFlags();
  if (flags.size() > 2 && flags[2] == 'E') {
    std::string message = ErrorMessage(*result);
    if (result->GetErrorText().empty()) message += "The server refused the " + method + " request without a reason";
    // An exception unit carries the server's error code as its QoS text.
    const int units = result->GetCount();
    std::string serverCode = units > 0 ? result->GetMsgUnit(units - 1)->GetQos() : std::string();
    if (method == "connect") throw LoginRefusedError(message, std::move(serverCode));
    throw ServerError(message, std::move(serverCode));
  }
  if (result->HasError()) throw XmlBlasterException(ErrorMessage(*result));
  return result;
}

// A unit's QoS text: a parsed unit lends its own, any other is copied into scratch.
inline std::string_view QosText(const IMsgUnit& unit, std::string& scratch) {
  if (const auto* parsed = dynamic_cast<const TMsgUnit*>(&unit)) return parsed->QosRef();
  scratch = unit.GetQos();
  return scratch;
}

// The units of a reply as a list of its own.
inline IMsgUnitListPtr UnitsOf(const IRpcResult& result) {
  auto list = std::make_shared<TMsgUnitList>();
  for (int i = 0; i < result.GetCount(); ++i) list->Add(result.Get(i));
  return list;
}

}  // namespace ondrelxb::socket_detail
