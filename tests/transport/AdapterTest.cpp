#include "transport/ZvCommAdapterIndy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/EventHost.h"
#include "support/LoopbackPeer.h"
#include "support/LogCapture.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::LoopbackPeer;
using testing::WithLengthField;

const std::string kStopped = "Connection is stopped. Do not transmit.";

// Collects OnRead calls; optionally throws on a given frame.
class Sink {
 public:
  struct Delivery {
    std::string data;
    bool onMain;
  };

  TReadEvent Handler() {
    return [this](ISocketCommAdapter& sender, const std::string& data) {
      EXPECT_EQ(sender.GetName(), "TZvCommAdapterIndy");
      {
        std::lock_guard lock(mutex_);
        deliveries_.push_back({data, TEventHost::IsMainThread()});
      }
      TEventHost::WakeWaiters();
      if (data == throwOn) throw std::runtime_error("handler failed on " + data);
      if (data == slowOn) {
        slowStarted.set_value();
        std::this_thread::sleep_for(300ms);  // a handler (or a window) busy with this frame
      }
    };
  }

  // Waits until n frames arrived, pumping hand-overs on this (main) thread; bounded.
  std::vector<Delivery> WaitFor(std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
    TEventHost::PumpUntil(TEventHost::Clock::now() + timeout, [&] { return CountUnlocked() >= n; },
                          TEventHost::TPumpScope::AllEvents);
    std::lock_guard lock(mutex_);
    return deliveries_;
  }
  // Pumps for a while and returns what arrived (for "nothing more arrives" checks).
  std::vector<Delivery> Settle(std::chrono::milliseconds period = 150ms) {
    return WaitFor(static_cast<std::size_t>(-1), period);
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return deliveries_.size();
  }

  std::string throwOn = "\x01never";
  std::string slowOn = "\x01never";
  std::promise<void> slowStarted;

 private:
  // Called by WaitUntil under the host's lock; takes only our own.
  std::size_t CountUnlocked() const { return Count(); }

  mutable std::mutex mutex_;
  std::vector<Delivery> deliveries_;
};

std::vector<std::string> Bodies(const std::vector<Sink::Delivery>& d) {
  std::vector<std::string> out;
  for (const auto& x : d) out.push_back(x.data);
  return out;
}

class AdapterTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    adapter = std::make_shared<TZvCommAdapterIndy>();
    adapter->SetDirectDispatch(GetParam());
    adapter->SetOnRead(sink.Handler());
    adapter->SetHost("127.0.0.1");
    adapter->SetPort(peer.Port());
  }
  void ConnectAndRead() {
    adapter->Connect();
    ASSERT_TRUE(peer.Accept());
    adapter->StartReading();
  }
  void ExpectDeliveredOnTheRightThread(const std::vector<Sink::Delivery>& d) {
    for (const auto& x : d) EXPECT_EQ(x.onMain, !GetParam()) << x.data;
  }

  LogCapture log;
  LoopbackPeer peer;
  Sink sink;
  std::shared_ptr<TZvCommAdapterIndy> adapter;
};

TEST_P(AdapterTest, FramesArrivingInPiecesOrTogetherAreDeliveredWholeAndInOrder) {
  ConnectAndRead();
  const std::string first = WithLengthField(std::string("first\0body", 10));
  peer.Send(first.substr(0, 3));
  std::this_thread::sleep_for(20ms);
  peer.Send(first.substr(3, 9));  // rest of the length field and two body bytes
  std::this_thread::sleep_for(20ms);
  peer.Send(first.substr(12));
  peer.Send(WithLengthField("second") + WithLengthField("third"));
  auto d = sink.WaitFor(3);
  EXPECT_EQ(Bodies(d), (std::vector<std::string>{std::string("first\0body", 10), "second", "third"}));
  ExpectDeliveredOnTheRightThread(d);
  EXPECT_EQ(Bodies(sink.Settle(60ms)).size(), 3u);
}

