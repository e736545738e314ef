#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/Utf8.h"
#include "qos/XmlText.h"

using namespace ondrelxb;

namespace {

struct Utf8Case {
  std::string_view text;
  bool valid;
};

// Each malformed kind next to its nearest well-formed neighbour.
constexpr Utf8Case kUtf8Cases[] = {
    {"", true},
    {"plain ascii", true},
    {std::string_view("nul\0inside", 10), true},
    {"\xC2\x80", true},                 // U+0080, the smallest two-byte form
    {"\xC1\xBF", false},                // overlong U+007F
    {"\xC0\x80", false},                // overlong NUL
    {"\xDF\xBF", true},                 // U+07FF
    {"\xE0\xA0\x80", true},             // U+0800
    {"\xE0\x9F\xBF", false},            // overlong U+07FF
    {"\xED\x9F\xBF", true},             // U+D7FF
    {"\xED\xA0\x80", false},            // U+D800, a surrogate
    {"\xED\xBF\xBF", false},            // U+DFFF
    {"\xEE\x80\x80", true},             // U+E000
    {"\xEF\xBF\xBF", true},             // U+FFFF is UTF-8, though XML cannot carry it
    {"\xF0\x90\x80\x80", true},         // U+10000
    {"\xF0\x8F\xBF\xBF", false},        // overlong U+FFFF
    {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
    {"\xF4\x90\x80\x80", false},        // past U+10FFFF
    {"\xF5\x80\x80\x80", false},
    {"\xFF", false},
    {"\x80", false},                    // a continuation byte alone
    {"a\xC3", false},                   // cut short at the end
    {"\xE2\x82", false},
    {"\xF0\x9F\x98", false},
    {"\xC3\x28", false},                // second byte not a continuation
    {"\xE2\x28\xA1", false},
    {"\xF0\x9F\x98\x28", false},
    {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", true},
    {"caf\xE9", false},                 // Latin-1
};

}  // namespace

TEST(Utf8, IsValidUtf8Table) {
  for (const Utf8Case& c : kUtf8Cases) {
    std::string hex;
    for (const char ch : c.text) hex += std::to_string(static_cast<unsigned char>(ch)) + " ";
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << hex;
  }
}

TEST(Utf8, TextThatIsNotUtf8IsReadAsLatin1) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},        // UTF-8 stays
      {"caf\xE9", "caf\xC3\xA9"},            // Latin-1 converted
      {"\x80\xFF", "\xC2\x80\xC3\xBF"},
      {"\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"},  // one bad byte: the whole text is Latin-1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(c.in), c.out) << c.in;
    std::string scratch;
    EXPECT_EQ(AsUtf8(c.in, scratch), c.out) << c.in;
  }
}

TEST(XmlText, CrLfWriterEndsEveryLineWithCrLfAcrossChunks) {
  const struct {
    std::initializer_list<std::string_view> chunks;
    std::string_view out;
  } cases[] = {
      {{"<a/>"}, "<a/>\r\n"},
      {{"a\nb"}, "a\r\nb\r\n"},
      {{"a\rb"}, "a\r\nb\r\n"},
      {{"a\r\nb\r\n"}, "a\r\nb\r\n"},
      {{"a\r", "\nb"}, "a\r\nb\r\n"},  // a CR LF split between two chunks is one break
      {{"a\r", "", "\nb"}, "a\r\nb\r\n"},
      {{"a\n", "\rb"}, "a\r\n\r\nb\r\n"},
      {{"\n\n"}, "\r\n\r\n"},
      {{""}, "\r\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    CrLfWriter writer(out);
    for (const std::string_view chunk : c.chunks) writer.write(chunk.data(), chunk.size());
    writer.Finish();
    EXPECT_EQ(out, c.out);
  }
}
