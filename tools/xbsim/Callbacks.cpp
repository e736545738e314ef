#include "Callbacks.h"

#include <algorithm>

#include "Replies.h"
#include "ReplyFrames.h"

namespace ondrelxb::xbsim {

CallbackLink::CallbackLink(CallbackSettings settings, const std::string& client, const std::string& sessionName,
                           Clock::time_point now)
    : settings_(std::move(settings)),
      pingPrefix_("client/" + client + ":ping:"),
      updatePrefix_("client/" + sessionName + ":update:"),
      lastPing_(now) {}

bool CallbackLink::Enqueue(MsgUnit unit, std::size_t limit) {
  if (updates_.size() >= limit) {
    ++overflowed_;
    return false;
  }
  updates_.push_back(std::move(unit));
  return true;
}

Clock::duration CallbackLink::PingEvery(const CallbackTimings& timings) const {
  return std::chrono::milliseconds(std::max(settings_.pingIntervalMs, timings.minPingIntervalMs));
}

CallbackLink::Due CallbackLink::Serve(Clock::time_point now, const CallbackTimings& timings,
                                      const std::function<std::string()>& stamp) {
  Due due;
  if (settings_.pingIntervalMs > 0) {
    if (!pingInFlight_.empty()) {
      if (now - pingSentAt_ > std::chrono::milliseconds(timings.pingTimeoutMs)) {
        due.pingTimedOut = true;
        return due;
      }
    } else if (now - lastPing_ >= PingEvery(timings)) {
      pingInFlight_ = pingPrefix_ + stamp();
      pingSentAt_ = now;
      lastPing_ = now;
      due.ping = InvokeFrame(pingInFlight_, "ping", "", MsgUnit{});
    }
  }
  if (!updateInFlight_.empty() && now - updateSentAt_ > std::chrono::milliseconds(timings.updateTimeoutMs)) {
    due.updateTimedOut = true;
    updateInFlight_.clear();
    unitInFlight_.reset();
  }
  if (updateInFlight_.empty() && !updates_.empty()) {
    updateInFlight_ = updatePrefix_ + stamp();
    updateSentAt_ = now;
    const std::size_t queued = updates_.size();
    MsgUnit unit = std::move(updates_.front());
    updates_.pop_front();
    if (settings_.keep) unitInFlight_ = unit;
    MarkQueue(unit.qos, queued);
    due.update = InvokeFrame(updateInFlight_, "update", settings_.sessionId, std::move(unit));
  }
  return due;
}

Clock::time_point CallbackLink::NextDue(Clock::time_point now, const CallbackTimings& timings) const {
  Clock::time_point next = Clock::time_point::max();
  if (settings_.pingIntervalMs > 0) {
    // The extra millisecond matches the strict comparison in Serve: with a 1000 ms timeout nothing
    // has expired at exactly 1000, but at 1001 it has.
    next = pingInFlight_.empty() ? lastPing_ + PingEvery(timings)
                                 : pingSentAt_ + std::chrono::milliseconds(timings.pingTimeoutMs + 1);
  }
  if (!updateInFlight_.empty()) {
    next = std::min(next, updateSentAt_ + std::chrono::milliseconds(timings.updateTimeoutMs + 1));
  } else if (!updates_.empty()) {
    next = std::min(next, now);
  }
  return next;
}

CallbackLink::Answered CallbackLink::Answer(const Frame& answer) {
  if (answer.method == "ping" && !pingInFlight_.empty() && pingInFlight_ == answer.requestId) {
    pingInFlight_.clear();
    pingRoundTripMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pingSentAt_).count();
    return Answered::kPing;
  }
  if (answer.method == "update" && !updateInFlight_.empty() && updateInFlight_ == answer.requestId) {
    updateInFlight_.clear();
    unitInFlight_.reset();
    return Answered::kUpdate;
  }
  return Answered::kNothing;
}

void CallbackLink::Detach() {
  if (unitInFlight_) updates_.push_front(std::move(*unitInFlight_));
  unitInFlight_.reset();
  updateInFlight_.clear();
  pingInFlight_.clear();
}

void CallbackLink::Resume(CallbackSettings settings, Clock::time_point now) {
  Detach();
  settings_ = std::move(settings);
  lastPing_ = now;
}

}  // namespace ondrelxb::xbsim
