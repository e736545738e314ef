#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Options.h"

namespace ondrelxb::xbsim {

// Reply bytes after fault injection.
struct Faulted {
  std::string bytes;
  bool closeAfter = false;  // the connection ends after these bytes
};

// Fault injection as a filter on the bytes that answer a request. Faults spare
// the connect reply unless faultLogin is set, so that a client can log in first.
class FaultFilter {
 public:
  explicit FaultFilter(const Options& options) : o_(options) {}

  bool Applies(std::string_view method) const { return method != "connect" || o_.faultLogin; }
  // An error reply stands in for the request's own answer.
  bool InjectsError(std::string_view method) const { return o_.errorReplies && Applies(method); }
  // Empty when the reply is dropped.
  std::optional<Faulted> Filter(std::string_view method, std::string bytes) const;
  // True when the connection ends after this many requests.
  bool ClosesAfter(std::uint64_t requests) const {
    return o_.closeAfter > 0 && requests >= static_cast<std::uint64_t>(o_.closeAfter);
  }
  int DelayMs() const { return o_.delayMs; }

 private:
  const Options& o_;
};

}  // namespace ondrelxb::xbsim
