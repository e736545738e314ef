// The client component over TLS against xbsim serving TLS, and the faults a TLS
// connection can meet: each a clear error within the connect bound.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/zvOndrelXBExpress.h"
#include "platform/EventHost.h"
#include "protocol/xbSocket.h"
#include "qos/xbQosTypes.h"
#include "support/ChildProcess.h"
#include "support/ClientHelpers.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/TestCerts.h"
#include "support/Watchdog.h"
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using testing::AimAt;
using testing::ErrorOf;
using testing::LogCapture;
using testing::TestCerts;
using testing::XbsimServer;

// Runs the client component end to end over TLS, and against servers or certificates it must
// refuse. The tests share one set of certificates, made on first use and kept until the program
// ends, so pointers to its pairs stay usable in a case table. The usual path is a fresh
// XbsimServer started with ServeTls arguments, AimAt to point a client at it, then SetTls with
// Trusting before Open, as the settings must be there when the connection is made. Results are
// read back through requests, the update callback, the error text and the captured log.
const TestCerts& Certs() {
  static const TestCerts certs;
  return certs;
}

// The extra arguments go behind the certificate and key, so one helper serves plain TLS, a fixed
// version and a demanded client certificate. A server started without these arguments speaks plain
// frames.
std::vector<std::string> ServeTls(const TestCerts::Pair& pair, std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--tls-cert", pair.cert, "--tls-key", pair.key};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Certificate and key are set as a pair or left at their defaults; a null clientCert means the
// client has none to offer.
TTlsSettings Trusting(const std::string& caFile, const TestCerts::Pair* clientCert = nullptr) {
  TTlsSettings tls;
  tls.enabled = true;
  tls.caFile = caFile;
  if (clientCert != nullptr) {
    tls.certFile = clientCert->cert;
    tls.keyFile = clientCert->key;
  }
  return tls;
}

// Needs an opened client. The casts are to references, so another handler or adapter type throws
// std::bad_cast and fails the test instead of giving an empty version.
std::string TlsVersionOf(TOndrelXBExpress& client) {
  auto& handler = dynamic_cast<TxbProtocolHandlerIndy&>(*client.GetAccess());
  return dynamic_cast<TZvCommAdapterIndy&>(*handler.GetAdapter()).GetClient().TlsVersion();
}

// One full request and answer. An empty result becomes "(none)", so a missing message shows up as
// a failed comparison and not as an access past the end of the list.
std::string Value(TOndrelXBExpress& client, const std::string& oid) {
  const IMsgUnitListPtr units = client.Get(std::make_shared<TGetKey>(oid, false), std::make_shared<TGetQos>());
  return units->GetCount() > 0 ? units->Get(0)->GetContent() : std::string("(none)");
}

// Looks for the word securityService as well, so a line containing it fails even if the password
// itself is not in it.
void ExpectPasswordNeverLogged(const LogCapture& log) {
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.text.find(XbsimServer::kPassword), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("securityService"), std::string::npos) << line.text;
  }
}

TEST(TlsClient, PublishGetSubscribeAndLogoutOverTlsWithTraceLogging) {
  // Declared first and so destroyed last: the limit also covers the teardown of the client and the
  // server.
  testing::Watchdog dog(60s, "the main paths over TLS");
  LogCapture log;  // trace level: every frame is logged
  XbsimServer server(ServeTls(Certs().Server()));
  TOndrelXBExpress client;
  AimAt(client, server);
  client.SetTls(Trusting(Certs().CaFile()));
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> contents;
  // The wait further down blocks the main thread without pumping events, so updates still due by
  // then must come in on another thread; hence the mutex around contents.
  client.SetOnUpdate([&](const std::string&, const std::string&, const std::string& content, const std::string&) {
    {
      std::lock_guard lock(mutex);
      contents.push_back(content);
    }
    arrived.notify_all();
  });
  client.Open();
  EXPECT_EQ(TlsVersionOf(client), "TLSv1.3");
  IXmlBlasterAccess& access = *client.GetAccess();
  IXmlConverter& xml = *access.GetXmlConverter();
  const std::string oid = "tls.test.topic";
  access.Subscribe(std::make_shared<TSubscribeKey>(oid), std::make_shared<TSubscribeQos>());
  const std::string key = xml.PublishKeyToXml(std::make_shared<TPublishKey>(oid));
  const std::string qos = xml.PublishQosToXml(std::make_shared<TPublishQos>());
  // Larger than one TLS record, so a frame spans several of them.
  const std::string big(100000, 'x');
  // A TLS record holds at most 16384 bytes of plaintext, so the 100000 bytes need at least seven.
  // The short m3 behind them would be damaged if the end of the big frame were misjudged.
  for (const std::string& content : {std::string("m1"), big, std::string("m3")}) {
    EXPECT_NE(access.Publish(std::make_shared<TMsgUnit>(key, content, qos)), nullptr);
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 20s, [&] { return contents.size() >= 3; }));
    // Compared under the same lock as the wait, and exactly: a fourth or doubled update that is
    // already in fails here, though the wait accepts three or more.
    EXPECT_EQ(contents, (std::vector<std::string>{"m1", big, "m3"}));
  }
  EXPECT_EQ(Value(client, oid), "m3");
  client.Close();
  EXPECT_FALSE(client.GetConnected());
  ExpectPasswordNeverLogged(log);
  // Exactly one such line: closing must not run the disconnect twice.
  EXPECT_EQ(log.Count("TZvCommAdapterIndy: SocketDisconnect", llTrace), 1);
}

