#pragma once

// Keeps many logins to one server busy with get, publish and subscribe, and checks
// that every update published reached every subscriber exactly once and that every
// request got its own reply.

#include <cstdint>
#include <string>
#include <vector>

namespace ondrelxb::soak {

struct SoakOptions {
  std::string host = "127.0.0.1";
  int port = 7607;
  std::string user = "username";
  std::string password;
  int connections = 20;
  double seconds = 60;
  // Updates published but not yet delivered everywhere; publishers wait above it so
  // that no server-side callback queue overflows.
  int window = 200;
  double settleSeconds = 10;  // how long deliveries may trail the last publish
  int waitIterations = 0;  // a request's wait in passes of about 1 ms; 0 keeps the library's
};

struct SoakReport {
  std::uint64_t requests = 0;   // every request that got a reply, logins included
  std::uint64_t published = 0;  // updates published on the shared topic
  std::uint64_t delivered = 0;  // updates taken by all subscribers together
  std::vector<std::string> failures;
  bool Ok() const { return failures.empty(); }
};

SoakReport RunSoak(const SoakOptions& options);

}  // namespace ondrelxb::soak
