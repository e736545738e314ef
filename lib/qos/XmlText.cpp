#include "qos/XmlText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/Errors.h"
#include "platform/Utf8.h"

namespace ondrelxb {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Gives end, not null, when ch is absent, so CrLfWriter can compare two positions with < and treat
// "none" as the end of the chunk.
const char* Find(const char* from, const char* end, char ch) {
  const void* at = std::memchr(from, ch, static_cast<std::size_t>(end - from));
  return at ? static_cast<const char*>(at) : end;
}

}  // namespace

// U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8; the result is the bytes to skip, or 0. p
// must lie inside s. Ask only about valid UTF-8: in Latin-1 the same bytes are three ordinary
// characters.
std::size_t NonCharacterAt(std::string_view s, std::size_t p) noexcept {
  if (static_cast<unsigned char>(s[p]) != 0xEF || s.size() - p < 3) return 0;
  const auto b1 = static_cast<unsigned char>(s[p + 1]);
  const auto b2 = static_cast<unsigned char>(s[p + 2]);
  return b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF) ? 3 : 0;
}

// The view returned points into s or into scratch, so both must outlive it. Text that needs no
// change is not copied.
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
  // The good prefix is copied whole, the rest filtered: for "a", 01, "b", p stops at 1, scratch
  // starts as "a", the control byte is skipped and "b" follows.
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

std::string XmlField::Describe() const {
  if (element.empty()) return std::string(name);
  return "attribute \"" + std::string(name) + "\" of <" + std::string(element) + ">";
}

