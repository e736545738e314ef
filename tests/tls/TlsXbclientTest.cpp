// xbclient --tls against xbsim serving TLS.

#include <gtest/gtest.h>

#include <string>

#include "support/ChildProcess.h"
#include "support/TestCerts.h"

namespace ondrelxb {
namespace {

using testing::ChildProcess;
using testing::TestCerts;
using testing::XbsimServer;

// Runs the xbclient program as a child process against one TLS server and judges it by exit code
// and output: 0 for a get that works, 1 for a connection that fails, 2 for wrong usage. The
// password is passed in the environment, and the traced run must not print it.
TEST(TlsXbclient, GetOverTlsAndUnknownCaExitsOne) {
  const TestCerts certs;
  XbsimServer server({"--tls-cert", certs.Server().cert, "--tls-key", certs.Server().key});
  const std::string port = std::to_string(server.Port());
  const ChildProcess::EnvChanges env{{"XB_PASSWORD", XbsimServer::kPassword}};

  ChildProcess ok(XBCLIENT_PATH, {"--port", port, "--tls", "--ca", certs.CaFile(), "--trace", "get", "__cmd:?nodeId"},
                  env);
  EXPECT_EQ(ok.Finish(), 0) << ok.err;
  // Both streams are searched, as a leaked password would be as bad in either.
  const std::string all = ok.out + ok.err;
  EXPECT_NE(ok.out.find("node1\n"), std::string::npos) << ok.out;
  EXPECT_NE(all.find("TZvCommAdapterIndy: Connect"), std::string::npos) << all;  // trace was on
  EXPECT_EQ(all.find(XbsimServer::kPassword), std::string::npos) << all;

  ChildProcess unknown(XBCLIENT_PATH, {"--port", port, "--tls", "--ca", certs.OtherCaFile(), "get", "__cmd:?nodeId"},
                       env);
  EXPECT_EQ(unknown.Finish(), 1);
  // Nothing on standard output, so a script reading it cannot take an error for a result.
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("certificate verify failed: self-signed certificate in certificate chain"),
            std::string::npos)
      << unknown.err;

  // Without --tls the client speaks plain frames to the TLS port: refused, not hung.
  ChildProcess plain(XBCLIENT_PATH, {"--port", port, "--connect-timeout", "3", "get", "__cmd:?nodeId"}, env);
  EXPECT_EQ(plain.Finish(), 1);

  // The TLS options without --tls are refused as wrong usage, not silently ignored, which would
  // leave the user on a plain connection.
  ChildProcess usage(XBCLIENT_PATH, {"--port", port, "--ca", certs.CaFile(), "get", "x"}, env);
  EXPECT_EQ(usage.Finish(), 2);
  EXPECT_NE(usage.err.find("--ca, --cert and --key need --tls"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace ondrelxb
