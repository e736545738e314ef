#include "Format.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "Json.h"

namespace ondrelxb::xbclient {
namespace {

std::string Pad(std::string text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  return right ? std::string(width - text.size(), ' ') + text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string_view TrimLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

QosValues ReadQosValues(std::string_view xml) {
  QosValues values;
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return values;
  const pugi::xml_node root = doc.document_element();
  const pugi::xml_node key = std::string_view(root.name()) == "key" ? root : root.child("key");
  values.oid = key.attribute("oid").value();
  values.state = root.child("state").attribute("id").value();
  values.stateInfo = root.child("state").attribute("info").value();
  values.rcvNanos = root.child("rcvTimestamp").attribute("nanos").value();
  values.sender = root.child("sender").text().get();
  return values;
}

std::string TimestampText(const std::string& nanos) { return IsoTimestampFromNanos(nanos).value_or(nanos); }

std::string EscapeLine(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char cell[5];
          std::snprintf(cell, sizeof cell, "\\x%02x", byte);
          out += cell;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string HexString(std::string_view data) {
  std::string out;
  char cell[4];
  for (const char c : data) {
    std::snprintf(cell, sizeof cell, "%02x", static_cast<unsigned char>(c));
    out += cell;
  }
  return out;
}

std::optional<long long> DecimalValue(std::string_view text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      line += Pad(row[i], i + 1 == row.size() && i == 0 ? 0 : widths[i], i > 0);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace ondrelxb::xbclient
