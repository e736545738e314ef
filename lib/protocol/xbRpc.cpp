#include "protocol/xbRpc.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/Errors.h"

namespace ondrelxb {

// Starts with an empty list, not null, so units can be added through GetMsgUnits at once.
TRpcFunction::TRpcFunction() : msgUnits_(std::make_shared<TMsgUnitList>()) {}

std::int32_t TRpcResult::GetErrorCode() const {
  std::lock_guard<std::mutex> lock(fieldMutex_);
  return errorCode_;
}

// Returns a copy, since a reference would be read after the lock is released. The other string
// getters do the same.
std::string TRpcResult::GetErrorText() const {
  std::lock_guard<std::mutex> lock(fieldMutex_);
  return errorText_;
}

// Sets both fields under one lock, but they are read through separate getters, so a reader racing
// with this call can pair an old code with a new text.
void TRpcResult::SetError(std::int32_t code, std::string text) {
  std::lock_guard<std::mutex> lock(fieldMutex_);
  errorCode_ = code;
  errorText_ = std::move(text);
}

// Locks through GetErrorCode, so it must not be called with fieldMutex_ held: the mutex is not
// recursive.
bool TRpcResult::HasError() const { return GetErrorCode() != 0; }

IMsgUnitPtr TRpcResult::GetMsgUnit(int index) const { return Get(index); }

std::string TRpcResult::GetFlags() const {
  std::lock_guard<std::mutex> lock(fieldMutex_);
  return flags_;
}

void TRpcResult::SetFlags(std::string flags) {
  std::lock_guard<std::mutex> lock(fieldMutex_);
  flags_ = std::move(flags);
}

std::string TRpcResult::GetMethodName() const {
  std::lock_guard<std::mutex> lock(fieldMutex_);
  return methodName_;
}

void TRpcResult::SetMethodName(std::string methodName) {
  std::lock_guard<std::mutex> lock(fieldMutex_);
  methodName_ = std::move(methodName);
}

std::string TRpcResult::GetRequestId() const {
  std::lock_guard<std::mutex> lock(fieldMutex_);
  return requestId_;
}

void TRpcResult::SetRequestId(std::string requestId) {
  std::lock_guard<std::mutex> lock(fieldMutex_);
  requestId_ = std::move(requestId);
}

namespace {

constexpr std::size_t kFlagsSize = 6;
// Digits of the largest content size plus the three NULs of a unit.
constexpr std::size_t kUnitOverhead = std::numeric_limits<std::size_t>::digits10 + 1 + 3;

// QoS "q", key "k" and content "hello" give q NUL k NUL 5 NUL hello. The content has no terminator
// because its length delimits it, so it may contain NULs; a NUL inside the QoS or key would end
// that field early for the reader. digits has room for the largest size_t, so to_chars cannot
// fail.
void AppendMsgUnit(std::string& out, std::string_view qos, std::string_view key, std::string_view content) {
  char digits[std::numeric_limits<std::size_t>::digits10 + 1];
  const auto conv = std::to_chars(digits, digits + sizeof digits, content.size());
  out.append(qos).push_back('\0');
  out.append(key).push_back('\0');
  out.append(digits, conv.ptr).push_back('\0');
  out.append(content);
}

// A unit's texts as views, with copies only for units that cannot lend theirs.
struct UnitView {
  // Keeps the unit alive while content points into it.
  IMsgUnitPtr holder;
  std::string qos;
  std::string key;
  std::string ownContent;
  // Points into the unit or at this object's own ownContent; in the second case moving the
  // UnitView would leave it dangling.
  const std::string* content = nullptr;
};

// Bytes up to the first NUL; the rest continues after it. Without a NUL the field is
// empty and nothing is consumed.
std::string_view ReadField(std::string_view& rest) noexcept {
  const std::size_t nul = rest.find('\0');
  if (nul == std::string_view::npos) return {};
  const std::string_view field = rest.substr(0, nul);
  rest.remove_prefix(nul + 1);
  return field;
}

// Makes a field fit for an error message: at most 32 characters, with control and non-ASCII bytes
// shown as '?'.
std::string Printable(std::string_view text) {
  constexpr std::size_t kMax = 32;
  std::string out;
  for (char c : text.substr(0, kMax)) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  if (text.size() > kMax) out += "...";
  return out;
}

// Optional sign, then decimal digits; magnitudes beyond 64 bits saturate.
std::int64_t ParseContentLength(std::string_view field, int unitIndex) {
  std::string_view digits = field;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  bool valid = !digits.empty();
  std::uint64_t value = 0;
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (char c : digits) {
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    // The first test keeps value * 10 within 64 bits, and min caps the last step. Once value
    // reaches kLimit it stays there, while later characters are still checked for being digits.
    value = value > kLimit / 10 ? kLimit : std::min<std::uint64_t>(kLimit, value * 10 + static_cast<unsigned>(c - '0'));
  }
  if (!valid)
    throw ConversionError("'" + Printable(field) + "' is not a valid content length (unit " +
                          std::to_string(unitIndex) + ")");
  const auto signedValue = static_cast<std::int64_t>(value);
  // The magnitude is at most the int64 maximum, so the negation cannot overflow.
  return negative ? -signedValue : signedValue;
}

struct UnitFields {
  std::string_view qos, key, content;
};

// The unit at the front of rest; rest continues after it.
UnitFields NextUnit(std::string_view& rest, int unitIndex) {
  UnitFields unit;
  unit.qos = ReadField(rest);
  unit.key = ReadField(rest);
  // A missing NUL yields an empty field, which raises here. A unit that is returned has therefore
  // consumed at least two NULs, a digit and a third NUL, which guarantees progress to callers that
  // loop.
  const std::int64_t length = ParseContentLength(ReadField(rest), unitIndex);
  std::size_t take = 0;
  // A zero or negative length takes nothing, and one past the end is cut: "10" with 4 bytes left
  // takes 4.
  if (length > 0) take = std::min<std::uint64_t>(static_cast<std::uint64_t>(length), rest.size());
  unit.content = rest.substr(0, take);
  rest.remove_prefix(take);
  return unit;
}

}  // namespace

namespace {

// The length field (still zeros), the flags and the header fields, with room for the
// units' bytes behind them.
std::string FrameHead(std::string_view methodName, std::string_view sessionId, std::string_view requestId,
                      char messageType, std::size_t unitBytes) {
  std::string frame;
  frame.reserve(kLengthFieldSize + kFlagsSize + requestId.size() + methodName.size() + sessionId.size() + 4 +
                unitBytes);
  frame.append(kLengthFieldSize, '0');
  const char flags[kFlagsSize] = {'\0', '\0', messageType, '\0', '\0', '1'};
  frame.append(flags, kFlagsSize);
  frame.append(requestId).push_back('\0');
  frame.append(methodName).push_back('\0');
  frame.append(sessionId).push_back('\0');
  frame.push_back('\0');
  return frame;
}

// "%10.10d": exactly ten digits, zero-padded.
void SetLengthField(std::string& frame) {
  std::uint64_t total = frame.size();
  if (total > 9999999999ull) throw std::length_error("Frame too long for its length field");
  for (std::size_t i = kLengthFieldSize; i-- > 0; total /= 10) frame[i] = static_cast<char>('0' + total % 10);
}

}  // namespace

std::string FormatMsgUnit(std::string_view qos, std::string_view key, std::string_view content) {
  std::string out;
  out.reserve(qos.size() + key.size() + content.size() + kUnitOverhead);
  AppendMsgUnit(out, qos, key, content);
  return out;
}

std::string BuildFrame(const IRpcFunction& call, std::string_view requestId, char messageType) {
  std::vector<UnitView> units;
  const IMsgUnitListPtr list = call.GetMsgUnits();
  struct ListLock {
    const IMsgUnitList* list;
    explicit ListLock(const IMsgUnitList* l) : list(l) { if (list) list->Lock(); }
    ~ListLock() { if (list) list->Unlock(); }
  } lock(list.get());
  const int count = list ? list->GetCount() : 0;
  if (count > 0) units.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    UnitView& u = units.emplace_back();
    u.holder = list->Get(i);
    if (!u.holder) throw std::invalid_argument("Empty message unit at index " + std::to_string(i));
    u.qos = u.holder->GetQos();
    u.key = u.holder->GetKey();
    if (const auto* own = dynamic_cast<const TMsgUnit*>(u.holder.get())) {
      u.content = &own->ContentRef();
    } else {
      u.ownContent = u.holder->GetContent();
      u.content = &u.ownContent;
    }
  }

