/*
 * Runs the simulated server until SIGINT or SIGTERM. Options and password are settled before the
 * server is built, and the listening addresses are printed before Run() blocks. The exit code is 2
 * for bad options or password, 1 for an exception from the server and 0 otherwise.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Options.h"
#include "Server.h"

namespace {

ondrelxb::xbsim::Server* g_server = nullptr;

extern "C" void OnSignal(int) {
  if (g_server != nullptr) g_server->Stop();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ondrelxb::xbsim;
  ParsedArgs args = ParseArgs(argc, argv);
  if (args.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (!args.error.empty()) {
    std::fprintf(stderr, "xbsim: %s\n", args.error.c_str());
    return 2;
  }
  if (const std::string error = LoadPassword(args.options, std::getenv("XBSIM_PASSWORD")); !error.empty()) {
    std::fprintf(stderr, "xbsim: %s\n", error.c_str());
    return 2;
  }
  try {
    Server server(args.options);
    server.Start();
    for (const auto& address : server.ListenAddresses()) std::printf("listening on %s\n", address.c_str());
    // Piped stdout is fully buffered, so the lines could otherwise stay unseen while Run() blocks.
    std::fflush(stdout);
    // Set before the handlers are installed, so the first signal already finds the server.
    g_server = &server;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a closed connection then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    server.Run();
    g_server = nullptr;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xbsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
