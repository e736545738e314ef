#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Options.h"

namespace ondrelxb::xbsim {

// The simulated server. Start() binds and listens, Run() serves every client on
// the calling thread until Stop(), which any thread or a signal handler may call.
class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Returns the port listened on; throws std::runtime_error when that fails.
  std::uint16_t Start();
  void Run();
  // "ADDR:PORT" of every listening socket, the first one first.
  std::vector<std::string> ListenAddresses() const;
  void Stop() noexcept;

  // Handles bytes as if a new connection had sent them and then closed, without
  // Start(); returns what was sent back. The model
  // keeps what the requests changed. Lets a fuzzer drive the request handling.
  std::string Feed(std::string_view bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int wakeWrite_ = -1;
};

}  // namespace ondrelxb::xbsim