  std::string methodName = call.GetMethodName();
  std::string sessionId = call.GetSessionId();
  std::string recordQos, recordKey, recordContent;
  std::string_view qos, key, content;
  const auto* record = dynamic_cast<const TRpcFunction*>(&call);
  if (units.empty()) {
    if (record) {
      qos = record->QosRef();
      key = record->KeyRef();
      content = record->ContentRef();
    } else {
      recordQos = call.GetQos();
      recordKey = call.GetKey();
      recordContent = call.GetContent();
      qos = recordQos;
      key = recordKey;
      content = recordContent;
    }
  }

  if (units.empty()) return BuildFrame(methodName, sessionId, requestId, messageType, qos, key, content);
  std::size_t size = 0;
  for (const UnitView& u : units) size += u.qos.size() + u.key.size() + u.content->size() + kUnitOverhead;
  std::string frame = FrameHead(methodName, sessionId, requestId, messageType, size);
  for (const UnitView& u : units) AppendMsgUnit(frame, u.qos, u.key, *u.content);
  SetLengthField(frame);
  return frame;
}

std::string BuildFrame(std::string_view methodName, std::string_view sessionId, std::string_view requestId,
                       char messageType, std::string_view qos, std::string_view key, std::string_view content) {
  std::string frame = FrameHead(methodName, sessionId, requestId, messageType,
                                qos.size() + key.size() + content.size() + kUnitOverhead);
  AppendMsgUnit(frame, qos, key, content);
  SetLengthField(frame);
  return frame;
}

