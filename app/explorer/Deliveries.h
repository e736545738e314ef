#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "ondrelxb/xb/message.hpp"

namespace ondrelxb::explorer {

// Recognises a message delivered again through another filter: by its topic, the
// server's receive time, its sender and its content, among the last kWindow messages
// of the topic (the filters' deliveries of one message need not come in a row).
class RecentDeliveries {
 public:
  static constexpr std::size_t kWindow = 16;

  // True when the message was seen already; else it is remembered.
  bool Seen(const xb::Message& message);
  void Clear() { topics_.clear(); }

 private:
  struct Mark {
    std::chrono::system_clock::time_point received{};
    std::size_t sender = 0;
    std::size_t content = 0;
    bool operator==(const Mark&) const = default;
  };
  struct Ring {
    std::array<Mark, kWindow> marks{};
    std::size_t size = 0;
    std::size_t next = 0;
  };
  std::map<std::string, Ring, std::less<>> topics_;
};

}  // namespace ondrelxb::explorer
