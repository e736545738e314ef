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
    std::string name, value;
    bool inValue = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      std::string& into = inValue ? value : name;
      const char c = line[i];
      const char next = i + 1 < line.size() ? line[i + 1] : '\0';
      if (c == '\\' && (next == '\\' || next == 'n' || (next == '=' && !inValue))) {
        into += next == 'n' ? '\n' : next;
        ++i;
      } else if (c == '=' && !inValue) {
        inValue = true;
      } else {
        into += c;
      }
    }
    name = Trim(name);
    if (name.empty()) continue;
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

std::string PropertiesText(const std::vector<std::pair<std::string, std::string>>& properties) {
  const auto escaped = [](const std::string& s, bool name) {
    std::string out;
    for (char c : s) {
      if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c == '=' && name) out += "\\=";
      else out += c;
    }
    return out;
  };
  std::string out;
  for (const auto& [name, value] : properties) out += escaped(name, true) + "=" + escaped(value, false) + "\n";
  return out;
}

}  // namespace ondrelxb::explorer