TEST(TlsClient, ClientCertificateLogsInOnTls12And13) {
  for (const std::string version : {"1.2", "1.3"}) {
    SCOPED_TRACE(version);
    XbsimServer server(ServeTls(Certs().Server(), {"--tls-client-ca", Certs().CaFile(), "--tls-version", version}));
    TOndrelXBExpress client;
    AimAt(client, server);
    client.SetTls(Trusting(Certs().CaFile(), &Certs().Client()));
    client.Open();
    EXPECT_EQ(TlsVersionOf(client), "TLSv" + version);
    // A request after the login shows that the server really took the certificate; on TLS 1.3 a
    // refusal can reach the client after its own handshake has finished.
    EXPECT_EQ(Value(client, "__cmd:?nodeId"), "node1");
    client.Close();
  }
}

// One SSL connection read by the reader thread (updates, and the confirmations it writes)
// and written by the main thread (requests) at the same time; run under TSan.
// Direct and on the main thread: there the records already read ahead by TLS reach the
// main thread in bursts of whole frames, each frame once and in order.
TEST(TlsClient, UpdatesArriveWhileRequestsAreSentFromTheMainThread) {
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "on the main thread");
    testing::Watchdog dog(120s, "updates and requests over one TLS connection");
    constexpr int kBurst = 2000;
    XbsimServer server(ServeTls(Certs().Server(), {"--burst", std::to_string(kBurst)}));
    TOndrelXBExpress client;
    // The dispatch mode is set on the adapter while the handler is being made, before Open starts
    // any traffic.
    client.SetAccessFactory([direct]() -> IXmlBlasterAccessPtr {
      auto handler = std::make_shared<TxbProtocolHandlerIndy>();
      handler->GetAdapter()->SetDirectDispatch(direct);
      return handler;
    });
    AimAt(client, server);
    client.SetTls(Trusting(Certs().CaFile()));
    std::atomic<int> updates{0};
    std::atomic<bool> inOrder{true};
    std::atomic<bool> rightThread{true};
    client.SetOnUpdate([&](const std::string&, const std::string&, const std::string& content, const std::string&) {
      // The first update gives n = 1 and must read "burst 1 of 2000". A lost, doubled or swapped
      // frame breaks the match, and the flag is never set back to true.
      const int n = updates.fetch_add(1) + 1;
      if (content != "burst " + std::to_string(n) + " of " + std::to_string(kBurst)) inOrder.store(false);
      // Equal values mean the wrong thread: direct updates must stay off the main thread, the
      // others must be on it.
      if (TEventHost::IsMainThread() == direct) rightThread.store(false);
    });
    client.Open();
    client.GetAccess()->Subscribe(std::make_shared<TSubscribeKey>("tls.burst"), std::make_shared<TSubscribeQos>());
    int gets = 0;
    // Shorter than the watchdog's 120 s, so a slow or incomplete burst ends in the checks below
    // with a count, not in the end of the whole program.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Requests go on until the whole burst has come in, and at least a few hundred of them.
    while ((updates.load() < kBurst || gets < 300) && std::chrono::steady_clock::now() < deadline) {
      // Each answer has to be told apart from the updates around it. With dispatch on the main
      // thread, updates get in only during the client's own calls, as this loop pumps nothing
      // itself.
      ASSERT_EQ(Value(client, "__cmd:?nodeId"), "node1");
      ++gets;
    }
    EXPECT_EQ(updates.load(), kBurst);
    EXPECT_TRUE(inOrder.load());
    EXPECT_TRUE(rightThread.load());
    client.Close();
  }
}

struct FaultCase {
  const char* name;
  std::vector<std::string> serverArgs;  // empty: plain
  std::string host;
  bool tls;
  // Not owned; null when the client offers no certificate.
  const TestCerts::Pair* clientCert;
  std::string expected;  // a part of the error
};

