// Every caller gets its own reply, even when requests start within one millisecond.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventHost.h"
#include "protocol/xbSocket.h"
#include "qos/xbQosTypes.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/Watchdog.h"
#include "support/WireHelpers.h"
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using testing::ParsedFrame;
using testing::ServerFrame;
using testing::SplitFrame;
using testing::Unit;

// The clock stands still, as it does for requests made within one millisecond.
class FrozenClockHandler : public TxbProtocolHandlerIndy {
 public:
  using TxbProtocolHandlerIndy::NewRequestId;
  using TxbProtocolHandlerIndy::TxbProtocolHandlerIndy;

 protected:
  // The tick lies above 2147483647 but below 2^32, so an id that passed through a signed 32-bit
  // integer would come out negative and fail the digit checks.
  std::uint32_t RequestTick() const override { return 4000000000u; }
};

// Leaves the tick to the base class, so ids follow the running clock.
class RealClockHandler : public TxbProtocolHandlerIndy {
 public:
  using TxbProtocolHandlerIndy::NewRequestId;
};

// Skips the part of the rest before the first zero byte, then cuts out the text between the quotes
// after oid=. For the key <key oid='second'/>, at is 5, the closing quote is at 16, and six
// characters from 10 give "second". A rest without a zero byte is searched from its start, because
// npos + 1 wraps to 0.
std::string OidOf(const std::string& frame) {
  const std::string key = SplitFrame(frame).rest.substr(SplitFrame(frame).rest.find('\0') + 1);
  const std::size_t at = key.find("oid='");
  return at == std::string::npos ? std::string("publish") : key.substr(at + 5, key.find('\'', at + 5) - at - 5);
}

// The reply carries, as content, the oid of the request it answers.
std::string ReplyTo(const std::string& frame) {
  const ParsedFrame request = SplitFrame(frame);
  // Echoing the request id ties this reply to its caller, while the content shows which request
  // the peer was really answering.
  return ServerFrame('R', request.requestId, request.method, "", Unit("<qos/>", "", "for " + OidOf(frame)));
}

// A null list, or one without exactly one unit, yields a text that matches no expected content, so
// the comparison fails instead of the test crashing.
std::string ContentOf(const IMsgUnitListPtr& units) {
  return units && units->GetCount() == 1 ? units->Get(0)->GetContent() : "(no single unit)";
}

IMsgUnitListPtr GetOid(IXmlBlasterAccess& access, const std::string& oid) {
  return access.Get(std::make_shared<TGetKey>(oid, false), std::make_shared<TGetQos>());
}

TEST(RequestIds, StayPlainDigitsAndGrowWithinOneMillisecond) {
  FrozenClockHandler frozen;
  // The first id is the tick itself; with the tick standing still, later ids must count up from
  // the last one.
  EXPECT_EQ(frozen.NewRequestId(), "4000000000");
  EXPECT_EQ(frozen.NewRequestId(), "4000000001");
  EXPECT_EQ(frozen.NewRequestId(), "4000000002");

  RealClockHandler live;
  std::uint64_t last = 0;
  // A tight loop makes many ids fall into the same millisecond, and each must still be strictly
  // greater as a number than the one before.
  for (int i = 0; i < 1000; ++i) {
    const std::string id = live.NewRequestId();
    ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    ASSERT_NE(id[0], '0') << id;
    ASSERT_GT(std::stoull(id), last);
    last = std::stoull(id);
  }
}

enum class First { publishOneway, otherThread, nestedHandOver };
enum class Order { inOrder, swapped };

struct Case {
  First first;
  Order order;
  const char* name;
};

