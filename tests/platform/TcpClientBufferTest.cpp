#include <gtest/gtest.h>

#include <future>
#include <string>

#include "support/LoopbackPeer.h"
#include "platform/TcpClient.h"

namespace ondrelxb {
namespace {

std::string Pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 251);
  return s;
}

// The input buffer grows past its first chunk while nothing is consumed, and moves the
// unread rest to the front when it makes room again: no byte may be lost or reordered.
TEST(TcpClientBuffer, GrowingAndCompactingKeepsEveryByteInOrder) {
  testing::LoopbackPeer peer;
  TTcpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.Connect();
  ASSERT_TRUE(peer.Accept());

  const std::string first = Pattern(300 * 1024, 1);
  const std::string second = Pattern(200 * 1024, 2);
  auto sender = std::async(std::launch::async, [&] { peer.Send(first); });
  for (int i = 0; i < 2000 && client.InputBufferSize() < first.size(); ++i) client.WaitForData(10);
  sender.get();
  ASSERT_EQ(client.InputBufferSize(), first.size());
  EXPECT_EQ(client.BufferedBytes(), first);

  EXPECT_EQ(client.ReadExact(1000), first.substr(0, 1000));
  sender = std::async(std::launch::async, [&] { peer.Send(second); });
  const std::size_t want = first.size() - 1000 + second.size();
  for (int i = 0; i < 2000 && client.InputBufferSize() < want; ++i) client.WaitForData(10);
  sender.get();
  std::string rest;
  client.ReadExactInto(rest, want);
  EXPECT_EQ(rest, first.substr(1000) + second);
  EXPECT_TRUE(client.InputBufferIsEmpty());
}

}  // namespace
}  // namespace ondrelxb
