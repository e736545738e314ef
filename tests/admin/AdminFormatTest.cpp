// The view's JSON: "number" beside each row's "value".

#include <gtest/gtest.h>

#include <string>

#include "admin/AdminView.h"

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

}  // namespace
}  // namespace ondrelxb