IRpcResultPtr ParseFrame(std::string_view body) {
  // A body shorter than the flags is taken whole, leaving rest empty, so the header fields are
  // empty and there are no units.
  const std::string_view flags = body.substr(0, kFlagsSize);
  std::string_view rest = body.substr(flags.size());
  const std::string_view requestId = ReadField(rest);
  const std::string_view methodName = ReadField(rest);
  ReadField(rest);  // session id, not kept
  ReadField(rest);  // the empty field

  // Counted before anything is built, so a frame over its budget costs no memory.
  const std::size_t budget = MaxUnitsInFrame(body.size());
  std::size_t count = 0;
  // Walks a copy of rest, so the second pass starts again at the first unit. Bad content lengths
  // also raise here, before the result exists.
  for (std::string_view scan = rest; !scan.empty(); ++count) {
    if (count == budget) {
      throw ConversionError("A frame of " + std::to_string(body.size()) + " bytes holds more than " +
                            std::to_string(budget) + " message units");
    }
    NextUnit(scan, static_cast<int>(count));
  }

  auto result = std::make_shared<TRpcResult>(std::string(flags), std::string(requestId), std::string(methodName));
  result->SetCapacity(static_cast<int>(count));
  std::string_view lastKey;
  for (std::size_t i = 0; i < count; ++i) {
    const UnitFields unit = NextUnit(rest, static_cast<int>(i));
    result->Add(std::make_shared<TMsgUnit>(std::string(unit.key), std::string(unit.content), std::string(unit.qos)));
    // A view into body, which outlives the loop, so only the last key is ever copied for the error
    // text.
    lastKey = unit.key;
  }
  // In an 'E' frame the unit count serves as the error code and the last unit's key as the error
  // text.
  if (flags.size() > 2 && flags[2] == 'E') result->SetError(static_cast<std::int32_t>(count), std::string(lastKey));
  return result;
}

}  // namespace ondrelxb
