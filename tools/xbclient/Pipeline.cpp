#include "Pipeline.h"

#include <algorithm>
#include <chrono>

namespace ondrelxb::xbclient {

PublishPipeline::PublishPipeline(xb::Client& client, std::size_t window)
    : client_(client), window_(std::max<std::size_t>(1, window)), burst_(std::max<std::size_t>(1, window_ / 4)) {}

void PublishPipeline::Add(std::string topic, std::string content, xb::PublishOptions options) {
  if (inFlight_.size() >= window_) {
    inFlight_[std::min(burst_, inFlight_.size()) - 1].wait();
    TakeReplies();
  }
  inFlight_.push_back(client_.publish_async(std::move(topic), std::move(content), std::move(options)));
  ++sent_;
}

void PublishPipeline::Finish() {
  while (!inFlight_.empty()) {
    inFlight_.front().wait();
    TakeReplies();
  }
}

void PublishPipeline::TakeReplies() {
  const auto ready = [](const std::future<xb::PublishReceipt>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  do {
    std::future<xb::PublishReceipt> reply = std::move(inFlight_.front());
    inFlight_.pop_front();
    try {
      reply.get();
    } catch (...) {
      failed_ = done_ + 1;
      throw;
    }
    ++done_;
  } while (!inFlight_.empty() && ready(inFlight_.front()));
}

}  // namespace ondrelxb::xbclient
