// Requests sent without waiting: each gets its own reply whatever the order replies
// come in, the window holds back the next request, and time-outs, a lost connection,
// the handler's end and a throwing completion each end them exactly once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventHost.h"
#include "support/HandlerFixture.h"
#include "support/PumpUntil.h"
#include "support/Watchdog.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using testing::ParsedFrame;
using testing::ServerFrame;
using testing::SplitFrame;
using testing::Unit;
using testing::Watchdog;

std::string KindOf(const std::exception_ptr& error) {
  // std::rethrow_exception needs a non-null pointer, so the absent error is answered first.
  // Handlers are tried in order: the general std::exception one has to stay last, or it would hide
  // the kinds above.
  if (!error) return "none";
  try {
    std::rethrow_exception(error);
  } catch (const RequestTimeoutError&) {
    return "time-out";
  } catch (const ConnectionLostError&) {
    return "connection lost";
  } catch (const ServerError&) {
    return "server error";
  } catch (const ReaderThreadRequestError&) {
    return "reader thread";
  } catch (const NotConnectedError&) {
    return "not connected";
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

IGetKeyPtr KeyOf(const std::string& oid) { return std::make_shared<TGetKey>(oid, false); }

std::string OidOf(const ParsedFrame& request) {
  const std::size_t at = request.rest.find("oid='");
  // The oid is found by text search. With oid='b1' at position 10 the value starts at 15, the
  // closing quote is at 17, and 17 - 10 - 5 = 2 characters are taken. If the closing quote is
  // missing, the count is huge and substr stops at the end.
  return at == std::string::npos ? std::string() : request.rest.substr(at + 5, request.rest.find('\'', at + 5) - at - 5);
}

// The reply names, as content, the oid of the request it answers.
std::string ReplyTo(const std::string& frame) {
  const ParsedFrame request = SplitFrame(frame);
  // Since the content comes from the request itself, a reply delivered to the wrong caller shows
  // up, for example as "a: for c".
  return ServerFrame('R', request.requestId, request.method, "", Unit("<qos/>", "", "for " + OidOf(request)));
}

std::string ContentOf(const TAsyncResult<IMsgUnitListPtr>& result) {
  // Puts results and errors into one text, so a recorded line says how the request ended. A null
  // list or a number of units other than one gets its own marker.
  if (result.Failed()) return KindOf(result.GetError());
  const IMsgUnitListPtr& units = result.Get();
  return units && units->GetCount() == 1 ? units->Get(0)->GetContent() : "(no single unit)";
}

// Completions in the order they ran, from any thread.
struct Recorder {
  // Completions may run on the reader thread, the timer thread or the calling thread, so seen is
  // touched under this lock.
  std::mutex mutex;
  std::vector<std::string> seen;
  TAsyncDone<IMsgUnitListPtr> For(const std::string& name) {
    // The closure holds a pointer to the recorder, which therefore has to outlive the requests it
    // was given to.
    return [this, name](const TAsyncResult<IMsgUnitListPtr>& result) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(name + ": " + ContentOf(result));
      }
      // Called after the lock is released, since a waiter that wakes will take it in Count.
      TEventHost::WakeWaiters();
    };
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

class Async : public testing::HandlerFixture {
 protected:
  bool WaitForCompletions(Recorder& recorder, std::size_t count) {
    return testing::PumpUntil([&] { return recorder.Count() >= count; });
  }
};

TEST_F(Async, EachGetsItsOwnReplyInTheOrderRepliesCome) {
  const Watchdog watchdog(30s, "swapped replies");
  Login();
  Recorder recorder;
  handler->GetAsync(KeyOf("a"), std::make_shared<TGetQos>(), recorder.For("a"));
  handler->GetAsync(KeyOf("b"), std::make_shared<TGetQos>(), recorder.For("b"));
  handler->GetAsync(KeyOf("c"), std::make_shared<TGetQos>(), recorder.For("c"));
  // All three are on the wire before any reply: the calls did not wait.
  const std::string a = peer.ReadFrame(), b = peer.ReadFrame(), c = peer.ReadFrame();
  // The frames are read in sending order, as declarators are initialised left to right; an empty
  // last one means that a request was missing.
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(recorder.Count(), 0u);
  // One write carries the three replies, so the completion order is that of the frames inside it:
  // c, a, b.
  peer.Send(ReplyTo(c) + ReplyTo(a) + ReplyTo(b));
  ASSERT_TRUE(WaitForCompletions(recorder, 3));
  EXPECT_EQ(recorder.Seen(), (std::vector<std::string>{"c: for c", "a: for a", "b: for b"}));
}

TEST_F(Async, ResultsAndErrorsAreTheBlockingCallsOnes) {
  const Watchdog watchdog(30s, "typed results");
  Login();
  const std::string publishQos = "<qos><key oid='p'/><rcvTimestamp nanos='86400000000000'/></qos>";
  auto unit = std::make_shared<TMsgUnit>("<key oid='p'/>", "hello", "<qos/>");
  const auto published = handler->PublishAsync(unit);
  const auto subscribed =
      handler->SubscribeAsync(std::make_shared<TSubscribeKey>("s", false), std::make_shared<TSubscribeQos>());
  const auto refused = handler->GetAsync(KeyOf("secret"), std::make_shared<TGetQos>());
  const auto unsubscribed = handler->UnSubscribeAsync(std::make_shared<TUnSubscribeKey>("s", false));
  // Answers on a second thread, since Get below blocks the main one. It replies in the order of
  // arrival and returns the methods seen, which the last check compares with the order of the
  // calls.
  auto answers = std::async(std::launch::async, [this, publishQos] {
    std::vector<std::string> methods;
    for (int i = 0; i < 4; ++i) {
      const ParsedFrame request = SplitFrame(peer.ReadFrame());
      methods.push_back(request.method);
      if (request.method == "publish") {
        peer.Send(ServerFrame('R', request.requestId, "publish", "",
                              Unit(publishQos, "", "")));
      } else if (request.method == "subscribe") {
        peer.Send(ServerFrame('R', request.requestId, "subscribe", "",
                              Unit("<qos><subscribe id='__subId:1'/></qos>", "", "")));
      } else if (request.method == "get") {
        peer.Send(ServerFrame('E', request.requestId, "get", "", Unit("", "user.security", "no access")));
      } else {
        peer.Send(ServerFrame('R', request.requestId, request.method, "",
                              Unit("<qos><subscribe id='__subId:1'/></qos>", "", "") +
                                  Unit("<qos><subscribe id='__subId:2'/></qos>", "", "")));
      }
    }
    return methods;
  });
  // Compared with the converter's own reading of the same qos, so the test rests on no date
  // arithmetic of its own; the nanos are 86400 s, one day.
  EXPECT_DOUBLE_EQ(published.Get()->GetRcvTimestamp(),
                   handler->GetXmlConverter()->XmlToPublishReturnQos(publishQos)->GetRcvTimestamp());
  EXPECT_EQ(subscribed.Get()->GetSubscriptionId(), "__subId:1");
  EXPECT_EQ(KindOf(refused.Result().GetError()), "server error");
  EXPECT_EQ(unsubscribed.Get().size(), 2u);
  EXPECT_EQ(answers.get(), (std::vector<std::string>{"publish", "subscribe", "get", "unSubscribe"}));
}

TEST_F(Async, TheRequestPastTheWindowWaitsUntilOneEnds) {
  const Watchdog watchdog(30s, "window");
  Login();
  handler->SetMaxInFlight(2);
  const auto first = handler->GetAsync(KeyOf("1"), std::make_shared<TGetQos>());
  const auto second = handler->GetAsync(KeyOf("2"), std::make_shared<TGetQos>());
  std::atomic<bool> firstAnswered{false};
  auto server = std::async(std::launch::async, [this, &firstAnswered] {
    const std::string one = peer.ReadFrame(), two = peer.ReadFrame();
    // The line stays quiet: the third request is not sent while two are in flight.
    const std::string early = peer.ReadFrame(300ms);
    // Set before the reply goes out: the third GetAsync returns because of that reply, so the
    // check after it must find true.
    firstAnswered = true;
    peer.Send(ReplyTo(one));
    // If the third request came too early, its frame is kept and answered, so the test fails on a
    // check instead of waiting for a frame that was already read.
    const std::string three = early.empty() ? peer.ReadFrame() : early;
    peer.Send(ReplyTo(two) + ReplyTo(three));
    return early.empty();
  });
  // Blocks here: "1" and "2" fill the window of 2, and there is room again when the reply to "1"
  // arrives.
  const auto third = handler->GetAsync(KeyOf("3"), std::make_shared<TGetQos>());
  EXPECT_TRUE(firstAnswered) << "the third request did not wait for the first one's reply";
  EXPECT_EQ(ContentOf(first.Result()), "for 1");
  EXPECT_EQ(ContentOf(third.Result()), "for 3");
  EXPECT_EQ(ContentOf(second.Result()), "for 2");
  EXPECT_TRUE(server.get());
}

// A request that waited for room has its whole time-out from its send: answered after
// one time-out from the call but well within one from the send, it gets its reply.
TEST_F(Async, TheTimeOutOfARequestThatWaitedForRoomCountsFromItsSend) {
  const Watchdog watchdog(30s, "time-out after the wait for room");
  Login();
  handler->SetMaxInFlight(1);
  handler->SetWaitIterations(1500);
  Recorder recorder;
  handler->GetAsync(KeyOf("first"), std::make_shared<TGetQos>(), recorder.For("first"));
  const std::string first = peer.ReadFrame();
  ASSERT_FALSE(first.empty());
  const auto called = std::chrono::steady_clock::now();
  auto server = std::async(std::launch::async, [this, &first, called] {
    // The durations are what is tested: room after most of a time-out, the reply past one.
    std::this_thread::sleep_until(called + 900ms);
    peer.Send(ReplyTo(first));
    const std::string second = peer.ReadFrame();
    std::this_thread::sleep_until(called + 1950ms);
    if (!second.empty()) peer.Send(ReplyTo(second));
    return std::chrono::steady_clock::now() - called;
  });
  handler->GetAsync(KeyOf("second"), std::make_shared<TGetQos>(), recorder.For("second"));
  const bool ended = WaitForCompletions(recorder, 2);
  const auto answeredAfter = server.get();
  ASSERT_TRUE(ended);
  // Sent no sooner than 900 ms after the call, the second may time out from 2400 ms on.
  EXPECT_LT(answeredAfter, 2400ms) << "the reply came too late to tell";
  EXPECT_EQ(recorder.Seen(), (std::vector<std::string>{"first: for first", "second: for second"}));
}

TEST_F(Async, ACompletionFindingTheWindowFullIsRefusedAtOnce) {
  const Watchdog watchdog(30s, "window on the reader thread");
  Login();
  handler->SetMaxInFlight(2);
  Recorder recorder;
  // Runs on the reader thread, with the slot of "a" free again and "c" still holding one. b1 takes
  // the second slot. b2 would have to wait for a reply that this very thread must read, so it ends
  // with a ReaderThreadRequestError.
  handler->GetAsync(KeyOf("a"), std::make_shared<TGetQos>(), [this, &recorder](const auto&) {
    // "c" is still in flight: the first fills the window, the second cannot wait here.
    handler->GetAsync(KeyOf("b1"), std::make_shared<TGetQos>(), recorder.For("b1"));
    handler->GetAsync(KeyOf("b2"), std::make_shared<TGetQos>(), recorder.For("b2"));
  });
  handler->GetAsync(KeyOf("c"), std::make_shared<TGetQos>(), recorder.For("c"));
  const std::string a = peer.ReadFrame(), c = peer.ReadFrame();
  peer.Send(ReplyTo(a));
  const std::string b1 = peer.ReadFrame();
  peer.Send(ReplyTo(b1) + ReplyTo(c));
  ASSERT_TRUE(WaitForCompletions(recorder, 3));
  EXPECT_EQ(recorder.Seen(), (std::vector<std::string>{"b2: reader thread", "b1: for b1", "c: for c"}));
}

TEST_F(Async, OneSilentRequestTimesOutAmongAnsweredOnes) {
  const Watchdog watchdog(30s, "time-out among many");
  Login();
  handler->SetWaitIterations(300);
  Recorder recorder;
  for (const char* oid : {"1", "2", "3", "4", "5"}) handler->GetAsync(KeyOf(oid), std::make_shared<TGetQos>(), recorder.For(oid));
  std::string silent;
  for (int i = 0; i < 5; ++i) {
    const std::string frame = peer.ReadFrame();
    if (OidOf(SplitFrame(frame)) == "3") {
      silent = frame;
    } else {
      peer.Send(ReplyTo(frame));
    }
  }
  ASSERT_TRUE(WaitForCompletions(recorder, 5));
  const std::vector<std::string> seen = recorder.Seen();
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"1: for 1", "2: for 2", "4: for 4", "5: for 5"}));
  EXPECT_EQ(seen[4], "3: time-out");
  // The space after the id keeps a longer id with the same beginning from matching.
  EXPECT_TRUE(log.Has("EXECUTE: WAIT LOOP TIMED OUT AFTER 300 msec, ReqId: " + SplitFrame(silent).requestId + " ",
                      llWarn));
  // Its late reply finds nobody; the connection goes on.
  peer.Send(ReplyTo(silent));
  EXPECT_TRUE(log.WaitFor("ONMESSAGE: NO LISTENER FOUND", llError));
  // GetAsync without a completion returns a handle whose Result blocks, so the answering side has
  // to run on its own thread.
  auto next = std::async(std::launch::async, [this] { peer.Send(ReplyTo(peer.ReadFrame())); });
  EXPECT_EQ(ContentOf(handler->GetAsync(KeyOf("6"), std::make_shared<TGetQos>()).Result()), "for 6");
  next.get();
}

