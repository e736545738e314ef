#include "explorer/Series.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "explorer/Payload.h"

namespace ondrelxb::explorer {
namespace {

using Json = nlohmann::json;

std::optional<double> Number(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string Pointer(std::string_view field) {
  if (field.empty() || field.front() == '/') return std::string(field);
  std::string out = "/";
  for (char c : field) out += c == '.' ? '/' : c;
  return out;
}

void Collect(const Json& v, const std::string& path, std::vector<std::string>& out) {
  if (v.is_number()) out.push_back(path);
  else if (v.is_object()) for (const auto& [k, child] : v.items()) Collect(child, path + "/" + k, out);
  else if (v.is_array()) for (std::size_t i = 0; i < v.size(); ++i) Collect(v[i], path + "/" + std::to_string(i), out);
}

}  // namespace

std::optional<double> NumericValue(std::string_view content, std::string_view field) {
  if (field.empty()) return Number(content);
  if (!JsonWalkable(content)) return std::nullopt;
  const Json doc = Json::parse(content, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  Json::json_pointer pointer;
  try {
    pointer = Json::json_pointer(Pointer(field));
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!doc.contains(pointer)) return std::nullopt;
  const Json& v = doc.at(pointer);
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) return Number(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::vector<std::string> NumericFields(std::string_view content) {
  std::vector<std::string> out;
  if (!JsonWalkable(content)) return out;
  const Json doc = Json::parse(content, nullptr, false);
  if (!doc.is_discarded() && !doc.is_number()) Collect(doc, "", out);
  return out;
}

std::vector<Point> PlotSeries(const std::deque<Entry>& history, std::string_view field) {
  std::vector<Point> out;
  for (const Entry& e : history) {
    if (e.message.erased()) continue;
    if (const auto value = NumericValue(e.message.content, field)) {
      const auto ms = std::chrono::duration<double, std::milli>(e.message.received.time_since_epoch()).count();
      out.push_back({ms, *value});
    }
  }
  return out;
}

}  // namespace ondrelxb::explorer
