#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "ondrelxb/xb/message.hpp"

namespace ondrelxb::explorer {

// One message as one line in the shape of `xbclient --json subscribe`: oid, key,
// content, qos (each as text, or under NAME_base64 when not UTF-8), sender,
// rcvTimestamp, state, initial, contentMime, priority, persistent, properties and
// subscriptionId; with its line end.
std::string NdjsonLine(const xb::Message& message);

struct Loaded {
  std::vector<xb::Message> messages;
  std::vector<std::string> errors;  // "line N: why", one per line that could not be read
};

// Hands each message of such a file to `each` as it is read, so that only one line is
// held at a time; a line over `maxLine` bytes is skipped unread. Blank lines are
// skipped. Returns "line N: why" for each line that could not be read.
std::vector<std::string> LoadNdjson(std::istream& in, const std::function<void(xb::Message)>& each,
                                    std::size_t maxLine = std::string::npos);
// Every line of such a file at once.
Loaded LoadNdjson(std::istream& in);

}  // namespace ondrelxb::explorer
