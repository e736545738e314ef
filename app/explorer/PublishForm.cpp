#include "explorer/PublishForm.h"

#include <sstream>

namespace ondrelxb::explorer {
namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

xb::PublishOptions PublishForm::Options() const {
  xb::PublishOptions o;
  o.persistent = persistent;
  o.priority = priority;
  o.life_time = lifeTime;
  o.content_mime = contentType;
  o.destinations = destinations;
  o.properties = properties;
  return o;
}

PublishForm FormOf(const xb::Message& m) {
  PublishForm f;
  f.oid = m.topic;
  f.content = m.content;
  if (!m.content_type.empty()) f.contentType = m.content_type;
  f.priority = m.priority;
  f.persistent = m.persistent;
  f.properties.assign(m.properties.begin(), m.properties.end());
  return f;
}

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> out;
  std::string name;
  for (char c : text + ",") {
    if (c == ',' || c == ' ' || c == '\t' || c == '\n') {
      if (!name.empty()) out.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseProperties(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    std::string name = Trim(line.substr(0, eq));
    if (name.empty()) continue;
    out.emplace_back(std::move(name), eq == std::string::npos ? std::string() : line.substr(eq + 1));
  }
  return out;
}

std::string PropertiesText(const std::vector<std::pair<std::string, std::string>>& properties) {
  std::string out;
  for (const auto& [name, value] : properties) out += name + "=" + value + "\n";
  return out;
}

}  // namespace ondrelxb::explorer