// Throws at the first barred character, giving its offset in the bytes of s before any
// re-encoding: "ab" followed by 01 reports U+0001 at byte 2. The view returned has the same
// lifetime rule as that of AsXmlText.
std::string_view CheckedXmlText(std::string_view s, std::string& scratch, const XmlField& field) {
  const bool utf8 = IsValidUtf8(s);
  for (std::size_t p = 0; p < s.size(); ++p) {
    const auto b = static_cast<unsigned char>(s[p]);
    unsigned code = 0;
    if (IsXmlControl(b)) {
      code = b;
    } else if (utf8 && NonCharacterAt(s, p) != 0) {
      code = s[p + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
    } else {
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", code);
    throw ConversionError(field.Describe() + " holds a character XML 1.0 cannot carry (U+" + hex +
                          " at byte " + std::to_string(p) + ")");
  }
  if (utf8) return s;
  scratch.clear();
  scratch.reserve(s.size() * 2);
  AppendLatin1AsUtf8(scratch, s);
  return scratch;
}

namespace {

// Copies unescaped runs in one piece: for "a<b", "a" and "&lt;" go out at i = 1, start becomes 2,
// and the final append adds "b". An entity already in s is escaped again.
void AppendEscapedXmlText(std::string& out, std::string_view s) {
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

}  // namespace

// The check finishes before the first append, so out is unchanged when it throws.
void AppendEscaped(std::string& out, std::string_view text, const XmlField& field) {
  std::string scratch;
  AppendEscapedXmlText(out, CheckedXmlText(text, scratch, field));
}

std::string XmlEscapedText(std::string_view text) {
  std::string scratch;
  std::string out;
  AppendEscapedXmlText(out, AsXmlText(text, scratch));
  return out;
}

namespace {

constexpr bool IsXmlChar(std::uint32_t c) noexcept {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// c must have passed IsXmlChar, which bars surrogates and values above 0x10FFFF. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

int DigitValue(char c, bool hex) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes every byte from 0x80 up without decoding it; this only finds where the name ends, as it
// must still match a predefined entity.
constexpr bool IsNameByte(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':' || c >= 0x80;
}

// The reference starting at raw[at] == '&': appended to out; its length, or 0 with the fault.
std::size_t ResolveReference(std::string_view raw, std::size_t at, std::string& out, const char*& fault) {
  std::size_t p = at + 1;
  if (p < raw.size() && raw[p] == '#') {
    const bool hex = p + 1 < raw.size() && raw[p + 1] == 'x';
    p += hex ? 2 : 1;
    const std::size_t digits = p;
    std::uint32_t code = 0;
    for (int d; p < raw.size() && (d = DigitValue(raw[p], hex)) >= 0; ++p) {
      // Stops growing once past 0x10FFFF, so a long run of digits cannot wrap round to a permitted
      // code; IsXmlChar then rejects it.
      code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    if (p == digits || p == raw.size() || raw[p] != ';') {
      fault = "Character reference not ended by ';'";
      return 0;
    }
    if (!IsXmlChar(code)) {
      fault = "Character reference to a character XML does not allow";
      return 0;
    }
    AppendUtf8(out, code);
    // Counts both '&' and ';': "&#65;" gives 5.
    return p + 1 - at;
  }
  while (p < raw.size() && IsNameByte(static_cast<unsigned char>(raw[p]))) ++p;
  if (p == at + 1 || p == raw.size() || raw[p] != ';') {
    fault = "Entity reference not ended by ';'";
    return 0;
  }
  static constexpr struct {
    std::string_view name;
    char value;
  } kPredefined[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  const std::string_view name = raw.substr(at + 1, p - at - 1);
  for (const auto& entity : kPredefined) {
    if (entity.name == name) {
      out.push_back(entity.value);
      return p + 1 - at;
    }
  }
  fault = "Undefined entity reference";
  return 0;
}

}  // namespace

const char* ResolveXmlText(std::string_view raw, XmlTextKind kind, std::string& out, bool& resolved) {
  resolved = false;
  // Most texts are printable ASCII without references: nothing to check further.
  const bool attribute = kind == XmlTextKind::kAttributeValue;
  const bool verbatim = kind == XmlTextKind::kVerbatim;
  const auto plain = [attribute, verbatim](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b >= 0x20 && b < 0x80 && (verbatim || (b != '&' && !(attribute && b == '<')));
  };
  if (std::all_of(raw.begin(), raw.end(), plain)) return nullptr;
  const bool utf8 = IsValidUtf8(raw);
  std::size_t copied = 0;
  for (std::size_t p = 0; p < raw.size(); ++p) {
    const char c = raw[p];
    // Undeclared 8-bit text that is not UTF-8 is read as Latin-1, where only controls are barred.
    if (IsXmlControl(static_cast<unsigned char>(c)) || (utf8 && NonCharacterAt(raw, p) != 0)) {
      return "Character not allowed in XML";
    }
    if (kind == XmlTextKind::kVerbatim) continue;
    if (c == '<' && kind == XmlTextKind::kAttributeValue) return "'<' in an attribute value";
    if (c != '&') continue;
    if (!resolved) {
      out.clear();
      resolved = true;
    }
    out.append(raw.data() + copied, p - copied);
    const char* fault = nullptr;
    const std::size_t length = ResolveReference(raw, p, out, fault);
    if (length == 0) return fault;
    p += length - 1;
    copied = p + 1;
  }
  if (resolved) out.append(raw.data() + copied, raw.size() - copied);
  return nullptr;
}

void CrLfWriter::write(const void* data, std::size_t size) {
  // An empty chunk must leave afterCr_ set, since the LF may still come in the one after.
  if (size == 0) return;
  const char* p = static_cast<const char*>(data);
  const char* const end = p + size;
  if (out_.empty()) out_.reserve(size + 2);
  // The CR that ended the last chunk was already written as CR LF, so its LF is dropped here:
  // "a\r" then "\nb" gives one line break.
  if (afterCr_ && p < end && *p == '\n') ++p;
  afterCr_ = false;
  // Next CR and next LF, each searched again only once passed.
  const char* cr = Find(p, end, '\r');
  // Keeping both positions means text without any CR is searched for one just once per chunk, not
  // again at each line.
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

// Empty output also gets a line end. A CR still remembered in afterCr_ needs nothing more, as its
// CR LF is already out.
void CrLfWriter::Finish() {
  if (!out_.ends_with(kCrLf)) out_.append(kCrLf);
}

}  // namespace ondrelxb
