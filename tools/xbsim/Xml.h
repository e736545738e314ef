#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondrelxb::xbsim {

// Escapes the five XML specials, for attribute values and text alike.
std::string XmlEscape(std::string_view text);

// A request key: an exact oid or an XPath-like query.
struct KeyQuery {
  bool xpath = false;
  std::string oid;
  std::string query;
};

// Empty optional when the text is not a well-formed key.
std::optional<KeyQuery> ParseKey(std::string_view text);

// True when the XPath-like query selects the topic oid. Understood forms:
// "//key" (every topic), "//key[@oid='X']" and "//key[starts-with(@oid,'X')]".
bool XPathMatches(std::string_view query, std::string_view oid);

}  // namespace ondrelxb::xbsim