// A write that cannot finish (the peer reads nothing more) stops neither the replies
// that come meanwhile nor the other requests' time-outs, whatever is held behind it.
TEST_F(Async, AStuckWriteStopsNeitherRepliesNorTimeOuts) {
  const Watchdog watchdog(30s, "stuck write");
  Login();
  handler->SetMaxInFlight(8);
  handler->SetWaitIterations(1500);
  // Far more than the socket buffers take: its write waits until the peer closes.
  const std::string big(std::size_t{64} << 20, 'x');
  Recorder recorder;
  for (const char* oid : {"1", "2", "3"}) handler->GetAsync(KeyOf(oid), std::make_shared<TGetQos>(), recorder.For(oid));
  const std::string one = peer.ReadFrame();
  ASSERT_FALSE(peer.ReadFrame().empty());
  auto stuck = std::async(std::launch::async, [adapter = handler->GetAdapter(), &big] {
    try {
      adapter->Send(big);
    } catch (const std::exception&) {
      // the peer closed
    }
  });
  ASSERT_EQ(stuck.wait_for(300ms), std::future_status::timeout) << "the write did not stick";
  // Held now: the window has many in flight.
  for (const char* oid : {"4", "5"}) handler->GetAsync(KeyOf(oid), std::make_shared<TGetQos>(), recorder.For(oid));
  // A reply nobody waits for takes the reader through one step; its next step, before
  // it waits for data, finds 4 and 5 held behind the stuck write.
  peer.Send(ServerFrame('R', "no-such-request", "get", "", Unit("<qos/>", "", "")));
  ASSERT_TRUE(log.WaitFor("ONMESSAGE: NO LISTENER FOUND", llError));
  peer.Send(ReplyTo(one));
  const bool all = WaitForCompletions(recorder, 5);
  peer.CloseConnection();
  stuck.get();
  ASSERT_TRUE(all) << recorder.Count() << " of 5 ended";
  std::vector<std::string> seen = recorder.Seen();
  seen.resize(5);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"1: for 1", "2: time-out", "3: time-out", "4: time-out", "5: time-out"}));
}

