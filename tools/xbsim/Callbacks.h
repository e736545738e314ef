#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>

#include "Clock.h"
#include "Frame.h"

namespace ondrelxb::xbsim {

// What a connect QoS asks of the callback queue.
struct CallbackSettings {
  std::string sessionId;  // sent back with every update
  int pingIntervalMs = 0;  // 0: no pings
  std::size_t maxEntries = 1000;
  bool keep = false;  // a kept session's: an unanswered update is sent again after a new login
};

struct CallbackTimings {
  int pingTimeoutMs = 10000;
  int updateTimeoutMs = 10000;
  int minPingIntervalMs = 10;
};

// One session's traffic towards its client: queued updates, one update and one
// ping in flight at a time, and their time-outs.
class CallbackLink {
 public:
  // client and sessionName name the request ids ("client/joe:ping:...").
  CallbackLink(CallbackSettings settings, const std::string& client, const std::string& sessionName,
               Clock::time_point now);

  // False when the queue already holds limit updates.
  bool Enqueue(MsgUnit unit, std::size_t limit);
  std::size_t MaxEntries() const { return settings_.maxEntries; }
  // Updates dropped because the queue was full.
  std::uint64_t Overflowed() const { return overflowed_; }
  // The socket is gone: nothing is in flight any more, and a kept session's
  // unanswered update goes back to the front of the queue.
  void Detach();
  // A new login took the session up: its callback settings from now on.
  void Resume(CallbackSettings settings, Clock::time_point now);
  std::size_t Queued() const { return updates_.size(); }
  // The round trip of the last answered ping, 0 before the first.
  long long PingRoundTripMs() const { return pingRoundTripMs_; }

  struct Due {
    bool pingTimedOut = false;  // the client is gone: drop its connection
    bool updateTimedOut = false;  // the next update goes out regardless
    std::optional<Frame> ping;
    std::optional<Frame> update;
  };
  // stamp makes the unique part of a request id.
  Due Serve(Clock::time_point now, const CallbackTimings& timings, const std::function<std::string()>& stamp);
  Clock::time_point NextDue(Clock::time_point now, const CallbackTimings& timings) const;

  enum class Answered { kNothing, kPing, kUpdate };
  // Matches a client's answer to what is in flight.
  Answered Answer(const Frame& answer);

 private:
  Clock::duration PingEvery(const CallbackTimings& timings) const;

  CallbackSettings settings_;
  std::string pingPrefix_;
  std::string updatePrefix_;
  std::list<MsgUnit> updates_;  // a deque would allocate even when empty
  std::uint64_t overflowed_ = 0;
  std::string updateInFlight_;  // request id, empty when none
  std::optional<MsgUnit> unitInFlight_;  // kept sessions only, as queued
  Clock::time_point updateSentAt_{};
  std::string pingInFlight_;
  Clock::time_point pingSentAt_{};
  Clock::time_point lastPing_{};
  long long pingRoundTripMs_ = 0;
};

}  // namespace ondrelxb::xbsim
