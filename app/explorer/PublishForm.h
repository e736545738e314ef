#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ondrelxb/xb/message.hpp"
#include "ondrelxb/xb/options.hpp"

namespace ondrelxb::explorer {

// What the publish form holds.
struct PublishForm {
  std::string oid;
  std::string content;
  std::string contentType = "text/plain";
  int priority = 5;
  bool persistent = false;
  std::optional<std::chrono::milliseconds> lifeTime;  // unset: the server's default
  std::vector<std::string> destinations;              // point-to-point when not empty
  std::vector<std::pair<std::string, std::string>> properties;

  xb::PublishOptions Options() const;
};

// The form that publishes a message of the history again as it came.
PublishForm FormOf(const xb::Message& message);

// "a, b c" into {"a", "b", "c"}.
std::vector<std::string> SplitNames(const std::string& text);
// "name=value" lines into pairs; a line without "=" is a name with an empty value.
// A backslash escapes a line end ("\n"), itself, and an "=" of the name.
std::vector<std::pair<std::string, std::string>> ParseProperties(const std::string& text);
std::string PropertiesText(const std::vector<std::pair<std::string, std::string>>& properties);

}  // namespace ondrelxb::explorer
