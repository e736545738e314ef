#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ondrelxb/xb/message.hpp"

namespace ondrelxb::messagejson {

// Fields keep the order they were added in.
using Json = nlohmann::ordered_json;

// One line: compact, never throwing (a stray non-UTF-8 byte outside the byte fields
// becomes U+FFFD), with its line end.
std::string JsonLine(const Json& value);

// Bytes under `name` when they are UTF-8, else their base64 under `name`_base64.
void PutBytes(Json& object, const std::string& name, std::string_view bytes);
// Either form back; nothing when the object has neither; throws std::runtime_error on a
// base64 text that is not canonical base64.
std::optional<std::string> TakeBytes(const Json& object, const std::string& name);

std::string Base64(std::string_view bytes);
// Only the one text Base64() makes for some bytes decodes.
std::optional<std::string> FromBase64(std::string_view text);

// "2026-12-16T10:15:15.123456789Z" for nanoseconds since 1970 (not before).
std::optional<std::string> IsoTimestamp(std::int64_t nanos);
// Such a text back, with up to nine digits of fraction (more are dropped) or none.
std::optional<std::chrono::system_clock::time_point> FromIsoTimestamp(std::string_view text);

// A message with what the server says of it: oid, key, content, qos, sender,
// rcvTimestamp (as the caller gives it), state, initial, contentMime, priority,
// persistent, properties and subscriptionId when it has one. A text field that is not
// UTF-8 goes under its _base64 name; such a property goes, name and value in base64,
// into a "properties_base64" object, so that no byte is lost.
Json MessageJson(const xb::Message& message, const std::string& rcvTimestamp);
// Such an object back; the line ends MessageJson trimmed stay off. Throws
// std::runtime_error when it has no oid or content or a field of the wrong type.
xb::Message MessageFromJson(const Json& object);

}  // namespace ondrelxb::messagejson
