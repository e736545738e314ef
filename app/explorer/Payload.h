#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrelxb::explorer {

enum class Viewer { text, json, xml, hex };

const char* ViewerName(Viewer viewer);

// The content type decides when it names JSON, XML or binary data; otherwise (the
// "text/plain" every publish carries by default included) the content does: a JSON
// or XML document, text, or else bytes.
Viewer ChooseViewer(std::string_view contentType, std::string_view content);

// What a viewer shows of a content, at most `limit` characters of it.
struct Rendered {
  std::string text;
  bool truncated = false;  // more is there: ask again with a larger limit
  bool fellBack = false;   // the content did not parse as the viewer wants: shown as text
};

inline constexpr std::size_t kRenderLimit = 256 * 1024;

// Past this size a content is not parsed (pretty viewers, field diff, plot fields):
// shown as text instead, so one huge message cannot hold up the window.
inline constexpr std::size_t kParseLimit = 4u << 20;

// Whether a JSON text is small and shallow enough to parse and walk: the walks recurse,
// and a deeply nested document would overflow the stack.
bool JsonWalkable(std::string_view text);

Rendered Render(Viewer viewer, std::string_view content, std::size_t limit = kRenderLimit);

}  // namespace ondrelxb::explorer
