#include "Json.h"

#include <charconv>
#include <cstdint>

#include "Format.h"

namespace ondrelxb::xbclient {

std::optional<std::string> IsoTimestampFromNanos(std::string_view nanos) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(nanos.data(), nanos.data() + nanos.size(), value);
  if (ec != std::errc() || end != nanos.data() + nanos.size()) return std::nullopt;
  return messagejson::IsoTimestamp(value);
}

// The server's own stamp as its QoS gives it, empty when it gives none.
Json MessageJson(const xb::Message& m) {
  const QosValues qos = ReadQosValues(m.qos_xml);
  return messagejson::MessageJson(m, qos.rcvNanos.empty() ? std::string() : TimestampText(qos.rcvNanos));
}

Json NumberOrText(const std::string& value) {
  if (const auto number = DecimalValue(value)) return *number;
  return value;
}

}  // namespace ondrelxb::xbclient
