// soak: many logins kept busy against one server; exit 0 when nothing was lost.

#include <cstdlib>
#include <iostream>
#include <string>

#include "Soak.h"
#include "log/ZvLogFactory.h"

namespace {

// Turns the command line and XB_PASSWORD into SoakOptions, runs the soak and prints a summary
// line, then one line per failure. The exit status is 0 when the report holds no failure, 1 when
// it does and 2 for a usage error; --help ends with 0 at once. The window, the settling time and
// the wait passes have no option here and keep their defaults.
const char* const kUsage =
    "Usage: soak [--host H] [--port P] [--user U] [--connections N] [--seconds S]\n"
    "Keeps N logins (default 20) busy with get, publish and subscribe for S seconds (default 60),\n"
    "then checks that every update reached every subscriber exactly once and that every\n"
    "request got its own reply. The password is read from XB_PASSWORD.\n";

}  // namespace

int main(int argc, char** argv) {
  ondrelxb::soak::SoakOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Apart from --help, arguments come in pairs, so a last argument without a partner is refused
    // before its name is looked at.
    if (i + 1 >= argc) {
      std::cerr << "soak: " << arg << " needs a value\n" << kUsage;
      return 2;
    }
    const std::string value = argv[++i];
    try {
      if (arg == "--host") {
        options.host = value;
      } else if (arg == "--user") {
        options.user = value;
      } else if (arg == "--port") {
        options.port = std::stoi(value);
      } else if (arg == "--connections") {
        options.connections = std::stoi(value);
      } else if (arg == "--seconds") {
        options.seconds = std::stod(value);
      } else {
        std::cerr << "soak: unknown option " << arg << "\n" << kUsage;
        return 2;
      }
    } catch (const std::exception&) {
      std::cerr << "soak: " << arg << " needs a number: " << value << "\n";
      return 2;
    }
  }
  if (options.connections < 1 || options.seconds <= 0 || options.port < 1 || options.port > 65535) {
    std::cerr << "soak: connections, seconds and port must be positive\n";
    return 2;
  }
  // There is no password option, which keeps it out of process listings; an unset variable leaves
  // it empty.
  if (const char* password = std::getenv("XB_PASSWORD")) options.password = password;
  ondrelxb::TLogFactory::GetLogger()->SetLevel(ondrelxb::llFatal);  // time-outs are counted, not logged

  const auto report = ondrelxb::soak::RunSoak(options);
  // Each update is due once per connection, as every connection subscribes: 3000 published over 20
  // connections make 60000 due.
  std::cout << options.connections << " connections, " << options.seconds << " s: " << report.requests
            << " requests answered, " << report.published << " updates published, " << report.delivered
            << " deliveries (" << report.published * static_cast<unsigned>(options.connections) << " due)\n";
  for (const auto& failure : report.failures) std::cout << "FAILED: " << failure << "\n";
  return report.Ok() ? 0 : 1;
}