// A logout run inside the wait for room (a window event, a handed-over call) ends the
// waiting request at once too, rather than sending it on the closed connection to time out.
TEST_F(Async, ALogoutDuringTheWaitForRoomEndsTheWaitingRequestAtOnce) {
  const Watchdog watchdog(30s, "logout while waiting for room");
  Login();
  handler->SetMaxInFlight(2);
  // Far longer than the logout takes, so an end by "connection lost" can be told from a time-out.
  handler->SetWaitIterations(5000);
  Recorder recorder;
  for (const char* oid : {"1", "2"}) handler->GetAsync(KeyOf(oid), std::make_shared<TGetQos>(), recorder.For(oid));
  // Both frames have to be read before Answer starts, or its script would take one of them for the
  // logout.
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(peer.ReadFrame().empty());
  auto logoutReply = Answer(ReturnWith(Unit("<qos/>", "", "")));
  // Queued now, run by the third request's wait for room.
  auto logout = std::async(std::launch::async, [this] {
    TEventHost::HandOver([this] { handler->Disconnect(std::make_shared<TDisconnectQos>()); });
  });
  ASSERT_TRUE(TEventHost::WaitUntil(TEventHost::Clock::now() + 5s, [] { return TEventHost::HasPendingCalls(); }));
  // The window is full, so this call waits for room and runs the handed-over logout meanwhile.
  // Disconnect closes the connection, which ends "1" and "2", and then "3" ends the same way
  // without having been sent.
  handler->GetAsync(KeyOf("3"), std::make_shared<TGetQos>(), recorder.For("3"));
  logout.get();
  EXPECT_EQ(SplitFrame(logoutReply.get()).method, "disconnect");
  ASSERT_TRUE(WaitForCompletions(recorder, 3));
  EXPECT_EQ(recorder.Seen(), (std::vector<std::string>{"1: connection lost", "2: connection lost", "3: connection lost"}));
}

