/*
 * Appends JSON fields to one growing string, where Key writes the separator and quoted name before
 * a value follows, and turns decimal nanosecond counts into UTC timestamps.
 */
#include "Json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>


namespace ondrelxb::xbclient {

JsonObject& JsonObject::Key(std::string_view key) {
  // The string starts as the opening brace, so a size above one means a field is already there.
  if (out_.size() > 1) out_ += ", ";
  out_ += JsonString(key);
  out_ += ": ";
  return *this;
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view value) {
  Key(key);
  out_ += JsonString(value);
  return *this;
}

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
  Key(key);
  out_ += json;
  return *this;
}

JsonObject& JsonObject::Number(std::string_view key, double value) {
  Key(key);
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) {
    out_ += "null";
    return *this;
  }
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  char text[40];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out_.append(text, result.ptr);
  return *this;
}

std::optional<std::string> IsoTimestampFromNanos(std::string_view nanos) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(nanos.data(), nanos.data() + nanos.size(), value);
  // Trailing characters are refused too: "12x" stops at the x, short of the end.
  if (ec != std::errc() || end != nanos.data() + nanos.size() || value < 0) return std::nullopt;
  const auto seconds = static_cast<std::time_t>(value / 1000000000);
  const auto fraction = static_cast<long>(value % 1000000000);
  std::tm tm{};
  if (gmtime_r(&seconds, &tm) == nullptr) return std::nullopt;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
  return text;
}

}  // namespace ondrelxb::xbclient
