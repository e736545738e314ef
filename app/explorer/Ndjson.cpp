#include "explorer/Ndjson.h"

#include <optional>
#include <stdexcept>

#include "messagejson/MessageJson.h"

namespace ondrelxb::explorer {
namespace {

using messagejson::Json;

// The local arrival time stands in when the server gave none, so a saved file keeps it.
std::string ReceivedText(std::chrono::system_clock::time_point t) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return nanos > 0 ? messagejson::IsoTimestamp(nanos).value_or("") : std::string();
}

// The message of one line, or why there is none.
std::optional<xb::Message> ReadLine(std::string_view line, std::string& why) {
  const Json j = Json::parse(line, nullptr, false);
  if (!j.is_object()) {
    why = "not a JSON object";
    return std::nullopt;
  }
  try {
    return messagejson::MessageFromJson(j);
  } catch (const std::runtime_error& e) {
    why = e.what();
    return std::nullopt;
  }
}

}  // namespace

std::string NdjsonLine(const xb::Message& m) {
  return messagejson::JsonLine(messagejson::MessageJson(m, ReceivedText(m.received)));
}

std::vector<std::string> LoadNdjson(std::istream& in, const std::function<void(xb::Message)>& each, std::size_t maxLine) {
  std::vector<std::string> errors;
  std::string line;
  bool tooLong = false;
  int number = 1;
  const auto finish = [&] {
    std::string why;
    if (tooLong) {
      why = "longer than " + std::to_string(maxLine) + " bytes";
    } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
      if (auto m = ReadLine(line, why)) each(std::move(*m));
    }
    if (!why.empty()) errors.push_back("line " + std::to_string(number) + ": " + why);
    line.clear();
    tooLong = false;
    ++number;
  };
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    std::string_view rest(block.data(), static_cast<std::size_t>(in.gcount()));
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view part = rest.substr(0, end);
      if (!tooLong && line.size() + part.size() > maxLine) {
        tooLong = true;
        line.clear();
        line.shrink_to_fit();
      }
      if (!tooLong) line += part;
      if (end == std::string_view::npos) break;
      finish();
      rest.remove_prefix(end + 1);
    }
  }
  if (!line.empty() || tooLong) finish();
  return errors;
}

Loaded LoadNdjson(std::istream& in) {
  Loaded out;
  out.errors = LoadNdjson(in, [&out](xb::Message m) { out.messages.push_back(std::move(m)); });
  return out;
}

}  // namespace ondrelxb::explorer
