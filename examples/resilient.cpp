// A subscriber that survives a lost connection and a server restart: it logs in
// again by itself, subscribes again, and prints COUNT messages of the topic "ticker".
// Usage: xb_resilient [PORT [COUNT]]
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <ondrelxb/xb.hpp>

int main(int argc, char** argv) try {
  using namespace std::chrono_literals;
  const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 7607);
  const int wanted = argc > 2 ? std::atoi(argv[2]) : 3;
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;

  // Reconnect with a growing pause (100 ms, 200 ms, ... at most 2 s); resumable asks the
  // server to keep the session, and what is published meanwhile, while we are away.
  // Point-to-point messages, and any other no subscription claims: from the login on,
  // for a kept session delivers what it kept at once.
  xb::Client c({.port = port,
                .user = "joe",
                .reconnect = {.enabled = true, .first_delay = 100ms, .backoff = 2.0, .max_delay = 2s},
                .resumable = true,
                .on_message = [](const xb::Message& m) {
                  std::cout << "direct " << m.topic << ": " << m.content << std::endl;
                }});
  c.on_state([](xb::State s, std::error_code) {
    if (s == xb::State::reconnecting) std::cout << "reconnecting" << std::endl;
    if (s == xb::State::connected) std::cout << "connected" << std::endl;
    if (s == xb::State::lost) std::cout << "lost" << std::endl;
  });
  xb::Subscription sub = c.subscribe("ticker", [&](const xb::Message& m) {
    if (m.initial) return;  // the stored message a new subscription gets first
    std::cout << m.topic << ": " << m.content << std::endl;
    std::lock_guard lock(mutex);
    ++count;
    arrived.notify_one();
  });

  std::unique_lock lock(mutex);
  if (!arrived.wait_for(lock, 60s, [&] { return count >= wanted; })) {
    std::cerr << "only " << count << " of " << wanted << " messages arrived\n";
    return 1;
  }
  return 0;
} catch (const xb::error& e) {
  std::cerr << e.what() << '\n';
  return 1;
}
