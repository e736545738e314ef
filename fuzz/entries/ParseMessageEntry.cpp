/*
 * Parses the input as one frame body, without a length field, and checks the result against the
 * raw bytes and against its own units. A result that has units is then rebuilt through
 * TRpcFunction and BuildFrame and parsed again, and both results must agree. A ConversionError
 * from the first parse ends the run quietly; from the second it escapes as a finding.
 */
#include <memory>
#include <string>
#include <vector>

#include "FuzzEntries.h"
#include "platform/Errors.h"
#include "protocol/xbRpc.h"
#include "protocol/xbSocket.h"

namespace ondrelxb::fuzz {

namespace {

struct Unit {
  std::string qos, key, content;
  bool operator==(const Unit&) const = default;
};

std::vector<Unit> Units(const IRpcResult& result) {
  std::vector<Unit> units;
  for (int i = 0; i < result.GetCount(); ++i) {
    const IMsgUnitPtr unit = result.GetMsgUnit(i);
    units.push_back({unit->GetQos(), unit->GetKey(), unit->GetContent()});
  }
  return units;
}

}  // namespace

void ParseMessageEntry(std::string_view data) {
  IRpcResultPtr parsed;
  try {
    parsed = TxbProtocolHandlerIndy::ParseMessage(data);
  } catch (const ConversionError&) {
    return;  // a content length that is not a number
  }
  Require(parsed != nullptr, "no result");
  Require(parsed->GetFlags() == data.substr(0, 6), "flags are not the first six bytes");
  const std::vector<Unit> units = Units(*parsed);
  std::size_t unitBytes = 0;
  for (const Unit& u : units) unitBytes += u.qos.size() + u.key.size() + u.content.size();
  Require(unitBytes <= data.size(), "units hold more bytes than the frame");

  const bool isError = data.size() > 2 && data[2] == 'E';
  // An 'E' frame with two units must report error number 2 and the second unit's key as its text;
  // other types report 0 and an empty text.
  Require(parsed->GetErrorCode() == (isError ? static_cast<int>(units.size()) : 0), "wrong error number");
  Require(parsed->GetErrorText() == (isError && !units.empty() ? units.back().key : std::string()),
          "wrong error text");
  try {
    parsed->GetMsgUnit(static_cast<int>(units.size()));
    // Finding is a std::logic_error but no std::out_of_range, so the handler below lets it
    // through.
    throw Finding("reading past the last unit succeeded");
  } catch (const std::out_of_range&) {
  }

  // What was read must survive being written again (the writer always sends a unit).
  if (units.empty()) return;
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName(parsed->GetMethodName());
  for (const Unit& u : units) call->GetMsgUnits()->Add(std::make_shared<TMsgUnit>(u.key, u.content, u.qos));
  const char type = data.size() > 2 ? data[2] : 'I';
  const std::string frame = BuildFrame(*call, parsed->GetRequestId(), type);
  // The ten-byte length counts itself as well as the body. std::stoull skips leading blanks, so a
  // blank-padded number passes too.
  Require(frame.size() >= 10 && std::stoull(frame.substr(0, 10)) == frame.size(), "bad length field");
  const IRpcResultPtr again = TxbProtocolHandlerIndy::ParseMessage(std::string_view(frame).substr(10));
  Require(again->GetRequestId() == parsed->GetRequestId(), "request id changed in a round trip");
  Require(again->GetMethodName() == parsed->GetMethodName(), "method changed in a round trip");
  Require(Units(*again) == units, "units changed in a round trip");
  Require(again->GetErrorCode() == parsed->GetErrorCode(), "error number changed in a round trip");
}

}  // namespace ondrelxb::fuzz
