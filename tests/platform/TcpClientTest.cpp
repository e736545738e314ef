#include "platform/TcpClient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <future>
#include <thread>

#include "platform/Errors.h"
#include "support/LoopbackPeer.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPeer;

class TcpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    client.Connect();
    ASSERT_TRUE(peer.Accept());
  }
  // Waits until at least n bytes are buffered; bounded.
  void Buffer(std::size_t n) {
    // The 500 rounds bound the wait, so bytes that never come fail the assert below instead of
    // hanging the test.
    for (int i = 0; i < 500 && client.InputBufferSize() < n; ++i) client.WaitForData(10);
    ASSERT_GE(client.InputBufferSize(), n);
  }

  LoopbackPeer peer;
  TTcpClient client;
};

TEST(TcpClient, ConnectFailuresAreSocketErrorsAndLeaveTheClientClosed) {
  TTcpClient c;
  EXPECT_THROW(c.Connect(), SocketError);  // no host
  c.SetHost("127.0.0.1");
  EXPECT_THROW(c.Connect(), SocketError);  // no port
  std::uint16_t freePort;
  {
    // The peer is destroyed at the end of this block, which leaves a port number that was just in
    // use with no listener behind it, so the connect is refused.
    LoopbackPeer gone;
    freePort = gone.Port();
  }
  c.SetPort(freePort);
  EXPECT_THROW(c.Connect(), SocketError);  // refused
  c.SetResolver([](const std::string& host, int) -> std::vector<TSocketAddress> {
    throw SocketError("Could not resolve host '" + host + "'");  // no name server in tests
  });
  c.SetHost("no-such-host.invalid");
  EXPECT_THROW(c.Connect(), SocketError);  // unresolved
  EXPECT_FALSE(c.HasSocket());
  EXPECT_FALSE(c.IsOpen());
  c.Close();
  c.Close();
}

TEST_F(TcpClientTest, ReadExactTakesBufferedBytesFirstAndWaitsForPieces) {
  EXPECT_TRUE(client.IsOpen());
  EXPECT_EQ(client.ReadExact(0), "");
  EXPECT_EQ(client.ReadExact(-3), "");
  peer.Send("abc");
  Buffer(3);
  auto reader = std::async(std::launch::async, [&] { return client.ReadExact(8); });
  EXPECT_EQ(reader.wait_for(20ms), std::future_status::timeout);
  peer.Send("de");
  std::this_thread::sleep_for(5ms);
  // The explicit length keeps the zero byte, at which a plain literal would end. The 3 buffered
  // bytes plus 2 plus 3 make the 8 asked for.
  peer.Send(std::string("f\0h", 3));
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reader.get(), std::string("abcdef\0h", 8));
  EXPECT_TRUE(client.InputBufferIsEmpty());
}

TEST_F(TcpClientTest, PeerCloseIsReportedOnlyOnceTheBufferIsDrained) {
  peer.Send("xyz");
  peer.CloseConnection();
  Buffer(3);
  for (int i = 0; i < 10; ++i) client.WaitForData(10);  // sees the close, no throw
  EXPECT_NO_THROW(client.CheckForDisconnect());
  EXPECT_EQ(client.ReadExact(2), "xy");
  EXPECT_THROW(client.ReadExact(2), ConnectionClosedError);  // "z" then end of stream
  EXPECT_THROW(client.CheckForDisconnect(), ConnectionClosedError);
  EXPECT_FALSE(client.IsOpen());
  EXPECT_TRUE(client.HasSocket());
}

TEST_F(TcpClientTest, AResetIsASocketErrorThatSaysSoNotAGracefulClose) {
  peer.ResetConnection();
  for (int i = 0; i < 10; ++i) client.WaitForData(10);  // as the reader waits, seeing the reset
  try {
    client.CheckForDisconnect();
    FAIL() << "no disconnect seen";
  } catch (const SocketError& e) {
    EXPECT_NE(std::string(e.what()).find("reset"), std::string::npos) << e.what();
  }
}

