#pragma once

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

// Every line of such a file; blank lines are skipped.
Loaded LoadNdjson(std::istream& in);

}  // namespace ondrelxb::explorer
