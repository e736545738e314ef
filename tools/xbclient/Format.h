#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrelxb::xbclient {

// Keys and QoS texts may end with a line end of their own.
std::string_view TrimLineEnd(std::string_view text);

// The values a key or return/update QoS text holds; absent ones stay empty.
struct QosValues {
  std::string state, stateInfo, oid, rcvNanos, sender;
};
QosValues ReadQosValues(std::string_view xml);

// An ISO time for nanoseconds since 1970, else the text as it came.
std::string TimestampText(const std::string& nanos);

// The bytes on one line: backslash, tab, line ends and the other control bytes
// escaped ("\\", "\t", "\n", "\r", "\xHH"); every other byte as it is.
std::string EscapeLine(std::string_view bytes);

// As the browser's console shows them: "3 d 4 h 12 min", "45 s"; "512 B", "12.5 MiB", "1.50 GiB".

// Two lower-case hex digits a byte, nothing between.
std::string HexString(std::string_view data);

// The whole text as a decimal number, else nothing.
std::optional<long long> DecimalValue(std::string_view text);

// A table with a header, the first column left-aligned and the others right-aligned.
std::string Table(const std::vector<std::vector<std::string>>& rows);

}  // namespace ondrelxb::xbclient
