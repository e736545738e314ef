/*
 * Reads a topic key from XML, tests a topic oid against a query, and escapes text for XML.
 * ParseKey() only sorts a key into exact or query form; XPathMatches() interprets a query by
 * searching it for a few substrings, not by evaluating XPath. A form it does not recognise matches
 * nothing.
 */
#include "Xml.h"

#include <pugixml.hpp>

namespace ondrelxb::xbsim {

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::optional<KeyQuery> ParseKey(std::string_view text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default)) return std::nullopt;
  const pugi::xml_node key = doc.document_element();
  if (std::string_view(key.name()) != "key") return std::nullopt;
  KeyQuery result;
  result.oid = key.attribute("oid").as_string();
  result.xpath = std::string_view(key.attribute("queryType").as_string()) == "XPATH";
  if (result.xpath) result.query = key.text().as_string();
  return result;
}

namespace {

// The cast keeps UTF-8 bytes above 0x7F from comparing as negative, and so being trimmed, where
// char is signed.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// The quoted literal that starts at the first quote at or after pos.
std::optional<std::string_view> QuotedAfter(std::string_view s, std::size_t pos) {
  const auto open = s.find_first_of("'\"", pos);
  if (open == std::string_view::npos) return std::nullopt;
  // Only the same quote character closes the literal, so "it's" in double quotes yields it's.
  const auto close = s.find(s[open], open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return s.substr(open + 1, close - open - 1);
}

}  // namespace

bool XPathMatches(std::string_view query, std::string_view oid) {
  query = Trim(query);
  if (query == "//key" || query == "/key") return true;
  // Tested before the plain @oid form, whose search would also hit this text.
  if (const auto sw = query.find("starts-with(@oid"); sw != std::string_view::npos) {
    const auto prefix = QuotedAfter(query, sw);
    // With prefix 'AB', oid "ABC" is cut to "AB" and matches; oid "A" stays "A" and does not. An
    // empty prefix matches every oid.
    return prefix && oid.substr(0, prefix->size()) == *prefix;
  }
  if (const auto at = query.find("@oid"); at != std::string_view::npos) {
    const auto eq = query.find('=', at);
    if (eq == std::string_view::npos) return false;
    const auto literal = QuotedAfter(query, eq);
    return literal && *literal == oid;
  }
  return false;
}

}  // namespace ondrelxb::xbsim
