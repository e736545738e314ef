// HexDump in both styles: offsets, the padding of a short last row, the text column.

#include <gtest/gtest.h>

#include <string>

#include "admin/HexDump.h"

namespace ondrelxb {
namespace {

TEST(HexDump, RowsInBothStyles) {
  const struct {
    std::string data;
    const char* plain;
    const char* grouped;
  } cases[] = {
      {"", "", ""},
      {"Hi!",
       "00000000  48 69 21                                         Hi!\n",
       "00000000  48 69 21                                          |Hi!|\n"},
      {"0123456789abcdef",
       "00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n",
       "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"},
      {"0123456789abcdefg",
       "00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n"
       "00000010  67                                               g\n",
       "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
       "00000010  67                                                |g|\n"},
      // Control bytes, DEL and bytes above ASCII show as '.'; the blank and '~' as themselves.
      {std::string("\x00\x1f \x7e\x7f\x80\xff", 7),
       "00000000  00 1f 20 7e 7f 80 ff                             .. ~...\n",
       "00000000  00 1f 20 7e 7f 80 ff                              |.. ~...|\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    EXPECT_EQ(HexDump(c.data), c.plain);
    EXPECT_EQ(HexDump(c.data, THexDumpStyle::plain), c.plain);
    EXPECT_EQ(HexDump(c.data, THexDumpStyle::grouped), c.grouped);
  }
}

TEST(HexDump, OffsetsCountInHex) {
  const std::string dump = HexDump(std::string(257, 'x'), THexDumpStyle::grouped);
  EXPECT_NE(dump.find("\n000000f0  78"), std::string::npos);
  EXPECT_EQ(dump.substr(dump.rfind("00000100")), "00000100  78" + std::string(48, ' ') + "|x|\n");
}

}  // namespace
}  // namespace ondrelxb
