#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrelxb::explorer {

struct DiffLine {
  enum Kind { same, removed, added } kind = same;
  std::string text;
};

// The lines of `before` and `after` with what was removed and added between them
// (a shortest edit script). Texts too different to compare in reasonable time give
// nullopt: all of one removed and all of the other added would say nothing.
std::optional<std::vector<DiffLine>> LineDiff(std::string_view before, std::string_view after);

struct FieldChange {
  enum Kind { changed, removed, added } kind = changed;
  std::string path;  // a JSON pointer ("/a/0/b"), "" for the whole document
  std::string before;  // the value as compact JSON; empty when added
  std::string after;   // empty when removed
};

// Field by field, objects by member name and arrays by index; nullopt when either
// side is not JSON.
std::optional<std::vector<FieldChange>> JsonDiff(std::string_view before, std::string_view after);

}  // namespace ondrelxb::explorer