TEST_F(Async, ALostConnectionEndsEveryOutstandingRequestAtOnce) {
  const Watchdog watchdog(30s, "lost with many in flight");
  Login();
  std::atomic<int> lostEvents{0};
  std::atomic<std::size_t> completedBeforeEvent{0};
  Recorder recorder;
  handler->SetOnConnectionLost([&](const std::string&) {
    // Stored before lostEvents goes up, so the main thread reads a settled value once it sees 1.
    // It shows that the ten completions ran before the event.
    completedBeforeEvent = recorder.Count();
    ++lostEvents;
  });
  for (int i = 0; i < 10; ++i) handler->GetAsync(KeyOf(std::to_string(i)), std::make_shared<TGetQos>(), recorder.For("r"));
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(peer.ReadFrame().empty());
  peer.CloseConnection();
  ASSERT_TRUE(WaitForCompletions(recorder, 10));
  EXPECT_EQ(recorder.Seen(), std::vector<std::string>(10, "r: connection lost"));
  ASSERT_TRUE(testing::PumpUntil([&] { return lostEvents.load() == 1; }));
  EXPECT_EQ(completedBeforeEvent.load(), 10u);
  // A request after the loss ends at once, on the calling thread.
  const auto late = handler->GetAsync(KeyOf("late"), std::make_shared<TGetQos>());
  EXPECT_TRUE(late.Ready());
  EXPECT_EQ(KindOf(late.Result().GetError()), "connection lost");
}