// More frames than one hand-over takes, in count and in bytes, some empty, arriving together.
TEST_P(AdapterTest, AFloodOfFramesIsDeliveredInOrderEachOnce) {
  ConnectAndRead();
  std::vector<std::string> sent;
  std::string wire;
  for (int i = 0; i < 700; ++i) {
    if (i % 97 == 0) wire += "0000000010";  // skipped, delivers nothing
    sent.push_back(i % 250 == 7 ? std::string(600 * 1024, static_cast<char>('a' + i % 26)) : std::to_string(i));
    wire += WithLengthField(sent.back());
  }
  peer.Send(wire);
  auto d = sink.WaitFor(sent.size(), 10000ms);
  EXPECT_TRUE(Bodies(d) == sent) << d.size() << " frames";
  ExpectDeliveredOnTheRightThread(d);
  EXPECT_EQ(sink.Settle(60ms).size(), sent.size());
}

// While a frame keeps its handler busy, the frames behind it are read (in a windowed
// program, so that pings are answered meanwhile) and then delivered in order, each
// once, even when the server has closed the connection behind them.
TEST_P(AdapterTest, FramesBehindABusyHandlerAreDeliveredAfterItInOrder) {
  ConnectAndRead();
  sink.slowOn = "slow";
  std::vector<std::string> sent = {"slow"};
  std::string rest;
  for (int i = 0; i < 50; ++i) {
    sent.push_back("behind " + std::to_string(i));
    rest += WithLengthField(sent.back());
  }
  auto server = std::async(std::launch::async, [&] {
    peer.Send(WithLengthField("slow"));
    if (sink.slowStarted.get_future().wait_for(5s) != std::future_status::ready) return;
    peer.Send(rest);
    peer.CloseConnection();
  });
  auto d = sink.WaitFor(sent.size(), 10000ms);
  server.get();
  EXPECT_EQ(Bodies(d), sent);
  ExpectDeliveredOnTheRightThread(d);
  EXPECT_EQ(sink.Settle(60ms).size(), sent.size());
}

TEST_P(AdapterTest, LengthFieldsAreTrimmedAndBadOnesSkipTenBytes) {
  ConnectAndRead();
  peer.Send(
      "0000000015abcde"     // leading zeros
      "        15fghij"     // blanks before
      "15        klmno"     // blanks after
      "\t+15\r\n    pqrst"  // control bytes and a sign
      "0000000010"          // a length of 10 delivers nothing
      "12x4567890"          // not a number: ten bytes consumed
      "-000000005"          // negative
      "0000000016uvwxyz");
  auto d = sink.WaitFor(5);
  EXPECT_EQ(Bodies(d), (std::vector<std::string>{"abcde", "fghij", "klmno", "pqrst", "uvwxyz"}));
  EXPECT_EQ(adapter->Connected(), true);
}

// Digits beyond 32 bits keep their value, so that the reader refuses them as too long
// instead of reading them as 0 and falling out of step with the stream.
TEST(AdapterLengthField, ParsesLikeASignedDecimal) {
  const std::pair<std::string, long long> cases[] = {
      {"0000000015", 15}, {"  15      ", 15},  {"+15", 15},          {"-15", -15},  {"", 0},
      {"          ", 0},  {"1 5", 0},          {"0x10", 0},          {"2147483647", 2147483647},
      {"2147483648", 2147483648LL},  {"9999999999", 9999999999LL}, {"-2147483648", -2147483648LL},
      {"\x01\x1f" "7\x7f", 0},
  };
  for (const auto& [field, expected] : cases) {
    EXPECT_EQ(TZvReadThread::ParseLengthField(field), expected) << '"' << field << '"';
  }
}

TEST_P(AdapterTest, AnExceptionFromOnReadEndsReadingAndIsLogged) {
  ConnectAndRead();
  sink.throwOn = "boom";
  // The frames around it arrive together: the one before is delivered, the one behind is not.
  peer.Send(WithLengthField("before") + WithLengthField("boom") + WithLengthField("behind"));
  ASSERT_TRUE(log.WaitFor("TZvReadThread: handler failed on boom", llInfo));
  peer.Send(WithLengthField("later"));
  EXPECT_EQ(Bodies(sink.Settle()), (std::vector<std::string>{"before", "boom"}));
  adapter->Send(WithLengthField("request"));
  EXPECT_EQ(log.Count(kStopped, llTrace), 1);
  EXPECT_EQ(peer.Read(1, 50ms), "");
}

