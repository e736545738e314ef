/*
 * Splits the input with SplitAdminList and checks the items twice: directly, for NUL bytes and
 * total size, then by quoting, joining and splitting them again.
 */
#include <string>
#include <vector>

#include "FuzzEntries.h"
#include "admin/AdminView.h"

namespace ondrelxb::fuzz {

void AdminListEntry(std::string_view data) {
  const std::vector<std::string> items = SplitAdminList(data);
  std::size_t bytes = 0;
  for (const std::string& item : items) {
    Require(item.find('\0') == std::string::npos, "an item holds a NUL");
    bytes += item.size();
  }
  Require(bytes <= data.size(), "items hold more bytes than the text");

  // Every item list survives being written back with each item quoted.
  std::string quoted;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) quoted += ',';
    quoted += '"';
    for (const char c : items[i]) {
      quoted += c;
      // An inner quote is doubled, so the item a"b is written as "a""b".
      if (c == '"') quoted += '"';
    }
    quoted += '"';
  }
  Require(SplitAdminList(quoted) == items, "quoted items do not split back");
}

}  // namespace ondrelxb::fuzz
