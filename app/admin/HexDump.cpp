#include "HexDump.h"

#include <cstdio>

namespace ondrelxb {

std::string HexDump(std::string_view data, THexDumpStyle style) {
  const bool grouped = style == THexDumpStyle::grouped;
  std::string out;
  char cell[32];
  for (std::size_t row = 0; row < data.size(); row += 16) {
    std::snprintf(cell, sizeof cell, "%08zx ", row);
    out += cell;
    std::string text;
    for (std::size_t i = row; i < row + 16; ++i) {
      if (grouped && i == row + 8) out += ' ';
      if (i < data.size()) {
        const auto byte = static_cast<unsigned char>(data[i]);
        std::snprintf(cell, sizeof cell, " %02x", byte);
        out += cell;
        text += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
      } else {
        out += "   ";
      }
    }
    out += grouped ? "  |" + text + "|\n" : "  " + text + "\n";
  }
  return out;
}

}  // namespace ondrelxb
