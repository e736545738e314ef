#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "admin/AdminView.h"

namespace ondrelxb::xbclient {

using ondrelxb::JsonString;

// Builds one JSON object on one line, fields in the order added.
class JsonObject {
 public:
  JsonObject& Text(std::string_view key, std::string_view value);
  JsonObject& Raw(std::string_view key, std::string_view json);  // a value already JSON
  JsonObject& Number(std::string_view key, double value);
  std::string Done() const { return out_ + "}"; }

 private:
  JsonObject& Key(std::string_view key);
  std::string out_ = "{";
};

// "2026-12-16T10:15:15.123456789Z" for nanoseconds since 1970 given as decimal text;
// nothing for a text that is not such a number.
std::optional<std::string> IsoTimestampFromNanos(std::string_view nanos);

}  // namespace ondrelxb::xbclient
