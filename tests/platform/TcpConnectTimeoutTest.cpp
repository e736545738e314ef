// Connecting is bounded: an unanswered handshake or a hanging host lookup ends with an
// error naming the address and the time-out, while the main thread keeps pumping.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "platform/Errors.h"
#include "platform/EventHost.h"
#include "platform/TcpClient.h"
#include "support/LoopbackPeer.h"
#include "support/UnansweredListener.h"
#include "support/Watchdog.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using Clock = TEventHost::Clock;

// Folds the outcome into one string, so a test can compare an error text or "connected" in a
// single check. An exception that is not a SocketError passes through and fails the test.
std::string ConnectError(TTcpClient& client) {
  try {
    client.Connect();
  } catch (const SocketError& e) {
    return e.what();
  }
  return "connected";
}

TEST(TcpConnectTimeout, UnansweredHandshakeEndsAtTheTimeOutAndTheMainThreadKeepsPumping) {
  testing::Watchdog dog(20s, "a connect whose handshake is never answered");
  testing::UnansweredListener silent;
  TTcpClient client;
  EXPECT_EQ(client.GetConnectTimeout(), 10000);
  client.SetHost("127.0.0.1");
  client.SetPort(silent.Port());
  client.SetConnectTimeout(250);

  // A call handed to the main thread meanwhile runs while Connect waits.
  std::atomic<bool> connecting{false};
  std::atomic<bool> ranWhileConnecting{false};
  auto other = std::async(std::launch::async, [&] {
    TEventHost::HandOver([&] { ranWhileConnecting = connecting.load(); });
  });
  const auto start = Clock::now();
  // The main thread pumps nothing between starting the worker and this line, so the handed-over
  // call can see true only when it runs from inside Connect.
  connecting = true;
  const std::string error = ConnectError(client);
  connecting = false;
  const auto took = Clock::now() - start;
  other.get();

  EXPECT_EQ(error, "Could not connect to 127.0.0.1:" + std::to_string(silent.Port()) +
                       ": no connection within the connect time-out of 250 ms");
  // The lower bound shows that the whole time-out was waited; the upper one lies below the default
  // of 10 s, so an ignored setting would fail.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(ranWhileConnecting.load());
  EXPECT_FALSE(client.HasSocket());
}

// Stands in for a name server that never answers; tests never reach a real one.
struct HangingResolver {
  std::promise<void> release;
  // Needs release to be declared first: members are initialised in declaration order, and this
  // takes the future from it.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> returned;

  TResolver Get() {
    // The shared future is copied into the closure, but returned is reached through this, so the
    // struct must outlive a lookup still running. set_value may happen once, so one resolver
    // serves a single lookup.
    return [this, released = released](const std::string&, int) -> std::vector<TSocketAddress> {
      released.wait();
      returned.set_value();
      throw SocketError("lookup abandoned");
    };
  }
};

TEST(TcpConnectTimeout, HangingHostLookupEndsAtTheTimeOut) {
  testing::Watchdog dog(20s, "a connect whose host lookup hangs");
  HangingResolver resolver;
  TTcpClient client;
  client.SetHost("db.example");
  client.SetPort(7607);
  client.SetConnectTimeout(1000);
  client.SetResolver(resolver.Get());
  const auto start = Clock::now();
  EXPECT_EQ(ConnectError(client),
            "Could not connect to db.example:7607: host lookup within the connect time-out of 1 s");
  EXPECT_GE(Clock::now() - start, 1s);
  EXPECT_FALSE(client.HasSocket());
  // Let the lookup go, then wait until it has set returned; leaving earlier would destroy the
  // resolver while the abandoned lookup still uses it.
  resolver.release.set_value();
  resolver.returned.get_future().wait();  // the abandoned lookup ends on its own
}

TEST(TcpConnectTimeout, InjectedResolverIsUsedAndItsErrorReachesTheCaller) {
  testing::LoopbackPeer peer;
  TTcpClient client;
  client.SetHost("server.test");
  client.SetPort(peer.Port());
  std::string askedHost;
  int askedPort = 0;
  client.SetResolver([&](const std::string& host, int port) {
    askedHost = host;
    askedPort = port;
    TSocketAddress a;
    // Builds the loopback address by hand, port and address in network byte order, so the made-up
    // name needs no real lookup.
    auto* in = reinterpret_cast<sockaddr_in*>(&a.address);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<std::uint16_t>(port));
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.length = sizeof(sockaddr_in);
    return std::vector<TSocketAddress>{a};
  });
  client.Connect();
  EXPECT_TRUE(peer.Accept());
  EXPECT_TRUE(client.IsOpen());
  EXPECT_EQ(askedHost, "server.test");
  EXPECT_EQ(askedPort, peer.Port());

  // The explicit return type is needed because a body that just throws would deduce void. The
  // client is still open from the first Connect, and the failed second one leaves it without a
  // socket.
  client.SetResolver([](const std::string& host, int) -> std::vector<TSocketAddress> {
    throw SocketError("Could not resolve host '" + host + "': Name or service not known");
  });
  EXPECT_EQ(ConnectError(client), "Could not resolve host 'server.test': Name or service not known");
  EXPECT_FALSE(client.HasSocket());
}

TEST(TcpConnectTimeout, PortOutsideTheRangeIsRefusedWithoutConnecting) {
  testing::LoopbackPeer peer;
  // Each of these truncated to 16 bits would reach the peer's port or another one.
  for (const int port : {peer.Port() + 65536, peer.Port() - 65536, 65536, -1}) {
    // With a peer on 40000 the ports are 105536, -25536, 65536 and -1; cut to 16 bits they become
    // 40000, 40000, 0 and 65535.
    SCOPED_TRACE(port);
    TTcpClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    // The setter keeps the value as given; the range is checked by Connect.
    EXPECT_EQ(client.GetPort(), port);
    EXPECT_EQ(ConnectError(client),
              "Could not connect to 127.0.0.1:" + std::to_string(port) + ": port outside 1..65535");
    EXPECT_FALSE(client.HasSocket());
  }
  EXPECT_FALSE(peer.Accept(std::chrono::milliseconds(0))) << "a truncated port reached the peer";
}

}  // namespace
}  // namespace ondrelxb
