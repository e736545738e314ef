// The TCP client's TLS mode against a TLS peer in the test that records what it gets.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/EventHost.h"
#include "platform/TcpClient.h"
#include "support/LoopbackPeer.h"
#include "support/PumpUntil.h"
#include "support/TestCerts.h"
#include "support/Watchdog.h"
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using testing::TestCerts;

// Accepts one connection on 127.0.0.1, runs the server side of TLS with the given
// certificate and reads until the client goes.
class TlsPeer {
 public:
  struct Seen {
    bool handshakeDone = false;
    std::string received;     // application bytes
    bool closeNotify = false;  // the client ended with the closing alert
  };

  // requireClientCert: TLS 1.3 only, and a client without a certificate is refused,
  // which it learns only after its own side of the handshake has finished.
  // greeting: TLS 1.2, sent right after the handshake in one segment with its last flight.
  // A peer that holds its reading back: with a small receive buffer, so that a client's
  // writes soon wait in the client's kernel, it sends `unread` right after the
  // handshake, tells `sent`, and reads nothing until `go` (at most 10 s).
  struct Hold {
    std::string unread;
    std::promise<void> sent;
    std::shared_future<void> go;
  };

  explicit TlsPeer(const TestCerts::Pair& pair, bool requireClientCert = false, std::string greeting = {},
                   Hold* hold = nullptr)
      : greeting_(std::move(greeting)), hold_(hold) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!greeting_.empty()) SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_use_certificate_chain_file(ctx_, pair.cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, pair.key.c_str(), SSL_FILETYPE_PEM);
    if (requireClientCert) {
      SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (hold_ != nullptr) {
      const int small = 4096;
      ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    seen_ = std::async(std::launch::async, [this] { return Serve(); });
  }
  ~TlsPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (seen_.valid()) seen_.wait();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }

  int Port() const { return port_; }
  Seen Result() { return seen_.get(); }

 private:
  Seen Serve() {
    // OpenSSL writes with write(2): a client that has gone would raise SIGPIPE here. The
    // signal is blocked for this thread only and dropped with it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    Seen seen;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return seen;
    timeval tv{10, 0};  // bounds every read: the test never hangs here
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    int cork = greeting_.empty() ? 0 : 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
    seen.handshakeDone = SSL_accept(ssl) == 1;
    if (cork != 0) {
      std::size_t n = 0;
      if (seen.handshakeDone) SSL_write_ex(ssl, greeting_.data(), greeting_.size(), &n);
      cork = 0;
      ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
    }
    if (seen.handshakeDone && hold_ != nullptr) {
      std::size_t n = 0;
      SSL_write_ex(ssl, hold_->unread.data(), hold_->unread.size(), &n);
      hold_->sent.set_value();
      hold_->go.wait_for(10s);
    }
    if (seen.handshakeDone) {
      char buf[4096];
      std::size_t n = 0;
      while (SSL_read_ex(ssl, buf, sizeof buf, &n) == 1) seen.received.append(buf, n);
      seen.closeNotify = SSL_get_error(ssl, 0) == SSL_ERROR_ZERO_RETURN;
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    return seen;
  }

  std::string greeting_;
  Hold* hold_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::future<Seen> seen_;
};

TEST(TlsTcpClient, AnUnverifiedServerNeverSeesAFinishedHandshakeNorAByte) {
  testing::Watchdog dog(30s, "a TLS peer with an unknown CA");
  const TestCerts certs;
  TlsPeer peer(certs.OtherServer());
  TTcpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetTls({true, certs.CaFile(), {}, {}});
  std::string error;
  try {
    client.Connect();
    client.Write("0000000042 the login would go here");
  } catch (const SocketError& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("certificate verify failed: self-signed certificate in certificate chain"), std::string::npos)
      << error;
  EXPECT_FALSE(client.HasSocket());
  const TlsPeer::Seen seen = peer.Result();
  EXPECT_FALSE(seen.handshakeDone);
  EXPECT_EQ(seen.received, "");
}

TEST(TlsTcpClient, WritesAreReadAndCloseSendsTheClosingAlert) {
  testing::Watchdog dog(30s, "a TLS peer that reads until the client closes");
  const TestCerts certs;
  TlsPeer peer(certs.Server());
  TTcpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetTls({true, certs.CaFile(), {}, {}});
  client.Connect();
  EXPECT_EQ(client.TlsVersion(), "TLSv1.3");
  const std::string big(70000, 'b');  // several records
  client.Write("hello ");
  client.Write(big);
  client.Close();
  const TlsPeer::Seen seen = peer.Result();
  EXPECT_TRUE(seen.handshakeDone);
  EXPECT_EQ(seen.received, "hello " + big);
  EXPECT_TRUE(seen.closeNotify);
}

// Bytes of the peer left unread (as a TLS 1.3 server's session tickets mostly are) must
// not cost the peer what the client wrote: closing over them resets the connection, and
// the kernel drops what it has not sent yet. The peer reads only once the client has
// closed, so the tail of the writes is still unsent then.
TEST(TlsTcpClient, CloseOverUnreadBytesLosesNoneOfTheWrites) {
  testing::Watchdog dog(30s, "a TLS peer that reads once the client has closed");
  const TestCerts certs;
  std::promise<void> go;
  TlsPeer::Hold hold{"0000000013 unread", {}, go.get_future().share()};
  std::future<void> sent = hold.sent.get_future();
  TlsPeer peer(certs.Server(), false, {}, &hold);
  TTcpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetTls({true, certs.CaFile(), {}, {}});
  client.Connect();
  const std::string big(70000, 'c');
  client.Write(big);
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  client.Close();
  go.set_value();
  const TlsPeer::Seen seen = peer.Result();
  EXPECT_EQ(seen.received.size(), big.size());
  EXPECT_EQ(seen.received, big);
  EXPECT_TRUE(seen.closeNotify);
}

