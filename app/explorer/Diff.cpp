#include "explorer/Diff.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>

#include "explorer/Payload.h"

namespace ondrelxb::explorer {
namespace {

using Json = nlohmann::ordered_json;  // changes listed in the document's order

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Past this many edits the comparison stops: its trace grows with their square.
constexpr std::ptrdiff_t kMaxEdits = 2000;

std::string Dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Escaped(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

void Compare(const Json& a, const Json& b, const std::string& path, std::vector<FieldChange>& out) {
  if (a.is_object() && b.is_object()) {
    for (const auto& [key, value] : a.items()) {
      const auto other = b.find(key);
      if (other == b.end()) out.push_back({FieldChange::removed, path + "/" + Escaped(key), Dump(value), {}});
      else Compare(value, *other, path + "/" + Escaped(key), out);
    }
    for (const auto& [key, value] : b.items()) {
      if (!a.contains(key)) out.push_back({FieldChange::added, path + "/" + Escaped(key), {}, Dump(value)});
    }
    return;
  }
  if (a.is_array() && b.is_array()) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) Compare(a[i], b[i], path + "/" + std::to_string(i), out);
    for (std::size_t i = common; i < a.size(); ++i) out.push_back({FieldChange::removed, path + "/" + std::to_string(i), Dump(a[i]), {}});
    for (std::size_t i = common; i < b.size(); ++i) out.push_back({FieldChange::added, path + "/" + std::to_string(i), {}, Dump(b[i])});
    return;
  }
  if (a != b) out.push_back({FieldChange::changed, path, Dump(a), Dump(b)});
}

}  // namespace

std::optional<std::vector<DiffLine>> LineDiff(std::string_view before, std::string_view after) {
  const auto a = Lines(before);
  const auto b = Lines(after);
  // The common start and end need no search.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  const auto n = static_cast<std::ptrdiff_t>(a.size() - head - tail);
  const auto m = static_cast<std::ptrdiff_t>(b.size() - head - tail);
  const auto A = [&](std::ptrdiff_t i) { return a[head + static_cast<std::size_t>(i)]; };
  const auto B = [&](std::ptrdiff_t j) { return b[head + static_cast<std::size_t>(j)]; };

  // Myers' greedy search, keeping each round's furthest points to walk back.
  const std::ptrdiff_t max = n + m;
  const std::ptrdiff_t offset = max + 1;
  std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * max + 3), 0);
  std::vector<std::vector<std::ptrdiff_t>> trace;
  std::ptrdiff_t found = -1;
  for (std::ptrdiff_t d = 0; d <= max && found < 0; ++d) {
    if (d > kMaxEdits) return std::nullopt;
    // Only diagonals -d-1 .. d+1 matter for the walk back from this round.
    trace.emplace_back(v.begin() + (offset - d - 1), v.begin() + (offset + d + 2));
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      std::ptrdiff_t x = (k == -d || (k != d && v[static_cast<std::size_t>(offset + k - 1)] < v[static_cast<std::size_t>(offset + k + 1)]))
                             ? v[static_cast<std::size_t>(offset + k + 1)]
                             : v[static_cast<std::size_t>(offset + k - 1)] + 1;
      std::ptrdiff_t y = x - k;
      while (x < n && y < m && A(x) == B(y)) ++x, ++y;
      v[static_cast<std::size_t>(offset + k)] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  std::vector<DiffLine> middle;
  std::ptrdiff_t x = n, y = m;
  for (std::ptrdiff_t d = found; d > 0; --d) {
    const auto& trail = trace[static_cast<std::size_t>(d)];
    const auto pv = [&](std::ptrdiff_t k) { return trail[static_cast<std::size_t>(k + d + 1)]; };
    const std::ptrdiff_t k = x - y;
    const bool down = k == -d || (k != d && pv(k - 1) < pv(k + 1));
    const std::ptrdiff_t pk = down ? k + 1 : k - 1;
    const std::ptrdiff_t px = pv(pk);
    const std::ptrdiff_t py = px - pk;
    while (x > px + (down ? 0 : 1) && y > py + (down ? 1 : 0)) middle.push_back({DiffLine::same, std::string(A(--x))}), --y;
    if (down) middle.push_back({DiffLine::added, std::string(B(--y))});
    else middle.push_back({DiffLine::removed, std::string(A(--x))});
  }
  while (x > 0 && y > 0) middle.push_back({DiffLine::same, std::string(A(--x))}), --y;
  std::reverse(middle.begin(), middle.end());

  std::vector<DiffLine> out;
  out.reserve(head + middle.size() + tail);
  for (std::size_t i = 0; i < head; ++i) out.push_back({DiffLine::same, std::string(a[i])});
  for (auto& line : middle) out.push_back(std::move(line));
  for (std::size_t i = a.size() - tail; i < a.size(); ++i) out.push_back({DiffLine::same, std::string(a[i])});
  return out;
}

std::optional<std::vector<FieldChange>> JsonDiff(std::string_view before, std::string_view after) {
  if (!JsonWalkable(before) || !JsonWalkable(after)) return std::nullopt;
  const Json a = Json::parse(before, nullptr, false);
  const Json b = Json::parse(after, nullptr, false);
  if (a.is_discarded() || b.is_discarded()) return std::nullopt;
  std::vector<FieldChange> out;
  Compare(a, b, "", out);
  return out;
}

}  // namespace ondrelxb::explorer
