#include "messagejson/MessageJson.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/Utf8.h"

namespace ondrelxb::messagejson {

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

// The block decoder takes padding inside, spaces and stray bits.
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

std::string_view TrimLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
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

std::optional<std::string> IsoTimestamp(std::int64_t nanos) {
  if (nanos < 0) return std::nullopt;
  const auto seconds = static_cast<std::time_t>(nanos / 1000000000);
  std::tm tm{};
  if (gmtime_r(&seconds, &tm) == nullptr) return std::nullopt;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(nanos % 1000000000));
  return text;
}

std::optional<std::chrono::system_clock::time_point> FromIsoTimestamp(std::string_view view) {
  const std::string text(view);
  std::tm tm{};
  long nanos = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &used) != 6) {
    return std::nullopt;
  }
  std::string_view rest(text.c_str() + used);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    std::string frac(rest.substr(0, std::min<std::size_t>(digits, 9)));
    frac.resize(9, '0');
    std::from_chars(frac.data(), frac.data() + frac.size(), nanos);
    rest.remove_prefix(digits);
  }
  if (rest != "Z") return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t seconds = timegm(&tm);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

Json MessageJson(const xb::Message& m, const std::string& rcvTimestamp) {
  Json out;
  PutBytes(out, "oid", m.topic);
  PutBytes(out, "key", TrimLineEnd(m.key_xml));
  PutBytes(out, "content", m.content);
  PutBytes(out, "qos", TrimLineEnd(m.qos_xml));
  PutBytes(out, "sender", m.sender);
  out["rcvTimestamp"] = rcvTimestamp;
  PutBytes(out, "state", m.state);
  out["initial"] = m.initial;
  PutBytes(out, "contentMime", m.content_type);
  out["priority"] = m.priority;
  out["persistent"] = m.persistent;
  out["properties"] = Json::object();
  Json coded = Json::object();
  for (const auto& [name, value] : m.properties) {
    if (IsValidUtf8(name) && IsValidUtf8(value)) {
      out["properties"][name] = value;
    } else {
      coded[Base64(name)] = Base64(value);
    }
  }
  if (!coded.empty()) out["properties_base64"] = std::move(coded);
  if (!m.subscription_id.empty()) PutBytes(out, "subscriptionId", m.subscription_id);
  return out;
}

namespace {

// Either form of a text field, which must be a text when it is there.
std::string TakeText(const Json& j, const std::string& name, const std::string& absent) {
  if (const auto f = j.find(name); f != j.end() && !f->is_string()) throw std::runtime_error("a field of the wrong type");
  return TakeBytes(j, name).value_or(absent);
}

}  // namespace

xb::Message MessageFromJson(const Json& j) {
  if (const auto oid = j.find("oid"); oid != j.end() && !oid->is_string()) throw std::runtime_error("no oid or content");
  const auto oid = TakeBytes(j, "oid");
  const auto content = TakeBytes(j, "content");
  if (!oid || !content) throw std::runtime_error("no oid or content");
  xb::Message m;
  m.topic = *oid;
  m.content = *content;
  m.key_xml = TakeBytes(j, "key").value_or("");
  m.qos_xml = TakeBytes(j, "qos").value_or("");
  m.sender = TakeText(j, "sender", "");
  m.state = TakeText(j, "state", "OK");
  m.content_type = TakeText(j, "contentMime", "");
  m.subscription_id = TakeText(j, "subscriptionId", "");
  try {
    m.initial = j.value("initial", false);
    m.priority = j.value("priority", 5);
    m.persistent = j.value("persistent", false);
    if (const auto t = FromIsoTimestamp(j.value("rcvTimestamp", ""))) m.received = *t;
    if (const auto p = j.find("properties"); p != j.end() && p->is_object()) {
      for (const auto& [name, value] : p->items()) m.properties[name] = value.is_string() ? value.get<std::string>() : value.dump();
    }
  } catch (const Json::exception&) {
    throw std::runtime_error("a field of the wrong type");
  }
  if (const auto p = j.find("properties_base64"); p != j.end() && p->is_object()) {
    for (const auto& [name, value] : p->items()) {
      const auto bytesName = FromBase64(name);
      const auto bytesValue = value.is_string() ? FromBase64(value.get_ref<const std::string&>()) : std::nullopt;
      if (!bytesName || !bytesValue) throw std::runtime_error("\"properties_base64\" is not base64");
      m.properties[*bytesName] = *bytesValue;
    }
  }
  return m;
}

}  // namespace ondrelxb::messagejson