TEST(TlsTcpClient, ShutdownWakesAReadBlockedInTheMiddleOfAFrame) {
  testing::Watchdog dog(30s, "a TLS read on a silent peer");
  const TestCerts certs;
  TlsPeer peer(certs.Server());
  TTcpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetTls({true, certs.CaFile(), {}, {}});
  client.Connect();
  auto read = std::async(std::launch::async, [&client] {
    try {
      client.ReadExact(10);
    } catch (const ClosedSocketError&) {
      return std::string("closed here");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("read");
  });
  EXPECT_EQ(read.wait_for(100ms), std::future_status::timeout);  // nothing comes
  client.Shutdown();
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(read.get(), "closed here");
  client.Close();
  EXPECT_TRUE(peer.Result().closeNotify);
}

// Records that came in with the handshake's last flight are read without waiting for
// the socket, where nothing more may ever come.
TEST(TlsTcpClient, BytesThatCameWithTheHandshakeAreReadWithoutMoreArriving) {
  testing::Watchdog dog(30s, "a TLS peer speaking right after the handshake");
  const TestCerts certs;
  const std::string greeting = "0000000019 greeting";
  TlsPeer peer(certs.Server(), false, greeting);
  TTcpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetTls({true, certs.CaFile(), {}, {}});
  client.Connect();
  EXPECT_EQ(client.TlsVersion(), "TLSv1.2");
  for (int i = 0; i < 20 && client.BufferedBytes().size() < greeting.size(); ++i) client.WaitForData(100);
  EXPECT_EQ(client.BufferedBytes(), greeting);
  client.Close();
  EXPECT_TRUE(peer.Result().closeNotify);
}

// The refusal of a missing client certificate on TLS 1.3 comes as an alert after the
// client's handshake; a write that fails on the closed connection names it as the read would.
TEST(TlsTcpClient, AWriteAfterTheRefusalOfTheClientCertificateNamesTheAlert) {
  testing::Watchdog dog(30s, "a TLS 1.3 peer refusing a client without a certificate");
  const TestCerts certs;
  TlsPeer peer(certs.Server(), true);
  TTcpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetTls({true, certs.CaFile(), {}, {}});
  client.Connect();
  EXPECT_FALSE(peer.Result().handshakeDone);  // the peer has refused and closed
  std::string error;
  // The first write may still reach the closed socket; a later one fails.
  for (int i = 0; i < 100 && error.empty(); ++i) {
    try {
      client.Write("0000000042 the login would go here");
    } catch (const SocketError& e) {
      error = e.what();
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_NE(error.find("Socket error on write: "), std::string::npos) << error;
  EXPECT_NE(error.find("certificate required"), std::string::npos) << error;
  client.Close();
}

// A host that the name check cannot take (a NUL inside) must fail the connect, not skip
// the check: the resolver only sees the text before the NUL.
TEST(TlsTcpClient, AHostTheNameCheckCannotTakeIsRefusedNotLeftUnchecked) {
  testing::Watchdog dog(30s, "a TLS peer with a certificate for another name");
  const TestCerts certs;
  TlsPeer peer(certs.WrongName());
  TTcpClient client;
  client.SetHost(std::string("localhost\0elsewhere.invalid", 27));
  client.SetPort(peer.Port());
  client.SetResolver([](const std::string&, int port) { return TTcpClient::SystemResolve("127.0.0.1", port); });
  client.SetTls({true, certs.CaFile(), {}, {}});
  EXPECT_THROW(client.Connect(), SocketError);
  EXPECT_FALSE(client.HasSocket());
  client.Close();
  EXPECT_FALSE(peer.Result().handshakeDone);
}

// Frames read ahead by TLS, many records at once and frames across record boundaries,
// reach the main thread in bursts each once and in order.
TEST(TlsTcpClient, FramesReadAheadReachTheMainThreadEachOnceInOrder) {
  testing::Watchdog dog(60s, "a TLS peer sending many frames at once");
  const TestCerts certs;
  std::vector<std::string> sent;
  std::string wire;
  for (int i = 0; i < 600; ++i) {
    sent.push_back(i % 40 == 3 ? std::string(20000 + i, static_cast<char>('a' + i % 26)) : std::to_string(i));
    wire += testing::WithLengthField(sent.back());
  }
  TlsPeer peer(certs.Server(), false, wire);
  auto adapter = std::make_shared<TZvCommAdapterIndy>();
  adapter->SetDirectDispatch(false);
  std::mutex mutex;
  std::vector<std::string> got;
  std::atomic<bool> offMain{false};
  adapter->SetOnRead([&](ISocketCommAdapter&, const std::string& data) {
    if (!TEventHost::IsMainThread()) offMain = true;
    std::lock_guard lock(mutex);
    got.push_back(data);
  });
  adapter->SetHost("127.0.0.1");
  adapter->SetPort(peer.Port());
  adapter->SetTls({true, certs.CaFile(), {}, {}});
  adapter->Connect();
  adapter->StartReading();
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return got.size();
  };
  EXPECT_TRUE(testing::PumpUntil([&] { return count() >= sent.size(); }, 20000ms));
  EXPECT_FALSE(testing::PumpUntil([&] { return count() > sent.size(); }, 100ms));
  adapter.reset();
  std::lock_guard lock(mutex);
  EXPECT_TRUE(got == sent) << got.size() << " frames";
  EXPECT_FALSE(offMain.load());
}

}  // namespace
}  // namespace ondrelxb