TEST_F(TcpClientTest, ReadExactIntoGrowsWithArrivalsNotWithTheAskedSize) {
  // A peer's length field asks for 1 GiB and sends 100 KiB: room follows the bytes.
  const std::string sent(100 * 1024, 'q');
  peer.Send(sent);
  peer.CloseConnection();
  std::string out;
  EXPECT_THROW(client.ReadExactInto(out, std::size_t{1} << 30), ConnectionClosedError);
  // 102400 bytes came, so a capacity under 1048576 shows that the string was not sized for the
  // 1073741824 asked for.
  EXPECT_LT(out.capacity(), std::size_t{1} << 20);
  EXPECT_EQ(out.substr(0, sent.size()), sent);
}

TEST_F(TcpClientTest, ReadExactIntoReadsALargeBlockWhole) {
  std::string sent(3 * 1024 * 1024 + 17, '\0');
  // 251 is prime, so the pattern does not line up with power-of-two blocks: data displaced by 4096
  // bytes is 80 places off in the pattern, and the comparison fails.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 % 251);
  auto writer = std::async(std::launch::async, [&] { peer.Send(sent); });
  std::string out = "stale";
  client.ReadExactInto(out, sent.size());
  ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(out == sent);
}

TEST_F(TcpClientTest, ShutdownWakesABlockedReaderAndLaterUseIsAClosedSocketError) {
  auto reader = std::async(std::launch::async, [&] { return client.ReadExact(10); });
  EXPECT_EQ(reader.wait_for(20ms), std::future_status::timeout);
  client.Shutdown();
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_THROW(reader.get(), ClosedSocketError);
  EXPECT_FALSE(client.IsOpen());
  EXPECT_TRUE(peer.WaitForClientClose());
  client.Close();
  EXPECT_THROW(client.Write("x"), ClosedSocketError);
  EXPECT_THROW(client.ReadExact(1), ClosedSocketError);
  // After a local close, reads and writes raise ClosedSocketError, while this check raises the
  // same error as for a close by the peer.
  EXPECT_THROW(client.CheckForDisconnect(), ConnectionClosedError);
  client.WaitForData(1000);  // no wait on a closed client
  client.Close();
}

TEST_F(TcpClientTest, WriteSendsEveryByteOfALargeBlock) {
  std::string big(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131);
  // The peer reads while the client writes, since a block this size may not fit the socket buffers
  // and Write could then wait for good.
  auto received = std::async(std::launch::async, [&] { return peer.Read(big.size()); });
  client.Write(big);
  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(received.get(), big);
}

TEST_F(TcpClientTest, ReconnectDropsTheOldBuffer) {
  peer.Send("old");
  Buffer(3);
  // Connects again without a Close and with "old" still unread; those bytes must not come ahead of
  // "new".
  client.Connect();
  ASSERT_TRUE(peer.Accept());
  EXPECT_TRUE(client.InputBufferIsEmpty());
  peer.Send("new");
  EXPECT_EQ(client.ReadExact(3), "new");
}

// Another thread's Shutdown racing a Close must never reach the descriptor number that
// the close freed and the next socket of the process took over.
TEST(TcpClient, ShutdownRacingCloseLeavesTheNextSocketAlone) {
  LoopbackPeer peer;
  TTcpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  int hit = 0;
  const auto until = std::chrono::steady_clock::now() + 3s;
  for (int i = 0; i < 20000 && hit == 0 && std::chrono::steady_clock::now() < until; ++i) {
    client.Connect();
    ASSERT_TRUE(peer.Accept());
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::thread waker([&] {
      started.store(true);
      while (!stop.load()) client.Shutdown();
    });
    while (!started.load()) std::this_thread::yield();
    client.Close();
    int pair[2];
    // New descriptors take the lowest free numbers, so the pair is likely to get the one Close has
    // just freed while the waker still calls Shutdown.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::this_thread::yield();
    stop.store(true);
    waker.join();
    // A socket that was shut down refuses the send. MSG_NOSIGNAL turns that into an error return
    // instead of a SIGPIPE, which would end the program.
    if (::send(pair[0], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1 ||
        ::send(pair[1], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
      ++hit;
    }
    ::close(pair[0]);
    ::close(pair[1]);
  }
  EXPECT_EQ(hit, 0) << "a late Shutdown shut down a socket that was not the client's";
}

}  // namespace
}  // namespace ondrelxb
