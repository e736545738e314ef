#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "ondrelxb/xb.hpp"

namespace ondrelxb::xbclient {

// Fields keep the order they were added in.
using Json = nlohmann::ordered_json;

// One line: compact, never throwing (a stray non-UTF-8 byte outside the byte fields
// becomes U+FFFD), with its line end.
std::string JsonLine(const Json& value);

// Bytes under `name` when they are UTF-8, else their base64 under `name`_base64.
void PutBytes(Json& object, const std::string& name, std::string_view bytes);
// Either form back; nothing when the object has neither; throws on a base64 text
// that is not canonical base64.
std::optional<std::string> TakeBytes(const Json& object, const std::string& name);

std::string Base64(std::string_view bytes);
std::optional<std::string> FromBase64(std::string_view text);

// "2026-12-16T10:15:15.123456789Z" for nanoseconds since 1970 given as decimal text;
// nothing for a text that is not such a number.
std::optional<std::string> IsoTimestampFromNanos(std::string_view nanos);

// A message with what the server says of it; `publish --ndjson` reads it back.
Json MessageJson(const xb::Message& message);

// A value that reads as a decimal integer as a number, else as text.
Json NumberOrText(const std::string& value);

}  // namespace ondrelxb::xbclient
