#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "explorer/TopicTree.h"

namespace ondrelxb::explorer {

// The number a content holds: the whole content when it is one, else the JSON field
// at `field` (a JSON pointer "/a/b", or "a.b"); a numeric string or a boolean counts.
std::optional<double> NumericValue(std::string_view content, std::string_view field = {});

// The JSON pointers of the numbers in a JSON content, for the user to pick from.
std::vector<std::string> NumericFields(std::string_view content);

struct Point {
  double ms = 0;  // since the epoch, when the server received the message
  double value = 0;
};

// One point per message of the history whose content gives a number; the rest are skipped.
std::vector<Point> PlotSeries(const std::deque<Entry>& history, std::string_view field = {});

}  // namespace ondrelxb::explorer
