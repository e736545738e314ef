// Subscribes to a topic, publishes three messages to it and prints them as they come.
// Usage: xb_subscribe [PORT]
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <ondrelxb/xb.hpp>

int main(int argc, char** argv) try {
  using namespace std::chrono_literals;
  const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 7607);
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;

  xb::Client c({.port = port, .user = "joe"});
  c.on_state([](xb::State s, std::error_code why) {
    if (s == xb::State::lost) std::cerr << "connection lost: " << why.message() << '\n';
  });
  // The handler runs on the client's dispatcher thread, one message at a time.
  xb::Subscription sub = c.subscribe("ticker", [&](const xb::Message& m) {
    std::cout << m.topic << ": " << m.content << '\n';
    std::lock_guard lock(mutex);
    ++count;
    arrived.notify_one();
  });
  for (const char* price : {"101.5", "101.7", "101.2"}) c.publish("ticker", price);

  std::unique_lock lock(mutex);
  if (!arrived.wait_for(lock, 10s, [&] { return count == 3; })) {
    std::cerr << "only " << count << " of 3 messages arrived\n";
    return 1;
  }
  return 0;
}  // ~Subscription unsubscribes, ~Client logs out
catch (const xb::error& e) {
  std::cerr << e.what() << '\n';
  return 1;
}
