// Publishes many messages without waiting for each reply, then waits for all of them.
// Usage: xb_bulk [PORT] [COUNT]
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iostream>
#include <ondrelxb/xb.hpp>
#include <string>
#include <vector>

int main(int argc, char** argv) try {
  const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 7607);
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  xb::Client c({.port = port, .user = "joe"});

  // The measured time runs from before the first publish until the last receipt is in, so it
  // covers sending as well as the replies.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<xb::PublishReceipt>> receipts;
  receipts.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) receipts.push_back(c.publish_async("bulk", "message " + std::to_string(i)));
  int failed = 0;
  // Each get blocks until its own reply or failure is there. The try sits inside the loop so that
  // one failed message is counted and the others are still collected; an error thrown by
  // publish_async itself ends the program through the outer handler.
  for (auto& r : receipts) {
    try {
      r.get();
    } catch (const xb::error& e) {
      if (failed++ == 0) std::cerr << "first failure: " << e.what() << '\n';
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::cout << count - failed << " of " << count << " published in " << ms.count() << " ms\n";
  std::cout << "last: " << c.get("bulk").at(0).content << '\n';
  return failed == 0 ? 0 : 1;
} catch (const xb::error& e) {
  std::cerr << e.what() << '\n';
  return 1;
}
