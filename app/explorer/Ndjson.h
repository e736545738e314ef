#pragma once

#include <cstdint>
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

// Reads such a file a slice at a time, so that a caller can do other work between.
class NdjsonReader {
 public:
  explicit NdjsonReader(std::istream& in, std::size_t maxLine = std::string::npos);
  // Reads about `bytes` more (whole lines), handing each message to `each`; false once
  // the input has ended.
  bool Read(std::size_t bytes, const std::function<void(xb::Message)>& each);
  std::uint64_t BytesRead() const { return bytesRead_; }
  // "line N: why" for each line that could not be read.
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  void Finish(const std::function<void(xb::Message)>& each);

  std::istream& in_;
  std::size_t maxLine_;
  std::string line_;
  bool tooLong_ = false;
  int number_ = 1;
  std::uint64_t bytesRead_ = 0;
  std::vector<std::string> errors_;
  std::vector<char> block_;
  bool ended_ = false;
};

// Hands each message of such a file to `each` as it is read, so that only one line is
// held at a time; a line over `maxLine` bytes is skipped unread. Blank lines are
// skipped. Returns "line N: why" for each line that could not be read.
std::vector<std::string> LoadNdjson(std::istream& in, const std::function<void(xb::Message)>& each,
                                    std::size_t maxLine = std::string::npos);
// Every line of such a file at once.
Loaded LoadNdjson(std::istream& in);

}  // namespace ondrelxb::explorer
