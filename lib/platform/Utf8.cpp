/*
 * Decides whether 8-bit text is strict UTF-8 and, when it is not, re-encodes it as Latin-1. AsUtf8
 * makes that choice and returns a view of either the input or the scratch buffer; ToUtf8 turns
 * that view into an owned string. The choice is made for the whole text, so a single bad byte
 * makes valid sequences elsewhere in it be read as Latin-1 too.
 */
#include "platform/Utf8.h"

#include <cstddef>
#include <utility>

namespace ondrelxb {

bool IsValidUtf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::ptrdiff_t tail;
    if (c >= 0xC2 && c <= 0xDF) {
      tail = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      tail = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      tail = 3;
    } else {
      return false;  // a continuation byte, C0/C1 (always overlong) or past U+10FFFF
    }
    // tail leaves out the lead byte, so tail + 1 bytes must remain. For E2 82 at the end, end - p
    // and tail are both 2, and the text is rejected before p[2] is read.
    if (end - p <= tail) return false;
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    const unsigned char c1 = p[1];
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 > 0x8F)) {
      return false;
    }
    for (std::ptrdiff_t i = 1; i <= tail; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += tail + 1;
  }
  return true;
}

void AppendLatin1AsUtf8(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      // 0xE9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
}

// The view lives only as long as text or scratch, whichever it points into. text must not point
// into scratch, which is cleared before text is read.
std::string_view AsUtf8(std::string_view text, std::string& scratch) {
  if (IsValidUtf8(text)) return text;
  scratch.clear();
  scratch.reserve(text.size() * 2);
  AppendLatin1AsUtf8(scratch, text);
  return scratch;
}

std::string ToUtf8(std::string_view text) {
  std::string scratch;
  const std::string_view utf8 = AsUtf8(text, scratch);
  // Equal pointers mean the text was converted, so scratch can be moved out instead of copied.
  return utf8.data() == scratch.data() ? std::move(scratch) : std::string(utf8);
}

}  // namespace ondrelxb
