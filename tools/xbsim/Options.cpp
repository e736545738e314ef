#include "Options.h"

#include <arpa/inet.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace ondrelxb::xbsim {

namespace {

// Accepts text only when the whole of it is a decimal number within low and high, both included.
// from_chars takes no leading blank or plus sign and stops at the first foreign character, so
// "12x" leaves ptr short of end and fails. A number too large for long long is reported through
// ec. After a range failure value has already been written, so callers must go by the result.
bool ParseInt(std::string_view text, long long low, long long high, long long& value) {
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end && value >= low && value <= high;
}

bool IsLoopback(const std::string& host) {
  in_addr addr{};
  // inet_pton takes dotted IPv4 here, so a host name or an IPv6 address such as ::1 is refused.
  if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

}  // namespace

ParsedArgs ParseArgs(int argc, const char* const* argv) {
  ParsedArgs result;
  Options& o = result.options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view& out) {
      if (i + 1 >= argc) {
        result.error = "option " + std::string(arg) + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    auto number = [&](long long low, long long high, auto& target) {
      std::string_view text;
      if (!value(text)) return false;
      long long v = 0;
      if (!ParseInt(text, low, high, v)) {
        result.error = "option " + std::string(arg) + " needs a number from " +
                       std::to_string(low) + " to " + std::to_string(high) + ", not '" +
                       std::string(text) + "'";
        return false;
      }
      target = static_cast<std::remove_reference_t<decltype(target)>>(v);
      return true;
    };
    std::string_view text;
    bool ok = true;
    if (arg == "-h" || arg == "--help") {
      result.help = true;
    } else if (arg == "--host") {
      ok = value(text);
      if (ok) {
        o.host = text == "localhost" ? "127.0.0.1" : std::string(text);
        o.hostGiven = true;
        if (!IsLoopback(o.host)) {
          result.error = "--host must be an IPv4 loopback address (127.x.x.x), not '" + o.host + "'";
          ok = false;
        }
      }
    } else if (arg == "--port") {
      ok = number(0, 65535, o.port);
    } else if (arg == "--user") {
      ok = value(text);
      if (ok) o.user = text;
    } else if (arg == "--password-file") {
      ok = value(text);
      if (ok) o.passwordFile = text;
    } else if (arg == "--accept-any") {
      o.acceptAny = true;
    } else if (arg == "--node-id") {
      ok = value(text);
      if (ok) o.nodeId = text;
      if (ok && (o.nodeId.empty() || o.nodeId.find_first_of("/,'\"<>& ") != std::string::npos)) {
        result.error = "--node-id must be a plain name";
        ok = false;
      }
    } else if (arg == "--demo") {
      o.demo = true;
    } else if (arg == "--demo-traffic") {
      ok = value(text);
      if (ok && text != "on" && text != "off") {
        result.error = "--demo-traffic takes on or off, not '" + std::string(text) + "'";
        ok = false;
      }
      if (ok) o.demoTraffic = text == "on";
    } else if (arg == "--clients") {
      ok = number(0, 1000000, o.seedClients);
    } else if (arg == "--topics") {
      ok = number(0, 1000000, o.seedTopics);
    } else if (arg == "--history-max") {
      ok = number(1, 1000000, o.historyMax);
    } else if (arg == "--max-frame") {
      ok = number(64, 1000000000, o.maxFrameBytes);
    } else if (arg == "--ping-timeout-ms") {
      ok = number(1, 86400000, o.pingTimeoutMs);
    } else if (arg == "--update-timeout-ms") {
      ok = number(1, 86400000, o.updateTimeoutMs);
    } else if (arg == "--kill-reset-ms") {
      ok = number(0, 3600000, o.killResetMs);
    } else if (arg == "--kept-queue-max") {
      ok = number(0, 100000000, o.keptQueueMax);
    } else if (arg == "--session-timeout-ms") {
      ok = number(0, 31536000000LL, o.sessionTimeoutMs);
    } else if (arg == "--connect-reply-first") {
      o.connectReplyFirst = true;
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--delay-ms") {
      ok = number(0, 3600000, o.delayMs);
    } else if (arg == "--link-delay-ms") {
      ok = number(0, 3600000, o.linkDelayMs);
    } else if (arg == "--drop-replies") {
      o.dropReplies = true;
    } else if (arg == "--close-after") {
      ok = number(1, 1000000000, o.closeAfter);
    } else if (arg == "--close-mid-frame") {
      o.closeMidFrame = true;
    } else if (arg == "--garbage") {
      o.garbage = true;
    } else if (arg == "--huge-length") {
      o.hugeLength = true;
    } else if (arg == "--error-replies") {
      o.errorReplies = true;
    } else if (arg == "--burst") {
      ok = number(1, 10000000, o.burst);
    } else if (arg == "--pad-blanks") {
      o.padBlanks = true;
    } else if (arg == "--fault-login") {
      o.faultLogin = true;
    } else if (arg == "--tls-cert") {
      ok = value(text);
      if (ok) o.tlsCert = text;
    } else if (arg == "--tls-key") {
      ok = value(text);
      if (ok) o.tlsKey = text;
    } else if (arg == "--tls-client-ca") {
      ok = value(text);
      if (ok) o.tlsClientCa = text;
    } else if (arg == "--tls-version") {
      ok = value(text);
      if (ok) o.tlsVersion = text;
      if (ok && o.tlsVersion != "1.2" && o.tlsVersion != "1.3") {
        result.error = "--tls-version must be 1.2 or 1.3";
        ok = false;
      }
    } else if (arg == "--password") {
      result.error = "the password is not taken from the command line: set XBSIM_PASSWORD or use --password-file";
      ok = false;
    } else {
      result.error = "unknown option '" + std::string(arg) + "' (see xbsim --help)";
      ok = false;
    }
    if (!ok) return result;
  }
  if (o.tlsCert.empty() != o.tlsKey.empty()) {
    result.error = "--tls-cert and --tls-key go together";
  } else if (o.tlsCert.empty() && (!o.tlsClientCa.empty() || !o.tlsVersion.empty())) {
    result.error = "--tls-client-ca and --tls-version need --tls-cert and --tls-key";
  }
  return result;
}

// The file wins over the environment, and a file that cannot be opened is an error even when the
// variable is set.
std::string LoadPassword(Options& options, const char* environmentValue) {
  if (!options.passwordFile.empty()) {
    std::ifstream in(options.passwordFile, std::ios::binary);
    if (!in) return "cannot read the password file '" + options.passwordFile + "'";
    std::string line;
    std::getline(in, line);
    // getline drops the newline but, in a stream opened as binary, leaves the carriage return of a
    // file with Windows line ends; left in, it would become part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    options.password = line;
  } else if (environmentValue != nullptr) {
    options.password = environmentValue;
  }
  if (!options.password && !options.acceptAny) {
    return "no password set: set XBSIM_PASSWORD, use --password-file FILE, or --accept-any";
  }
  return {};
}

std::string HelpText() {
  return R"(Usage: xbsim [OPTIONS]
A simulated message server speaking the SOCKET protocol on loopback only.

Listening and login:
  --host ADDR           loopback address to listen on (default 127.0.0.1); without it the
                        machine's own address is listened on too when that is a loopback one
  --port P              TCP port (default 7607; 0 picks a free one). The first line on
                        standard output is "listening on ADDR:PORT"
  --user NAME           user name a login must carry (default "username")
  --password-file FILE  the password is the first line of FILE; otherwise it is taken from
                        the environment variable XBSIM_PASSWORD (never from the command line)
  --accept-any          accept any user name and password (demos only)
  --node-id ID          the node id shown in administrative answers (default node1)

Seeded model:
  --demo                a handful of clients, sessions, topics and subscriptions, with live
                        traffic: jack and orders-service publish, monitor polls and takes
                        updates, twice a second
  --demo-traffic on|off the demo's live traffic (default on); off: the seeded values stay
  --clients N           N extra clients with one session each
  --topics M            M extra topics; each seeded client subscribes to one of them

Topics:
  --history-max N       messages each topic keeps, the oldest dropped first (default 10;
                        1: the last one only). A get or subscribe QoS's history element
                        asks for up to that many of them

Sessions:
  A login whose session name carries a positive id ("joe/7") and whose callback asks for
  retries='-1' keeps its session, subscriptions and queued updates while its socket is
  gone; a new login with that name resumes it (same secret session id, reconnected true)
  and gets the queued updates at once, the first one before the connect reply. Any other
  session ends with its socket.
  --kept-queue-max N    updates a kept session queues while its socket is gone (default
                        10000); further ones are dropped, with a log line
  --session-timeout-ms MS  a kept session ends this long after its socket went, unless its
                        connect QoS names a session timeout (default 86400000; 0: never)
  --connect-reply-first send a resumed session's connect reply before its queued updates
  --kill-reset-ms MS    reset a killed session's socket this long after the kill
                        (default 5000)

Limits:
  --max-frame BYTES     largest accepted frame (default 10485760); a larger length field
                        closes that connection
  --ping-timeout-ms MS  drop a session whose ping stays unanswered this long (default 10000)
  --update-timeout-ms MS  give up on an unconfirmed update after this long and send the
                        next one (default 10000)
  --verbose             one line per request on standard error
  --quiet               no log lines (logins, refusals, dropped sessions) on standard error
  --link-delay-ms N     a network link: every frame the server sends leaves N ms after
                        its request arrived (updates and pings: after they were sent),
                        in order, with any number on their way at once

TLS (the same frames inside TLS 1.2 or 1.3):
  --tls-cert FILE       serve TLS with this certificate (chain), PEM
  --tls-key FILE        its private key, PEM
  --tls-client-ca FILE  require a client certificate issued by this CA
  --tls-version V       offer only TLS 1.2 or only 1.3

Fault injection (all but --delay-ms, --burst and --pad-blanks spare the connect reply):
  --delay-ms N          send every reply N milliseconds late
  --drop-replies        send no replies at all
  --close-after N       answer the first N requests of each connection, then close it
  --close-mid-frame     send the first half of each reply, then close the connection
  --garbage             send bytes that are no frame instead of each reply
  --huge-length         send a reply whose length field claims 9999999999 bytes
  --error-replies       answer every request with an exception ("E") frame
  --burst N             after each subscribe, send N updates to the subscriber, each as
                        soon as the previous one is confirmed
  --pad-blanks          write length fields right-aligned with blanks, not zeros
  --fault-login         let the faults above hit the connect reply as well

Stops cleanly on SIGINT or SIGTERM.
)";
}

}  // namespace ondrelxb::xbsim
