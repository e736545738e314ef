// Asks for a value with a short time-out and tells the failures apart by their code.
// Usage: xb_timeout [PORT]
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <ondrelxb/xb.hpp>
#include <string>

namespace {

// Prints the first value of the topic, or why there is none; false on failure.
bool Show(xb::Client& c, const std::string& topic) {
  using namespace std::chrono_literals;
  try {
    const auto values = c.get(topic, 500ms);
    std::cout << topic << " = " << (values.empty() ? "(nothing)" : values.front().content) << '\n';
    return true;
  } catch (const xb::error& e) {
    if (e.code() == xb::errc::timeout) {
      std::cout << topic << ": no answer within 500 ms\n";
    } else if (e.code() == xb::errc::server_error) {
      std::cout << topic << ": refused by the server (" << e.server_code() << ")\n";
    } else if (e.code() == xb::errc::connection_lost) {
      std::cout << topic << ": the connection is gone\n";
    } else {
      throw;
    }
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) try {
  const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 7607);
  xb::Client c({.port = port, .user = "joe"});
  const bool uptime = Show(c, "__cmd:?uptime");
  const bool unknown = Show(c, "__cmd:?noSuchValue");
  // A reachable server answers the first and refuses the second.
  return uptime && !unknown ? 0 : 1;
} catch (const xb::error& e) {
  std::cerr << e.what() << " [" << e.code().message() << "]\n";
  return 2;
}