TEST(TlsClient, EachFaultIsAClearErrorWithinTheBound) {
  const TestCerts& c = Certs();
  // WrongName is dialled by address and by name because the two are checked separately. A refused
  // client certificate on TLS 1.3 is reported after the client's handshake, so those cases expect
  // the alert's text and not the handshake prefix.
  const std::vector<FaultCase> cases = {
      {"unknown CA", ServeTls(c.OtherServer()), "127.0.0.1", true, nullptr,
       "TLS handshake failed: certificate verify failed: self-signed certificate in certificate chain"},
      {"IP mismatch", ServeTls(c.WrongName()), "127.0.0.1", true, nullptr,
       "TLS handshake failed: certificate verify failed: IP address mismatch"},
      {"name mismatch", ServeTls(c.WrongName()), "localhost", true, nullptr,
       "TLS handshake failed: certificate verify failed: hostname mismatch"},
      {"expired", ServeTls(c.Expired()), "127.0.0.1", true, nullptr,
       "TLS handshake failed: certificate verify failed: certificate has expired"},
      {"no client cert 1.2", ServeTls(c.Server(), {"--tls-client-ca", c.CaFile(), "--tls-version", "1.2"}),
       "127.0.0.1", true, nullptr, "TLS handshake failed: "},
      {"no client cert 1.3", ServeTls(c.Server(), {"--tls-client-ca", c.CaFile(), "--tls-version", "1.3"}),
       "127.0.0.1", true, nullptr, "certificate required"},
      {"refused client cert 1.2", ServeTls(c.Server(), {"--tls-client-ca", c.CaFile(), "--tls-version", "1.2"}),
       "127.0.0.1", true, &c.OtherClient(), "TLS handshake failed: "},
      {"refused client cert 1.3", ServeTls(c.Server(), {"--tls-client-ca", c.CaFile(), "--tls-version", "1.3"}),
       "127.0.0.1", true, &c.OtherClient(), "unknown ca"},
      {"TLS client, plain port", {}, "127.0.0.1", true, nullptr, "TLS handshake failed: "},
      {"plain client, TLS port", ServeTls(c.Server()), "127.0.0.1", false, nullptr, "onnection"},
      {"missing CA file", ServeTls(c.Server()), "127.0.0.1", true, nullptr,
       "Could not load the TLS CA file '" + c.Dir() + "/missing.pem': No such file or directory"},
  };
  for (const FaultCase& f : cases) {
    SCOPED_TRACE(f.name);
    testing::Watchdog dog(30s, f.name);
    LogCapture log;
    XbsimServer server(f.serverArgs);
    TOndrelXBExpress client;
    AimAt(client, server);
    client.SetHost(f.host);
    client.SetConnectTimeout(3000);
    if (f.tls) {
      // The expected text also picks the CA file: a case that expects missing.pem is given that
      // path, the others the real CA.
      TTlsSettings tls = Trusting(f.expected.find("missing.pem") != std::string::npos ? c.Dir() + "/missing.pem" : c.CaFile(),
                                  f.clientCert);
      client.SetTls(tls);
    }
    const auto start = TEventHost::Clock::now();
    const std::string error = ErrorOf([&] { client.Open(); });
    EXPECT_NE(error.find(f.expected), std::string::npos) << error;
    // The connect time-out is 3 s; the rest is slack for a slow machine, still well under the
    // watchdog's 30 s.
    EXPECT_LT(TEventHost::Clock::now() - start, 8s);
    EXPECT_FALSE(client.GetConnected());
    ExpectPasswordNeverLogged(log);
  }
}

// The TCP connect succeeds here, so only a time-out that also covers the handshake can end Open.
// The whole message is compared, as it must blame the handshake and name the 300 ms.
TEST(TlsClient, APeerSilentInTheHandshakeEndsTheLoginAtTheConnectTimeOut) {
  testing::Watchdog dog(20s, "a TLS handshake that is never answered");
  testing::LoopbackPeer silent;  // takes the TCP connection, then says nothing
  TOndrelXBExpress client;
  client.SetHost("127.0.0.1");
  client.SetPort(silent.Port());
  client.GetOptionsConnect()->SetSessionName("joe");
  client.SetConnectTimeout(300);
  client.SetTls(Trusting(Certs().CaFile()));
  const auto start = TEventHost::Clock::now();
  EXPECT_EQ(ErrorOf([&] { client.Open(); }), "Could not connect to 127.0.0.1:" + std::to_string(silent.Port()) +
                                                 ": no TLS handshake within the connect time-out of 300 ms");
  EXPECT_LT(TEventHost::Clock::now() - start, 5s);
}

}  // namespace
}  // namespace ondrelxb
