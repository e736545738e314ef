/*
 * Applies at most one fault to an encoded reply: dropping it wins over garbage, then an oversized
 * length, then a cut in half, the only one that also ends the connection.
 */
#include "Faults.h"

#include "Frame.h"

namespace ondrelxb::xbsim {

std::optional<Faulted> FaultFilter::Filter(std::string_view method, std::string bytes) const {
  Faulted out{std::move(bytes), false};
  if (!Applies(method)) return out;
  if (o_.dropReplies) return std::nullopt;
  if (o_.garbage) {
    out.bytes = std::string("garbage!!!\x01\x02\xfe\xff no frame here\r\n", 30);
  } else if (o_.hugeLength) {
    out.bytes = "9999999999" + out.bytes.substr(kLengthFieldSize);
  } else if (o_.closeMidFrame) {
    out.bytes.resize(out.bytes.size() / 2);
    out.closeAfter = true;
  }
  return out;
}

}  // namespace ondrelxb::xbsim