TEST_P(AdapterTest, PeerClosingEndsTheReaderAndConnectWorksAgain) {
  ConnectAndRead();
  peer.Send(WithLengthField("last words"));
  peer.CloseConnection();
  ASSERT_TRUE(log.WaitFor("TZvReadThread: Connection Closed Gracefully.", llInfo));
  EXPECT_EQ(Bodies(sink.WaitFor(1)), std::vector<std::string>{"last words"});
  EXPECT_FALSE(adapter->Connected());

  adapter->Connect();  // joins and releases the dead reader
  ASSERT_TRUE(peer.Accept());
  adapter->StartReading();
  peer.Send(WithLengthField("again"));
  auto d = sink.WaitFor(2);
  EXPECT_EQ(Bodies(d), (std::vector<std::string>{"last words", "again"}));
  ExpectDeliveredOnTheRightThread(d);
}

TEST_P(AdapterTest, DestroyingTheAdapterStopsTheReaderEvenWithAFramePending) {
  ConnectAndRead();
  peer.Send(WithLengthField("pending"));
  if (!GetParam()) {
    // Windowed: the reader blocks handing the frame to us; we do not pump before destroying.
    for (int i = 0; i < 5000 && !TEventHost::HasPendingCalls(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(TEventHost::HasPendingCalls());
  } else {
    sink.WaitFor(1);
  }
  adapter.reset();
  EXPECT_EQ(sink.Count(), 1u);  // delivered while the destructor waited
  EXPECT_TRUE(peer.WaitForClientClose());
  EXPECT_EQ(log.Count("TZvReadThread: Disconnected.", llInfo), 0);
}

TEST_P(AdapterTest, AFrameWithoutHandlerIsDroppedWithALogLine) {
  adapter->SetOnRead({});
  ConnectAndRead();
  peer.Send(WithLengthField("nobody"));
  ASSERT_TRUE(log.WaitFor("TZvCommAdapterIndy: no OnRead handler set, frame of 6 bytes dropped", llWarn));
  adapter->SetOnRead(sink.Handler());
  peer.Send(WithLengthField("somebody"));
  EXPECT_EQ(Bodies(sink.WaitFor(1)), std::vector<std::string>{"somebody"});
}

TEST_P(AdapterTest, AFrameAboveTheMaximumEndsTheReaderBeforeReadingIt) {
  adapter->SetMaxFrameSize(1000);
  ConnectAndRead();
  // In one write: the frame before the refused one is still delivered.
  peer.Send(WithLengthField(std::string(990, 'a')) + "0000001001" + std::string(991, 'b'));  // 1000 fine
  const std::string line = "TZvReadThread: Frame length 1001 exceeds the maximum frame size of 1000";
  ASSERT_TRUE(log.WaitFor(line, llInfo));
  EXPECT_EQ(log.Count(line, llInfo), 1);
  EXPECT_FALSE(log.Has(line, llError));  // logged once, by the reader's failure handler
  EXPECT_EQ(sink.Settle().size(), 1u);
  EXPECT_EQ(TZvCommAdapterIndy::kDefaultMaxFrameSize, 256u * 1024 * 1024);
}

// A frame above the maximum ends the stream where it is met, also when the reader meets
// it while the handler is busy: the frames before it are delivered, nothing inside or
// behind it is taken for a frame, and the connection is closed.
TEST_P(AdapterTest, AFrameAboveTheMaximumEndsTheStreamWhereverTheReaderMeetsIt) {
  const std::string line = "TZvReadThread: Frame length 1001 exceeds the maximum frame size of 1000";
  // Its body starts like a frame of its own.
  const std::string refused = "0000001001" + WithLengthField("inside") + std::string(991 - 16, 'b');
  struct Case {
    const char* name;
    std::vector<std::string> before;
    bool afterTheHandlerStarted;  // refused arrives once the handler is busy with "slow"
  };
  for (const Case& c : {Case{"alone", {}, false}, Case{"with a busy frame", {"slow"}, false},
                        Case{"while the handler is busy", {"slow"}, true}}) {
    SCOPED_TRACE(c.name);
    log.Clear();
    Sink local;
    local.slowOn = "slow";
    std::mutex mutex;
    std::vector<std::string> onReader;
    auto a = std::make_shared<TZvCommAdapterIndy>();
    a->SetDirectDispatch(GetParam());
    a->SetOnRead(local.Handler());
    a->SetOnReaderFrame([&](const std::string& data) {
      std::lock_guard lock(mutex);
      onReader.push_back(data);
      return false;
    });
    a->SetHost("127.0.0.1");
    a->SetPort(peer.Port());
    a->SetMaxFrameSize(1000);
    a->Connect();
    ASSERT_TRUE(peer.Accept());
    a->StartReading();
    std::string first;
    for (const auto& body : c.before) first += WithLengthField(body);
    auto server = std::async(std::launch::async, [&] {
      if (!c.afterTheHandlerStarted) return peer.Send(first + refused);
      peer.Send(first);
      if (local.slowStarted.get_future().wait_for(5s) == std::future_status::ready) peer.Send(refused);
    });
    ASSERT_TRUE(local.WaitFor(c.before.size()).size() == c.before.size());
    server.get();
    ASSERT_TRUE(log.WaitFor(line, llInfo));
    EXPECT_TRUE(peer.WaitForClientClose());
    EXPECT_EQ(Bodies(local.Settle(100ms)), c.before);
    EXPECT_EQ(log.Count(line, llInfo), 1);
    {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(std::find(onReader.begin(), onReader.end(), "inside") == onReader.end());
    }
    a->SocketDisconnectAtOnce();
  }
}

// Digits beyond 32 bits end the reader even when the maximum allows more: such a
// field is no frame length, and reading it would wait for gigabytes that never come.
TEST_P(AdapterTest, ALengthBeyond32BitsEndsTheReaderWhateverTheMaximum) {
  adapter->SetMaxFrameSize(std::numeric_limits<std::size_t>::max());
  ConnectAndRead();
  peer.Send("2147483648" + std::string(100, 'x'));
  ASSERT_TRUE(log.WaitFor("TZvReadThread: Frame length 2147483648 exceeds the maximum frame size of 2147483647",
                          llInfo));
  EXPECT_TRUE(peer.WaitForClientClose());
  EXPECT_TRUE(sink.Settle().empty());
}

// The end of the reader is told once, with its reason, where frames are delivered;
// an end that was asked for is not told.
TEST_P(AdapterTest, AnEndOfTheReaderOnItsOwnIsToldOnceOnTheDeliveryThread) {
  struct End {
    std::string reason;
    bool onMain;
  };
  std::mutex mutex;
  std::vector<End> ends;
  adapter->SetOnReaderEnd([&](ISocketCommAdapter& sender, const std::string& reason) {
    EXPECT_EQ(&sender, adapter.get());
    std::lock_guard lock(mutex);
    ends.push_back({reason, TEventHost::IsMainThread()});
  });
  const auto endsSoFar = [&] {
    std::lock_guard lock(mutex);
    return ends.size();
  };
  ConnectAndRead();
  sink.throwOn = "boom";
  peer.Send(WithLengthField("boom"));
  ASSERT_TRUE(sink.WaitFor(1).size() == 1);
  for (int i = 0; i < 5000 && endsSoFar() == 0; ++i) sink.Settle(1ms);
  ASSERT_EQ(endsSoFar(), 1u);
  EXPECT_EQ(ends[0].reason, "handler failed on boom");
  EXPECT_EQ(ends[0].onMain, !GetParam());

  // The peer closes: told again, for the new reader; a connection the peer closed is
  // released without the logout pause.
  adapter->SocketDisconnect();
  adapter->Connect();
  ASSERT_TRUE(peer.Accept());
  adapter->StartReading();
  peer.CloseConnection();
  for (int i = 0; i < 5000 && endsSoFar() < 2; ++i) sink.Settle(1ms);
  ASSERT_EQ(endsSoFar(), 2u);
  EXPECT_EQ(ends[1].reason, "Connection Closed Gracefully.");
  const auto start = std::chrono::steady_clock::now();
  adapter->SocketDisconnect();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);

  // Stopped and disconnected on request: nothing told.
  adapter->Connect();
  ASSERT_TRUE(peer.Accept());
  adapter->StartReading();
  adapter->StopReading();
  adapter->SocketDisconnect();
  EXPECT_TRUE(peer.WaitForClientClose());
  sink.Settle(60ms);
  EXPECT_EQ(endsSoFar(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, AdapterTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "MainThread"; });

class AdapterStateTest : public AdapterTest {};

TEST_P(AdapterStateTest, SendOnlyTransmitsWhileReading) {
  TZvCommAdapterIndy idle;
  idle.Send("x");  // never connected
  EXPECT_EQ(log.Count(kStopped, llTrace), 1);

  adapter->Connect();
  ASSERT_TRUE(peer.Accept());
  adapter->Send(WithLengthField("too early"));
  EXPECT_EQ(log.Count(kStopped, llTrace), 2);
  adapter->StartReading();
  adapter->StartReading();
  adapter->Send(WithLengthField("ok"));
  EXPECT_EQ(peer.ReadFrame(), WithLengthField("ok"));
  peer.Send(WithLengthField("answer"));
  const auto answered = sink.WaitFor(1);
  EXPECT_EQ(Bodies(answered), std::vector<std::string>{"answer"});
  ExpectDeliveredOnTheRightThread(answered);

  adapter->StopReading();
  adapter->StartReading();  // no resume after a stop
  adapter->Send(WithLengthField("after stop"));
  EXPECT_EQ(log.Count(kStopped, llTrace), 3);
  EXPECT_EQ(sink.Settle().size(), 1u);

  adapter->SocketDisconnect();
  adapter->Send(WithLengthField("after disconnect"));
  EXPECT_EQ(log.Count(kStopped, llTrace), 4);
  EXPECT_EQ(peer.ReadUntilQuiet(50ms), "");  // nothing but the "ok" frame was ever written
  EXPECT_TRUE(peer.WaitForClientClose());
  EXPECT_TRUE(log.Has("TZvCommAdapterIndy: Connect", llTrace));
  EXPECT_TRUE(log.Has("TZvCommAdapterIndy: SocketDisconnect", llTrace));
}

// A windowed program's main thread keeps running its window events through the logout
// pause; a window action that writes meanwhile sends nothing, and the close still follows.
TEST_P(AdapterStateTest, TheDisconnectPauseRunsWindowEventsOnTheMainThread) {
  ConnectAndRead();
  using Clock = TEventHost::Clock;
  std::vector<Clock::time_point> pumps;
  struct Hooks {
    explicit Hooks(std::function<void()> pump) { TEventHost::InstallGuiHooks(std::move(pump), {}); }
    ~Hooks() { TEventHost::InstallGuiHooks({}, {}); }
  } window([&] {
    pumps.push_back(Clock::now());
    adapter->Send(WithLengthField("from a window"));
  });
  const auto start = Clock::now();
  adapter->SocketDisconnect();
  const auto end = Clock::now();
  EXPECT_GE(end - start, 200ms);
  EXPECT_LT(end - start, 1500ms);
  ASSERT_GE(pumps.size(), 5u);  // every 10 ms, not once at the end
  EXPECT_LT(pumps.front() - start, 100ms);
  EXPECT_EQ(log.Count(kStopped, llTrace), static_cast<int>(pumps.size()));
  EXPECT_EQ(peer.ReadUntilQuiet(50ms), "");
  EXPECT_TRUE(peer.WaitForClientClose());
}

// Held frames wait for the reader's next wait for data (at the latest after its read
// slice, with nothing arriving), a Flush or a Send, leave in order, and never reach the
// next connection.
TEST_P(AdapterStateTest, HeldFramesLeaveInOrderWithTheNextWriteAndNeverOnANewConnection) {
  ConnectAndRead();
  adapter->SendHeld(WithLengthField("a"));
  adapter->SendHeld(WithLengthField("b"));
  EXPECT_EQ(peer.Read(2 * WithLengthField("a").size()), WithLengthField("a") + WithLengthField("b"));
  EXPECT_EQ(adapter->HeldCount(), 0u);

  adapter->SendHeld(WithLengthField("c"));
  adapter->Flush();
  EXPECT_EQ(peer.ReadFrame(), WithLengthField("c"));
  adapter->SendHeld(WithLengthField("d"));
  adapter->Send(WithLengthField("e"));
  EXPECT_EQ(peer.Read(2 * WithLengthField("d").size()), WithLengthField("d") + WithLengthField("e"));

  adapter->SendHeld(WithLengthField("old"));
  adapter->SocketDisconnect();
  EXPECT_TRUE(peer.WaitForClientClose());
  ASSERT_NO_FATAL_FAILURE(ConnectAndRead());
  adapter->Send(WithLengthField("new"));
  EXPECT_EQ(peer.ReadFrame(), WithLengthField("new"));
  EXPECT_EQ(peer.ReadUntilQuiet(50ms), "");
}

TEST_P(AdapterStateTest, NoReconfigurationWhileConnected) {
  EXPECT_EQ(TZvCommAdapterIndy().GetDirectDispatch(), true);  // a console program
  EXPECT_EQ(adapter->GetName(), "TZvCommAdapterIndy");
  adapter->Connect();
  ASSERT_TRUE(peer.Accept());
  EXPECT_TRUE(adapter->Connected());
  const auto expectRefused = [](const std::function<void()>& f) {
    try {
      f();
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Transport layer is already connected");
    }
  };
  expectRefused([&] { adapter->SetHost("localhost"); });
  expectRefused([&] { adapter->SetPort(1); });
  expectRefused([&] { adapter->Connect(); });
  EXPECT_EQ(adapter->GetHost(), "127.0.0.1");
  EXPECT_EQ(adapter->GetPort(), peer.Port());

  adapter->SocketDisconnect();  // reader never started
  EXPECT_FALSE(adapter->Connected());
  adapter->SetHost("localhost");
  adapter->SetPort(70000);
  EXPECT_EQ(adapter->GetPort(), 70000);  // kept as given, and refused by Connect
  EXPECT_THROW(adapter->Connect(), SocketError);
  EXPECT_FALSE(adapter->Connected());
}

TEST_P(AdapterStateTest, SocketDisconnectWakesAReaderStuckInAFrame) {
  ConnectAndRead();
  // Sent in one piece: once the whole frame is delivered, the reader goes on into the
  // partial one, whose 87 missing body bytes never come.
  peer.Send(WithLengthField("whole") + "0000000100abc");
  const auto d = sink.WaitFor(1);
  ASSERT_EQ(Bodies(d), std::vector<std::string>{"whole"});
  ExpectDeliveredOnTheRightThread(d);
  adapter->StopReading();
  adapter->SocketDisconnect();  // would hang without waking the reader
  EXPECT_EQ(sink.Settle(20ms).size(), 1u);
  EXPECT_EQ(log.Count("TZvReadThread: Disconnected.", llInfo), 0);  // an asked-for end is no failure
  EXPECT_TRUE(peer.WaitForClientClose());
}

TEST_P(AdapterStateTest, ConcurrentSendsNeverInterleave) {
  ConnectAndRead();
  constexpr int kFrames = 4;
  constexpr std::size_t kBody = 2 << 20;  // far larger than a socket buffer, so writes split
  constexpr std::size_t kFrameSize = kBody + 10;
  // Drain everything first, so the senders never block on a confused reader.
  auto reader = std::async(std::launch::async, [&] { return peer.Read(2 * kFrames * kFrameSize, 20s); });
  auto sender = [&](char fill) {
    for (int i = 0; i < kFrames; ++i) adapter->Send(WithLengthField(std::string(kBody, fill)));
  };
  auto other = std::async(std::launch::async, sender, 'y');
  sender('x');
  other.get();
  const std::string wire = reader.get();
  ASSERT_EQ(wire.size(), 2 * kFrames * kFrameSize);
  int xs = 0;
  for (std::size_t at = 0; at < wire.size(); at += kFrameSize) {
    const std::string frame = wire.substr(at, kFrameSize);
    ASSERT_EQ(frame.substr(0, 10), WithLengthField(std::string(kBody, 'x')).substr(0, 10)) << "at " << at;
    const char fill = frame[10];
    ASSERT_EQ(frame.find_first_not_of(fill, 10), std::string::npos) << "frame at " << at << " is mixed";
    xs += fill == 'x';
  }
  EXPECT_EQ(xs, kFrames);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, AdapterStateTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "MainThread"; });

}  // namespace
}  // namespace ondrelxb
