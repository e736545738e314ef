#include "explorer/Ndjson.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>

#include "platform/Utf8.h"

namespace ondrelxb::explorer {
namespace {

using Json = nlohmann::ordered_json;

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Strict: the decoder takes padding anywhere and a lone character before "===".
bool IsBase64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t pad = 0;
  while (pad < text.size() && pad < 3 && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) return false;
  return std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(pad), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

std::optional<std::string> FromBase64(std::string_view text) {
  if (!IsBase64(text)) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);  // the padding counted as bytes
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
  out.resize(size);
  return out;
}

void PutBytes(Json& object, const std::string& name, std::string_view bytes) {
  if (IsValidUtf8(bytes)) object[name] = std::string(bytes);
  else object[name + "_base64"] = Base64(bytes);
}

std::optional<std::string> TakeBytes(const Json& object, const std::string& name) {
  if (const auto t = object.find(name); t != object.end() && t->is_string()) return t->get<std::string>();
  if (const auto c = object.find(name + "_base64"); c != object.end() && c->is_string()) {
    return FromBase64(c->get_ref<const std::string&>());
  }
  return std::nullopt;
}

std::string_view TrimLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string IsoTime(std::chrono::system_clock::time_point t) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (nanos <= 0) return {};
  const auto seconds = static_cast<std::time_t>(nanos / 1000000000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(nanos % 1000000000));
  return text;
}

std::optional<std::chrono::system_clock::time_point> FromIsoTime(const std::string& text) {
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

}  // namespace

std::string NdjsonLine(const xb::Message& m) {
  Json out;
  out["oid"] = m.topic;
  PutBytes(out, "key", TrimLineEnd(m.key_xml));
  PutBytes(out, "content", m.content);
  PutBytes(out, "qos", TrimLineEnd(m.qos_xml));
  out["sender"] = m.sender;
  out["rcvTimestamp"] = IsoTime(m.received);
  out["state"] = m.state;
  out["initial"] = m.initial;
  out["contentMime"] = m.content_type;
  out["priority"] = m.priority;
  out["persistent"] = m.persistent;
  out["properties"] = Json::object();
  for (const auto& [name, value] : m.properties) out["properties"][name] = value;
  if (!m.subscription_id.empty()) out["subscriptionId"] = m.subscription_id;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// The message of one line, or why there is none.
std::optional<xb::Message> ReadLine(std::string_view line, std::string& why) {
  const Json j = Json::parse(line, nullptr, false);
  if (!j.is_object()) {
    why = "not a JSON object";
    return std::nullopt;
  }
  const auto oid = j.find("oid");
  const auto content = TakeBytes(j, "content");
  if (oid == j.end() || !oid->is_string() || !content) {
    why = "no oid or content";
    return std::nullopt;
  }
  xb::Message m;
  try {
    m.topic = oid->get<std::string>();
    m.content = *content;
    m.key_xml = TakeBytes(j, "key").value_or("");
    m.qos_xml = TakeBytes(j, "qos").value_or("");
    m.sender = j.value("sender", "");
    m.state = j.value("state", "OK");
    m.initial = j.value("initial", false);
    m.content_type = j.value("contentMime", "");
    m.priority = j.value("priority", 5);
    m.persistent = j.value("persistent", false);
    m.subscription_id = j.value("subscriptionId", "");
    if (const auto t = FromIsoTime(j.value("rcvTimestamp", ""))) m.received = *t;
    if (const auto p = j.find("properties"); p != j.end() && p->is_object()) {
      for (const auto& [name, value] : p->items()) m.properties[name] = value.is_string() ? value.get<std::string>() : value.dump();
    }
  } catch (const Json::exception&) {
    why = "a field of the wrong type";
    return std::nullopt;
  }
  return m;
}

}  // namespace

std::vector<std::string> LoadNdjson(std::istream& in, const std::function<void(xb::Message)>& each, std::size_t maxLine) {
  std::vector<std::string> errors;
  std::string line;
  bool tooLong = false;
  int number = 1;
  const auto finish = [&] {
    std::string why;
    if (tooLong) {
      why = "longer than " + std::to_string(maxLine) + " bytes";
    } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
      if (auto m = ReadLine(line, why)) each(std::move(*m));
    }
    if (!why.empty()) errors.push_back("line " + std::to_string(number) + ": " + why);
    line.clear();
    tooLong = false;
    ++number;
  };
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    std::string_view rest(block.data(), static_cast<std::size_t>(in.gcount()));
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view part = rest.substr(0, end);
      if (!tooLong && line.size() + part.size() > maxLine) {
        tooLong = true;
        line.clear();
        line.shrink_to_fit();
      }
      if (!tooLong) line += part;
      if (end == std::string_view::npos) break;
      finish();
      rest.remove_prefix(end + 1);
    }
  }
  if (!line.empty() || tooLong) finish();
  return errors;
}

Loaded LoadNdjson(std::istream& in) {
  Loaded out;
  out.errors = LoadNdjson(in, [&out](xb::Message m) { out.messages.push_back(std::move(m)); });
  return out;
}

}  // namespace ondrelxb::explorer
