#include "explorer/Ndjson.h"

#include <algorithm>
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

NdjsonReader::NdjsonReader(std::istream& in, std::size_t maxLine) : in_(in), maxLine_(maxLine) {}

void NdjsonReader::Finish(const std::function<void(xb::Message)>& each) {
  std::string why;
  if (tooLong_) {
    why = "longer than " + std::to_string(maxLine_) + " bytes";
  } else if (line_.find_first_not_of(" \t\r") != std::string::npos) {
    if (auto m = ReadLine(line_, why)) each(std::move(*m));
  }
  if (!why.empty()) errors_.push_back("line " + std::to_string(number_) + ": " + why);
  line_.clear();
  tooLong_ = false;
  ++number_;
}

bool NdjsonReader::Read(std::size_t bytes, const std::function<void(xb::Message)>& each) {
  if (ended_) return false;
  block_.resize(std::clamp<std::size_t>(bytes, 1, std::size_t{1} << 20));
  for (std::size_t done = 0; done < bytes;) {
    if (!in_.read(block_.data(), static_cast<std::streamsize>(block_.size())) && in_.gcount() <= 0) {
      if (!line_.empty() || tooLong_) Finish(each);
      ended_ = true;
      return false;
    }
    const auto got = static_cast<std::size_t>(in_.gcount());
    done += got;
    bytesRead_ += got;
    std::string_view rest(block_.data(), got);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view part = rest.substr(0, end);
      if (!tooLong_ && line_.size() + part.size() > maxLine_) {
        tooLong_ = true;
        line_.clear();
        line_.shrink_to_fit();
      }
      if (!tooLong_) line_ += part;
      if (end == std::string_view::npos) break;
      Finish(each);
      rest.remove_prefix(end + 1);
    }
  }
  return true;
}

std::vector<std::string> LoadNdjson(std::istream& in, const std::function<void(xb::Message)>& each, std::size_t maxLine) {
  NdjsonReader reader(in, maxLine);
  while (reader.Read(std::size_t{1} << 20, each)) {
  }
  return reader.Errors();
}

Loaded LoadNdjson(std::istream& in) {
  Loaded out;
  out.errors = LoadNdjson(in, [&out](xb::Message m) { out.messages.push_back(std::move(m)); });
  return out;
}

}  // namespace ondrelxb::explorer
