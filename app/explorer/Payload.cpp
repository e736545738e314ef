#include "explorer/Payload.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <sstream>

#include "admin/HexDump.h"
#include "platform/Utf8.h"

namespace ondrelxb::explorer {
namespace {

bool Has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string_view Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// `content` may be a cut-off start: a sequence split at its end still counts as text.
bool LooksBinary(std::string_view content, bool cut) {
  bool valid = IsValidUtf8(content);
  for (std::size_t drop = 1; !valid && cut && drop <= 3 && drop < content.size(); ++drop) {
    valid = IsValidUtf8(content.substr(0, content.size() - drop));
  }
  if (!valid) return true;
  return std::any_of(content.begin(), content.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && c != '\t' && c != '\n' && c != '\r';
  });
}

bool ParsesAsXml(std::string_view content) {
  pugi::xml_document doc;
  return doc.load_buffer(content.data(), content.size());
}

// Cuts at `limit` without splitting a UTF-8 sequence.
Rendered Cut(std::string text, std::size_t limit) {
  Rendered out;
  if (text.size() > limit) {
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    out.truncated = true;
  }
  out.text = std::move(text);
  return out;
}

std::string AsText(std::string_view content) { return ToUtf8(content); }

}  // namespace

bool JsonWalkable(std::string_view text) {
  constexpr int kMaxDepth = 256;
  if (text.size() > kParseLimit) return false;
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

const char* ViewerName(Viewer viewer) {
  switch (viewer) {
    case Viewer::json: return "JSON";
    case Viewer::xml: return "XML";
    case Viewer::hex: return "Hex";
    case Viewer::text: break;
  }
  return "Text";
}

Viewer ChooseViewer(std::string_view contentType, std::string_view content) {
  std::string type(contentType);
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (Has(type, "json")) return Viewer::json;
  if (Has(type, "xml")) return Viewer::xml;
  if (Has(type, "octet-stream") || type.rfind("image/", 0) == 0 || type.rfind("audio/", 0) == 0 ||
      type.rfind("video/", 0) == 0) {
    return Viewer::hex;
  }
  // A look at the start is enough to tell, and keeps a huge content from costing a parse.
  if (LooksBinary(content.substr(0, kParseLimit), content.size() > kParseLimit)) return Viewer::hex;
  const std::string_view body = Trimmed(content);
  if (body.size() > kParseLimit) return Viewer::text;
  if (!body.empty() && (body.front() == '{' || body.front() == '[') && JsonWalkable(body) &&
      nlohmann::json::accept(body)) {
    return Viewer::json;
  }
  if (!body.empty() && body.front() == '<' && ParsesAsXml(body)) return Viewer::xml;
  return Viewer::text;
}

Rendered Render(Viewer viewer, std::string_view content, std::size_t limit) {
  switch (viewer) {
    case Viewer::json: {
      if (!JsonWalkable(content)) break;
      const auto doc = nlohmann::json::parse(content, nullptr, false);
      if (doc.is_discarded()) break;
      return Cut(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), limit);
    }
    case Viewer::xml: {
      if (content.size() > kParseLimit) break;
      pugi::xml_document doc;
      if (!doc.load_buffer(content.data(), content.size())) break;
      std::ostringstream out;
      doc.save(out, "  ", pugi::format_default | pugi::format_no_declaration);
      return Cut(out.str(), limit);
    }
    case Viewer::hex: {
      // A row of 16 bytes takes 76 characters: dump only what fits.
      const std::size_t bytes = std::max<std::size_t>(16, limit / 76 * 16);
      Rendered out = Cut(HexDump(content.substr(0, std::min(bytes, content.size()))), std::string::npos);
      out.truncated = content.size() > bytes;
      return out;
    }
    case Viewer::text:
      return Cut(AsText(content), limit);
  }
  Rendered out = Cut(AsText(content), limit);
  out.fellBack = true;
  return out;
}

}  // namespace ondrelxb::explorer
