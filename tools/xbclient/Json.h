#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "messagejson/MessageJson.h"
#include "ondrelxb/xb.hpp"

namespace ondrelxb::xbclient {

using messagejson::Json;
using messagejson::JsonLine;
using messagejson::PutBytes;
using messagejson::TakeBytes;

// "2026-12-16T10:15:15.123456789Z" for nanoseconds since 1970 given as decimal text;
// nothing for a text that is not such a number.
std::optional<std::string> IsoTimestampFromNanos(std::string_view nanos);

// A message with what the server says of it; `publish --ndjson` reads it back.
Json MessageJson(const xb::Message& message);

// A value that reads as a decimal integer as a number, else as text.
Json NumberOrText(const std::string& value);

}  // namespace ondrelxb::xbclient
