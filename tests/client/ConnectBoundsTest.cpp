// The component's connect time-out and port check reach the TCP connection through
// the protocol handler and its adapter.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "client/zvOndrelXBExpress.h"
#include "platform/EventHost.h"
#include "support/ClientHelpers.h"
#include "support/LoopbackPeer.h"
#include "support/UnansweredListener.h"
#include "support/Watchdog.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using testing::ErrorOf;

// Checks the bounds the component sets on a connect attempt, over loopback sockets. AimAtLoopback
// fills in address, port and login names; each test then opens the component and compares the
// error, one against a listener that does not answer, one with a port beyond 65535.
void AimAtLoopback(TOndrelXBExpress& client, int port) {
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  client.GetOptionsConnect()->SetSessionName("joe");
  client.GetOptionsConnect()->SetUserName("username");
}

TEST(ConnectBounds, UnansweredServerEndsTheLoginAtTheComponentsTimeOut) {
  testing::Watchdog dog(20s, "a login whose handshake is never answered");
  testing::UnansweredListener silent;
  TOndrelXBExpress client;
  EXPECT_EQ(client.GetConnectTimeout(), 10000);
  AimAtLoopback(client, silent.Port());
  client.SetConnectTimeout(300);
  // The limit of 5 s is well above the 300 ms set and below the 10000 ms default, so a time-out
  // that was not passed on fails the test.
  const auto start = TEventHost::Clock::now();
  EXPECT_EQ(ErrorOf([&] { client.Open(); }),
            "Could not connect to 127.0.0.1:" + std::to_string(silent.Port()) +
                ": no connection within the connect time-out of 300 ms");
  EXPECT_LT(TEventHost::Clock::now() - start, 5s);
  EXPECT_FALSE(client.GetConnected());
}

TEST(ConnectBounds, PortOutsideTheRangeRaisesAndReachesNoServer) {
  testing::LoopbackPeer peer;
  TOndrelXBExpress client;
  // With a peer at 40000 this is 105536; a cast to 16 bits would give 40000 again and reach the
  // peer, which the zero-wait Accept would show.
  const int port = peer.Port() + 65536;  // the peer's port once cut to 16 bits
  AimAtLoopback(client, port);
  EXPECT_EQ(ErrorOf([&] { client.Open(); }),
            "Could not connect to 127.0.0.1:" + std::to_string(port) + ": port outside 1..65535");
  EXPECT_FALSE(client.GetConnected());
  EXPECT_FALSE(peer.Accept(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace ondrelxb
