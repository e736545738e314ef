#pragma once

#include <cstddef>
#include <deque>
#include <future>
#include <string>

#include "ondrelxb/xb.hpp"

namespace ondrelxb::xbclient {

// Publishes with up to `window` of them waiting for their replies. A failed publish
// raises its error from the call that finds it, after `failed()` names it.
class PublishPipeline {
 public:
  PublishPipeline(xb::Client& client, std::size_t window);
  // Waits while the window is full, then sends.
  void Add(std::string topic, std::string content, xb::PublishOptions options = {});
  // Waits for every reply still outstanding.
  void Finish();
  long sent() const noexcept { return sent_; }
  long done() const noexcept { return done_; }
  // The 1-based number of the publish that failed; 0 while none has.
  long failed() const noexcept { return failed_; }

 private:
  // Takes the oldest reply, and every one after it that has come.
  void TakeReplies();

  xb::Client& client_;
  std::size_t window_;
  // A full window waits for a quarter of it to be answered, not for each reply: one
  // wake-up per burst, and the burst goes out in few writes. Replies come in order.
  std::size_t burst_;
  std::deque<std::future<xb::PublishReceipt>> inFlight_;
  long sent_ = 0;
  long done_ = 0;
  long failed_ = 0;
};

}  // namespace ondrelxb::xbclient
