/*
 * Checks over TLS that a client can publish and read back when the server's certificate verifies
 * against the given CA file, and that constructing the client throws when it does not.
 */
#include <gtest/gtest.h>

#include <ondrelxb/xb.hpp>
#include <string>

#include "support/ChildProcess.h"
#include "support/TestCerts.h"

namespace {

using namespace std::chrono_literals;
using ondrelxb::testing::TestCerts;
using ondrelxb::testing::XbsimServer;

TEST(XbTls, VerifiedServerWorksAnUnverifiedOneIsRefusedBeforeTheLogin) {
  TestCerts certs;
  XbsimServer server({"--tls-cert", certs.Server().cert, "--tls-key", certs.Server().key});
  xb::Options o{.port = static_cast<std::uint16_t>(server.Port()),
                .user = "username",
                .password = XbsimServer::kPassword,
                .connect_timeout = 5s,
                .tls = {.enabled = true, .ca_file = certs.CaFile()}};
  {
    xb::Client c(o);
    EXPECT_EQ(c.publish("t", "over tls").state, "OK");
    EXPECT_EQ(c.get("t").at(0).content, "over tls");
  }
  // Server, port and login stay as they were, so the changed CA file alone accounts for the
  // refusal.
  o.tls.ca_file = certs.OtherCaFile();
  try {
    xb::Client c(o);
    FAIL() << "logged in to an unverified server";
  } catch (const xb::error& e) {
    EXPECT_EQ(e.code(), xb::errc::no_server) << e.what();
  }
}

}  // namespace