TEST_F(Async, DestroyingTheHandlerEndsItsRequestsAndCallsNothingLater) {
  const Watchdog watchdog(30s, "destruction with requests in flight");
  Login();
  std::atomic<bool> handlerGone{false};
  std::atomic<int> afterwards{0};
  Recorder recorder;
  std::vector<std::string> frames;
  for (int i = 0; i < 5; ++i) {
    handler->GetAsync(KeyOf(std::to_string(i)), std::make_shared<TGetQos>(),
                      [&, inner = recorder.For("r")](const TAsyncResult<IMsgUnitListPtr>& result) {
                        // handlerGone is set right after the destructor has returned, so a
                        // completion running later is counted.
                        if (handlerGone) ++afterwards;
                        inner(result);
                      });
  }
  for (int i = 0; i < 5; ++i) frames.push_back(peer.ReadFrame());
  handler.reset();
  handlerGone = true;
  // No wait precedes this check: the destructor itself ends the five requests before it returns.
  EXPECT_EQ(recorder.Seen(), std::vector<std::string>(5, "r: connection lost"));
  // Replies after the end reach nobody.
  std::string replies;
  for (const std::string& frame : frames) replies += ReplyTo(frame);
  try {
    peer.Send(replies);
  } catch (const std::runtime_error&) {
    // the client side may be closed already
  }
  EXPECT_EQ(afterwards.load(), 0);
}

