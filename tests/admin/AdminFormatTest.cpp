// The view's JSON: "number" beside each row's "value".

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admin/AdminView.h"
#include "support/JsonReader.h"

namespace ondrelxb {
namespace {

// The "number" member of the one node row the view holds.
std::string NumberOf(const std::string& value) {
  TAdminView view;
  view.node = {{"Free Memory", "?freeMem", value}};
  const std::string json = FormatAdminViewJson(view);
  const std::string head = "\"number\": ";
  const std::size_t at = json.find(head);
  if (at == std::string::npos) return "<missing>";
  return json.substr(at + head.size(), json.find('\n', at) - at - head.size());
}

TEST(FormatAdminView, NumberIsAJsonNumberOnlyForDecimalIntegers) {
  const struct {
    const char* value;
    const char* number;
  } cases[] = {
      {"3", "3"},
      {"0", "0"},
      {"-12", "-12"},
      {"007", "7"},  // JSON has no leading zeros
      {"-0", "0"},
      {"000", "0"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"", "null"},
      {"-", "null"},
      {"+3", "null"},
      {" 3", "null"},
      {"3 ", "null"},
      {"1.5", "null"},
      {"1e3", "null"},
      {"0x10", "null"},
      {"12,5", "null"},
      {"node1", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberOf(c.value), c.number) << "'" << c.value << "'";
}

// Every control byte and DEL is escaped, quotes and backslashes too: the string stays
// one line, holds no raw control byte and reads back as the text given.
TEST(JsonString, EscapesEveryControlByteQuoteAndBackslash) {
  struct Case {
    std::string raw, json;
  };
  std::vector<Case> cases;
  for (int b = 0; b < 0x20; ++b) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "\"\\u%04x\"", b);
    cases.push_back({std::string(1, static_cast<char>(b)), hex});
  }
  cases['\t'].json = "\"\\t\"";
  cases['\n'].json = "\"\\n\"";
  cases['\r'].json = "\"\\r\"";
  cases.push_back({"\x7f", "\"\\u007f\""});
  cases.push_back({"\"", "\"\\\"\""});
  cases.push_back({"\\", "\"\\\\\""});
  cases.push_back({"a\"b\\c\x1f" "d\x7f" "e\x01", "\"a\\\"b\\\\c\\u001fd\\u007fe\\u0001\""});
  cases.push_back({" ~/", "\" ~/\""});  // printable bytes stay as they are
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string json = JsonString(c.raw);
    EXPECT_EQ(json, c.json);
    for (const char ch : json) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << int(ch);
    EXPECT_EQ(testing::JsonParser(json).Document().Str(), c.raw);
  }
}

}  // namespace
}  // namespace ondrelxb