class SharedMillisecond : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    auto tcp = std::dynamic_pointer_cast<TZvCommAdapterIndy>(handler->GetAdapter());
    ASSERT_TRUE(tcp);
    tcp->SetDirectDispatch(true);
    handler->SetHost("127.0.0.1");
    handler->SetPort(peer.Port());
    // Connect blocks until its reply arrives, so the peer's side of the login needs its own
    // thread.
    auto login = std::async(std::launch::async, [this] {
      if (!peer.Accept()) return;
      const ParsedFrame request = SplitFrame(peer.ReadFrame());
      peer.Send(ServerFrame('R', request.requestId, "connect", "",
                            Unit("<qos><session sessionId='s-1'/></qos>", "", "")));
    });
    auto qos = std::make_shared<TConnectQos>("joe", "pw");
    qos->SetSessionName("joe");
    handler->Connect(qos);
    login.get();
  }

  // Reads two requests, then answers them in the order the case asks for.
  std::future<std::vector<std::string>> AnswerTwo(Order order) {
    return std::async(std::launch::async, [this, order] {
      // Braces evaluate left to right, so frames[0] is the request that arrived first. Both are
      // read before either is answered, which keeps the two ids in use together.
      std::vector<std::string> frames{peer.ReadFrame(), peer.ReadFrame()};
      if (order == Order::swapped) std::swap(frames[0], frames[1]);
      for (const std::string& frame : frames) {
        if (!frame.empty()) peer.Send(ReplyTo(frame));
      }
      // The frames come back in the order they were answered, which is after any swap.
      return frames;
    });
  }

  testing::Watchdog dog{30s, "shared millisecond"};
  testing::LogCapture log;
  testing::LoopbackPeer peer;
  // Declared last and so destroyed first, while the peer and the log still exist.
  std::shared_ptr<FrozenClockHandler> handler = std::make_shared<FrozenClockHandler>();
};

TEST_P(SharedMillisecond, EveryCallerGetsItsOwnReply) {
  const Case c = GetParam();
  auto peerSide = AnswerTwo(c.order);
  std::string firstGot, secondGot;
  switch (c.first) {
    case First::publishOneway: {
      // The server answers the one-way publish too; that reply is nobody's.
      auto units = std::make_shared<TMsgUnitList>();
      units->Add(std::make_shared<TMsgUnit>("<key oid='T'/>", "x", "<qos/>"));
      handler->PublishOneway(units);
      // With replies in order, the publish's reply arrives first while this call waits, and must
      // not be taken for its own.
      secondGot = ContentOf(GetOid(*handler, "second"));
      break;
    }
    case First::otherThread: {
      auto other = std::async(std::launch::async, [this] { return ContentOf(GetOid(*handler, "first")); });
      // The second starts once the first is on the wire.
      ASSERT_TRUE(log.WaitForPrefix("EXECUTE: Invoke \"get\"", llTrace));
      secondGot = ContentOf(GetOid(*handler, "second"));
      firstGot = other.get();
      break;
    }
    case First::nestedHandOver: {
      // Another thread hands a call to this (main) thread, which runs it inside the
      // wait of its own request: the inner request completes first, whatever the order.
      std::promise<std::string> inner;
      auto handOver = std::async(std::launch::async, [&] {
        log.WaitForPrefix("EXECUTE: Invoke \"get\"", llTrace);
        // With replies in order, the outer request's reply arrives during this inner wait and has
        // to be kept until the outer wait resumes.
        TEventHost::HandOver([&] { inner.set_value(ContentOf(GetOid(*handler, "second"))); });
      });
      firstGot = ContentOf(GetOid(*handler, "first"));
      handOver.get();
      secondGot = inner.get_future().get();
      break;
    }
  }
  const std::vector<std::string> frames = peerSide.get();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(SplitFrame(frames[0]).requestId, SplitFrame(frames[1]).requestId);
  if (c.first != First::publishOneway) {
    EXPECT_EQ(firstGot, "for first");
  }
  EXPECT_EQ(secondGot, "for second");
  // If ids were the bare tick, every request would register under 4000000000 and the second
  // listener would trigger this warning.
  EXPECT_FALSE(log.Has("Added ResponseListener requestId=4000000000 but there was already one", llWarn));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedMillisecond,
    ::testing::Values(Case{First::publishOneway, Order::inOrder, "OnewayThenGet_InOrder"},
                      Case{First::publishOneway, Order::swapped, "OnewayThenGet_Swapped"},
                      Case{First::otherThread, Order::inOrder, "OtherThread_InOrder"},
                      Case{First::otherThread, Order::swapped, "OtherThread_Swapped"},
                      Case{First::nestedHandOver, Order::inOrder, "NestedHandOver_InOrder"},
                      Case{First::nestedHandOver, Order::swapped, "NestedHandOver_Swapped"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ondrelxb
