#include "Json.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "Format.h"
#include "platform/Utf8.h"

namespace ondrelxb::xbclient {

std::string JsonLine(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

void PutBytes(Json& object, const std::string& name, std::string_view bytes) {
  if (IsValidUtf8(bytes)) {
    object[name] = std::string(bytes);
  } else {
    object[name + "_base64"] = Base64(bytes);
  }
}

std::optional<std::string> TakeBytes(const Json& object, const std::string& name) {
  if (const auto text = object.find(name); text != object.end() && text->is_string()) return text->get<std::string>();
  if (const auto coded = object.find(name + "_base64"); coded != object.end() && coded->is_string()) {
    if (auto bytes = FromBase64(coded->get_ref<const std::string&>())) return bytes;
    throw std::runtime_error("\"" + name + "_base64\" is not base64");
  }
  return std::nullopt;
}

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The block decoder takes padding inside, spaces and stray bits: only the one text
// Base64() makes for some bytes passes.
bool CanonicalBase64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  for (std::size_t i = 0; i + pad < text.size(); ++i) {
    if (Base64Digit(text[i]) < 0) return false;
  }
  if (pad == 0) return true;
  const int last = Base64Digit(text[text.size() - pad - 1]);
  return (last & (pad == 2 ? 0x0f : 0x03)) == 0;
}

}  // namespace

std::optional<std::string> FromBase64(std::string_view text) {
  if (!CanonicalBase64(text)) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The block decoder counts the padding as bytes.
  std::size_t size = static_cast<std::size_t>(n);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
  out.resize(size);
  return out;
}

std::optional<std::string> IsoTimestampFromNanos(std::string_view nanos) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(nanos.data(), nanos.data() + nanos.size(), value);
  if (ec != std::errc() || end != nanos.data() + nanos.size() || value < 0) return std::nullopt;
  const auto seconds = static_cast<std::time_t>(value / 1000000000);
  const auto fraction = static_cast<long>(value % 1000000000);
  std::tm tm{};
  if (gmtime_r(&seconds, &tm) == nullptr) return std::nullopt;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
  return text;
}

Json MessageJson(const xb::Message& m) {
  const QosValues qos = ReadQosValues(m.qos_xml);
  Json out;
  out["oid"] = m.topic;
  PutBytes(out, "key", TrimLineEnd(m.key_xml));
  PutBytes(out, "content", m.content);
  PutBytes(out, "qos", TrimLineEnd(m.qos_xml));
  out["sender"] = m.sender;
  out["rcvTimestamp"] = qos.rcvNanos.empty() ? std::string() : TimestampText(qos.rcvNanos);
  out["state"] = m.state;
  out["initial"] = m.initial;
  out["contentMime"] = m.content_type;
  out["priority"] = m.priority;
  out["persistent"] = m.persistent;
  out["properties"] = Json::object();
  for (const auto& [name, value] : m.properties) out["properties"][name] = value;
  if (!m.subscription_id.empty()) out["subscriptionId"] = m.subscription_id;
  return out;
}

Json NumberOrText(const std::string& value) {
  if (const auto number = DecimalValue(value)) return *number;
  return value;
}

}  // namespace ondrelxb::xbclient