// A completion may drop the last reference to the handler, on the reader thread (a
// reply) or on the timer thread (a time-out); the rest end from the destructor.
TEST_F(Async, ACompletionMayDestroyTheHandler) {
  for (const bool byTimeOut : {false, true}) {
    SCOPED_TRACE(byTimeOut ? "time-out" : "reply");
    const Watchdog watchdog(30s, "destroyed from a completion");
    peer.CloseConnection();
    handler = std::make_shared<TxbProtocolHandlerIndy>();
    Login();
    // Moving empties the fixture's pointer, so owner is the sole reference on the test's side, and
    // the next round has to make a new handler.
    std::shared_ptr<TxbProtocolHandlerIndy> owner = std::move(handler);
    std::weak_ptr<TxbProtocolHandlerIndy> watch = owner;
    Recorder recorder;
    // The main thread leaves the handler alone once the first is sent: it may end any time.
    owner->GetAsync(KeyOf("second"), std::make_shared<TGetQos>(), recorder.For("second"));
    // Set between the two sends: the new wait applies to "first", while "second" keeps the earlier
    // one and is still outstanding when the handler goes.
    owner->SetWaitIterations(byTimeOut ? 200 : 5000);
    owner->GetAsync(KeyOf("first"), std::make_shared<TGetQos>(), [&](const TAsyncResult<IMsgUnitListPtr>& result) {
      recorder.For("first")(result);
      // Recorded first, then released: the destructor runs inside this completion and ends
      // "second" there, which gives the expected order.
      owner.reset();
    });
    ASSERT_FALSE(peer.ReadFrame().empty());
    const std::string first = peer.ReadFrame();
    if (!byTimeOut) peer.Send(ReplyTo(first));
    ASSERT_TRUE(WaitForCompletions(recorder, 2));
    EXPECT_EQ(recorder.Seen(), (std::vector<std::string>{byTimeOut ? "first: time-out" : "first: for first",
                                                         "second: connection lost"}));
    // An expired weak pointer proves that no inner reference kept the handler alive.
    ASSERT_TRUE(testing::PumpUntil([&] { return watch.expired(); }));
  }
}

TEST_F(Async, AThrowingCompletionIsLoggedAndTheReaderGoesOn) {
  const Watchdog watchdog(30s, "throwing completion");
  Login();
  handler->GetAsync(KeyOf("a"), std::make_shared<TGetQos>(),
                    [](const auto&) { throw std::runtime_error("completion broke"); });
  peer.Send(ReplyTo(peer.ReadFrame()));
  EXPECT_TRUE(log.WaitFor("EXECUTE: completion of get failed: completion broke", llError));
  // The same reader has to deliver this reply, so it shows that the exception did not end the
  // reading.
  auto next = std::async(std::launch::async, [this] { peer.Send(ReplyTo(peer.ReadFrame())); });
  EXPECT_EQ(ContentOf(handler->GetAsync(KeyOf("b"), std::make_shared<TGetQos>()).Result()), "for b");
  next.get();
  EXPECT_TRUE(handler->GetConnected());
}

// A windowed program gets every completion, a time-out too, on its main thread.
TEST_F(Async, WithoutDirectDispatchCompletionsRunOnTheMainThread) {
  const Watchdog watchdog(30s, "main-thread completions");
  handler->GetAdapter()->SetDirectDispatch(false);
  Login();
  handler->SetWaitIterations(300);
  std::mutex mutex;
  std::vector<bool> onMain;
  const auto record = [&](const TAsyncResult<IMsgUnitListPtr>&) {
    // The lock matters if a completion runs on a wrong thread: the test then fails on the recorded
    // value instead of racing.
    std::lock_guard lock(mutex);
    onMain.push_back(TEventHost::IsMainThread());
  };
  handler->GetAsync(KeyOf("answered"), std::make_shared<TGetQos>(), record);
  handler->GetAsync(KeyOf("silent"), std::make_shared<TGetQos>(), record);
  peer.Send(ReplyTo(peer.ReadFrame()));
  // Taken from the line and left unanswered, so this request ends by its 300 ms.
  ASSERT_FALSE(peer.ReadFrame().empty());
  // The main thread has to pump here, because the completions are handed to it and would otherwise
  // not run.
  ASSERT_TRUE(testing::PumpUntil([&] {
    std::lock_guard lock(mutex);
    return onMain.size() == 2;
  }));
  EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace ondrelxb
