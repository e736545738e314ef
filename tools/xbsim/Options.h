#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ondrelxb::xbsim {

struct Options {
  std::string host = "127.0.0.1";
  bool hostGiven = false;
  int port = 7607;
  std::string user = "username";
  std::optional<std::string> password;  // no login is accepted without one, unless acceptAny
  std::string passwordFile;
  bool acceptAny = false;
  std::string nodeId = "node1";

  bool demo = false;
  bool demoTraffic = true;  // with demo: a few sessions publish and poll all the time
  int seedClients = 0;
  int seedTopics = 0;
  std::size_t historyMax = 10;  // messages each topic keeps

  std::size_t maxFrameBytes = 10 * 1024 * 1024;
  std::size_t maxOutputBytes = 64 * 1024 * 1024;  // per connection; reading pauses above it
  int pingTimeoutMs = 10000;
  int updateTimeoutMs = 10000;
  int disconnectCloseMs = 120;
  // A killed session's socket is reset this long after the kill.
  int killResetMs = 5000;
  // Sessions kept while their socket is gone: their queue bound and the time-out of a
  // connect QoS that names none (0: none).
  std::size_t keptQueueMax = 10000;
  long long sessionTimeoutMs = 86400000;
  // A resumed session's connect reply goes out before its first queued update.
  bool connectReplyFirst = false;
  int minPingIntervalMs = 10;
  bool verbose = false;
  bool quiet = false;  // no log lines at all

  // Fault injection. All but delayMs, burst and padBlanks spare the connect reply
  // unless faultLogin is set, so that a client can log in and then meet the fault.
  int delayMs = 0;
  // Like a network link: every frame leaves this long after it was sent (a reply: after
  // its request arrived), in order, however many are on their way at once.
  int linkDelayMs = 0;
  bool dropReplies = false;
  int closeAfter = 0;
  bool closeMidFrame = false;
  bool garbage = false;
  bool hugeLength = false;
  bool errorReplies = false;
  int burst = 0;
  bool padBlanks = false;
  bool faultLogin = false;

  // TLS: served when a certificate is given; a client CA makes client certificates required.
  std::string tlsCert;
  std::string tlsKey;
  std::string tlsClientCa;
  std::string tlsVersion;  // "" (1.2 and 1.3), "1.2" or "1.3"
};

struct ParsedArgs {
  Options options;
  bool help = false;
  std::string error;  // non-empty: a usage error
};

ParsedArgs ParseArgs(int argc, const char* const* argv);

// Fills options.password from --password-file or else from the environment text
// (nullptr when the variable is unset). Returns an error text, empty on success.
std::string LoadPassword(Options& options, const char* environmentValue);

std::string HelpText();

}  // namespace ondrelxb::xbsim
