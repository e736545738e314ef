#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ondrelxb::xbsim {

// One published message as its topic keeps it.
struct Message {
  std::string key;
  std::string content;
  std::string contentMime;
  std::string publisher;
  std::string rcvNanos;
  std::string priority;  // empty: the default
  std::string clientProperties;  // the publish QoS's clientProperty elements, as written
  bool persistent = false;
};

// A topic's kept messages, oldest first. Once full, a new one takes the oldest one's
// place: no copying per publish, and a topic of one message costs one allocation
// (a deque per topic would cost a fifth more memory for a large seeded model).
class History {
 public:
  std::size_t Size() const { return ring_.size(); }
  // 0: the oldest.
  const Message& operator[](std::size_t i) const { return ring_[(oldest_ + i) % ring_.size()]; }
  const Message& Newest() const { return (*this)[ring_.size() - 1]; }
  Message& Newest() { return ring_[(oldest_ + ring_.size() - 1) % ring_.size()]; }

  // max is the same on every call, at least 1.
  Message& Add(Message message, std::size_t max) {
    if (ring_.size() < max) {
      ring_.push_back(std::move(message));  // the oldest stays at 0 until the ring is full
      return ring_.back();
    }
    Message& slot = ring_[oldest_];
    slot = std::move(message);
    oldest_ = (oldest_ + 1) % ring_.size();
    return slot;
  }

  // The newest n (n < 0: all), oldest first.
  std::vector<const Message*> Recent(long long n) const {
    const std::size_t count = n < 0 ? Size() : std::min(Size(), static_cast<std::size_t>(n));
    std::vector<const Message*> out;
    out.reserve(count);
    for (std::size_t i = Size() - count; i < Size(); ++i) out.push_back(&(*this)[i]);
    return out;
  }

 private:
  std::vector<Message> ring_;
  std::size_t oldest_ = 0;
};

}  // namespace ondrelxb::xbsim
