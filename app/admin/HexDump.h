#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ondrelxb {

// How the rows read: the browser's content view, or xbclient's `peek --hex`, which
// splits the bytes into two groups of eight and puts the text between bars.
enum class THexDumpStyle : std::uint8_t { plain, grouped };

// An "%08zx" offset, 16 bytes a row in hex, then the row as text with '.' for any
// byte outside printable ASCII; every row ends with "\n", no input gives "".
std::string HexDump(std::string_view data, THexDumpStyle style = THexDumpStyle::plain);

}  // namespace ondrelxb
