#include "qos/XmlText.h"

#include <cstring>

#include "platform/Utf8.h"

namespace ondrelxb {

namespace {

constexpr std::string_view kCrLf = "\r\n";

const char* Find(const char* from, const char* end, char ch) {
  const void* at = std::memchr(from, ch, static_cast<std::size_t>(end - from));
  return at ? static_cast<const char*>(at) : end;
}

}  // namespace

std::size_t NonCharacterAt(std::string_view s, std::size_t p) noexcept {
  if (static_cast<unsigned char>(s[p]) != 0xEF || s.size() - p < 3) return 0;
  const auto b1 = static_cast<unsigned char>(s[p + 1]);
  const auto b2 = static_cast<unsigned char>(s[p + 2]);
  return b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF) ? 3 : 0;
}

std::string_view AsXmlText(std::string_view s, std::string& scratch) {
  if (!IsValidUtf8(s)) {
    scratch.clear();
    scratch.reserve(s.size() * 2);
    for (const char ch : s) {
      if (!IsXmlControl(static_cast<unsigned char>(ch))) AppendLatin1AsUtf8(scratch, std::string_view(&ch, 1));
    }
    return scratch;
  }
  std::size_t p = 0;
  while (p < s.size() && !IsXmlControl(static_cast<unsigned char>(s[p])) && NonCharacterAt(s, p) == 0) ++p;
  if (p == s.size()) return s;
  scratch.assign(s.data(), p);
  while (p < s.size()) {
    if (IsXmlControl(static_cast<unsigned char>(s[p]))) {
      ++p;
    } else if (const std::size_t skip = NonCharacterAt(s, p)) {
      p += skip;
    } else {
      scratch.push_back(s[p++]);
    }
  }
  return scratch;
}

void AppendEscaped(std::string& out, std::string_view s) {
  std::string scratch;
  s = AsXmlText(s, scratch);
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string_view entity;
    switch (s[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '\'': entity = "&apos;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(s.data() + start, i - start);
    out.append(entity);
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
}

std::string XmlEscapedText(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

void CrLfWriter::write(const void* data, std::size_t size) {
  if (size == 0) return;
  const char* p = static_cast<const char*>(data);
  const char* const end = p + size;
  if (out_.empty()) out_.reserve(size + 2);
  if (afterCr_ && p < end && *p == '\n') ++p;
  afterCr_ = false;
  // Next CR and next LF, each searched again only once passed.
  const char* cr = Find(p, end, '\r');
  const char* lf = Find(p, end, '\n');
  while (p < end) {
    const char* brk = cr < lf ? cr : lf;
    out_.append(p, static_cast<std::size_t>(brk - p));
    if (brk == end) break;
    out_.append(kCrLf);
    p = brk + 1;
    if (brk == cr) {
      if (p == end) {
        afterCr_ = true;  // its LF may start the next chunk
      } else if (*p == '\n') {
        ++p;
      }
    }
    if (p == end) break;
    if (cr < p) cr = Find(p, end, '\r');
    if (lf < p) lf = Find(p, end, '\n');
  }
}

void CrLfWriter::Finish() {
  if (!out_.ends_with(kCrLf)) out_.append(kCrLf);
}

}  // namespace ondrelxb
