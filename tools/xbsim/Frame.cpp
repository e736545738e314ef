/*
 * Translates between Frame values and their wire form: a length field, six flag bytes,
 * NUL-terminated header fields, then the message units. EncodeFrame writes the whole frame, while
 * a reader first passes the ten length bytes to ParseLengthField and then the remaining bytes to
 * DecodeBody.
 */
#include "Frame.h"

#include <charconv>

namespace ondrelxb::xbsim {

namespace {

// The text itself must hold no NUL, or the reader would split it into two fields.
void AppendField(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\0');
}

// Takes the bytes up to the next NUL and moves past it; false without a NUL.
bool TakeField(std::string_view& rest, std::string_view& field) {
  const auto nul = rest.find('\0');
  if (nul == std::string_view::npos) return false;
  field = rest.substr(0, nul);
  rest.remove_prefix(nul + 1);
  return true;
}

}  // namespace

std::string EncodeFrame(const Frame& frame, bool padBlanks) {
  std::string body;
  body.push_back('\0');
  body.push_back('\0');
  body.push_back(frame.type);
  body.push_back('\0');
  body.push_back('\0');
  body.push_back('1');
  AppendField(body, frame.requestId);
  AppendField(body, frame.method);
  AppendField(body, frame.sessionId);
  body.push_back('\0');
  for (const auto& unit : frame.units) {
    AppendField(body, unit.qos);
    AppendField(body, unit.key);
    // Content goes by its byte count instead of a terminator, so it may contain NULs.
    AppendField(body, std::to_string(unit.content.size()));
    body.append(unit.content);
  }
  // The length counts its own ten bytes: a frame with empty fields and no units has a 10-byte body
  // and gets "0000000020".
  std::string length = std::to_string(body.size() + kLengthFieldSize);
  if (length.size() > kLengthFieldSize) throw FrameError("frame too large to encode");
  std::string out(kLengthFieldSize - length.size(), padBlanks ? ' ' : '0');
  out += length;
  out += body;
  return out;
}

std::optional<std::size_t> ParseLengthField(std::string_view field) {
  if (field.size() != kLengthFieldSize) return std::nullopt;
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  // Ten blanks hold no number. Blanks may only lead: "       196" gives 196, but "196       " is
  // refused at the first blank after the digits.
  if (i == field.size()) return std::nullopt;
  std::size_t value = 0;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

Frame DecodeBody(std::string_view body) {
  if (body.size() < kFlagsSize) throw FrameError("frame shorter than its header flags");
  Frame frame;
  frame.type = body[2];
  std::string_view rest = body.substr(kFlagsSize);
  std::string_view requestId, method, sessionId, empty;
  if (!TakeField(rest, requestId) || !TakeField(rest, method) || !TakeField(rest, sessionId) ||
      !TakeField(rest, empty)) {
    throw FrameError("frame header is truncated");
  }
  frame.requestId = requestId;
  frame.method = method;
  frame.sessionId = sessionId;
  while (!rest.empty()) {
    std::string_view qos, key, length;
    if (!TakeField(rest, qos) || !TakeField(rest, key) || !TakeField(rest, length)) {
      throw FrameError("message unit is truncated");
    }
    std::size_t size = 0;
    const auto* end = length.data() + length.size();
    const auto [ptr, ec] = std::from_chars(length.data(), end, size);
    // The whole field must be digits: "12x" stops before the end, and a number too big for size_t
    // sets ec.
    if (length.empty() || ec != std::errc() || ptr != end) {
      throw FrameError("content length is not a number: '" + std::string(length) + "'");
    }
    // This check has to come before substr, which would silently shorten the content.
    if (size > rest.size()) throw FrameError("content is shorter than its length");
    frame.units.push_back({std::string(qos), std::string(key), std::string(rest.substr(0, size))});
    rest.remove_prefix(size);
  }
  return frame;
}

}  // namespace ondrelxb::xbsim
