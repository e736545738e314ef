#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <ondrelxb/xb.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Watchdog.h"
#include "xb/Mailbox.h"
#include "xb/XbOptions.h"

namespace {

using namespace std::chrono_literals;
using ondrelxb::testing::XbsimServer;

using xbtest::Mailbox;
using xbtest::At;

// A port on 127.0.0.1 where nothing listens.
std::uint16_t DeadPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port is 0 and bind lets the system pick a free port. The socket never listens,
  // and getsockname reads the chosen number back before the close.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Returns the empty code when nothing is thrown, which equals none of the expected errors, so a
// call that wrongly succeeds fails the comparison. Exceptions of other types pass through to the
// test framework.
std::error_code CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const xb::error& e) {
    return e.code();
  }
  return {};
}

TEST(XbClient, PublishesAndGetsMessagesAsPlainValues) {
  XbsimServer server;
  xb::Client c(At(server));
  EXPECT_TRUE(c.connected());
  // The explicit length keeps the zero byte and the "b" behind it; built from the bare literal the
  // string would end after "a".
  const std::string content("a\0b", 3);
  // Two seconds of slack here and in the upper bound below keep small differences between the
  // message's time stamp and this clock from failing the test.
  const auto before = std::chrono::system_clock::now() - 2s;
  const xb::PublishReceipt receipt = c.publish("news", content, {.persistent = true, .priority = 7});
  EXPECT_EQ(receipt.topic, "news");
  EXPECT_EQ(receipt.state, "OK");

  const std::vector<xb::Message> got = c.get("news");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].topic, "news");
  EXPECT_EQ(got[0].content, content);
  // rfind with position 0 can match only at the start, so this is a prefix test: the sender may
  // have more text after the user name.
  EXPECT_EQ(got[0].sender.rfind("username", 0), 0u) << got[0].sender;
  EXPECT_GE(got[0].received, before);
  EXPECT_LE(got[0].received, std::chrono::system_clock::now() + 2s);
  EXPECT_NE(got[0].qos_xml.find("<priority>7</priority>"), std::string::npos) << got[0].qos_xml;

  EXPECT_EQ(c.erase("news"), 1u);
  EXPECT_TRUE(c.get("news").empty());
}

// Repeated publishes reuse their key and QoS texts: a change of topic or option must still show.
TEST(XbClient, EachPublishCarriesItsOwnTopicAndOptions) {
  XbsimServer server;
  xb::Client c(At(server));
  c.publish("news", "1", {.priority = 7});
  c.publish("news", "2", {.priority = 7});
  c.publish("news", "3", {.priority = 3, .content_mime = "text/xml"});
  c.publish_async("other", "4", {.priority = 3, .content_mime = "text/xml"}).get();
  c.publish_async("other", "5", {.priority = 8, .properties = {{"p", "v"}}}).get();
  c.publish_async("other", "6", {.priority = 8}).get();

  const std::vector<xb::Message> news = c.get("news");
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].content, "3");
  EXPECT_NE(news[0].qos_xml.find("<priority>3</priority>"), std::string::npos) << news[0].qos_xml;
  EXPECT_NE(news[0].key_xml.find("text/xml"), std::string::npos) << news[0].key_xml;
  const std::vector<xb::Message> other = c.get("other");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].topic, "other");
  EXPECT_EQ(other[0].content, "6");
  EXPECT_NE(other[0].qos_xml.find("<priority>8</priority>"), std::string::npos) << other[0].qos_xml;
  EXPECT_EQ(other[0].qos_xml.find("clientProperty"), std::string::npos) << other[0].qos_xml;
}

TEST(XbClient, PasswordFromEnvironmentAndSessionNamedAfterUser) {
  XbsimServer server;
  ::setenv("XB_PASSWORD", XbsimServer::kPassword, 1);
  xb::Options o = At(server);
  // With the option empty, the environment variable is the only source of the password. It is set
  // before the client is built and removed afterwards, so later tests do not inherit it.
  o.password.clear();
  o.user = "username";
  xb::Client c(o);
  ::unsetenv("XB_PASSWORD");
  // xbsim names the session after the login's session name.
  const auto clients = c.get("__cmd:?clientList");
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_NE(clients[0].content.find("username"), std::string::npos) << clients[0].content;
}

TEST(XbClient, EachErrorKindHasItsCode) {
  XbsimServer server;
  XbsimServer silent({"--drop-replies"});
  struct Case {
    const char* name;
    std::function<void()> call;
    xb::errc expected;
  };
  // Each entry builds its own client inside the call, so a closed or refused client cannot affect
  // the next case, and errors from the constructor are caught by CodeOf as well.
  const Case cases[] = {
      {"nobody listens", [] { xb::Client c({.port = DeadPort(), .password = "x", .connect_timeout = 2s}); },
       xb::errc::no_server},
      {"wrong password",
       [&] {
         xb::Options o = At(server);
         o.password = "wrong";
         xb::Client c(o);
       },
       xb::errc::login_refused},
      {"silent server", [&] { xb::Client(At(silent)).get("x", 100ms); }, xb::errc::timeout},
      {"server refuses", [&] { xb::Client(At(server)).publish("__cmd:?uptime", "x"); }, xb::errc::server_error},
      {"closed client",
       [&] {
         xb::Client c(At(server));
         c.close();
         c.get("x");
       },
       xb::errc::not_connected},
      {"empty topic", [&] { xb::Client(At(server)).publish("", "x"); }, xb::errc::bad_argument},
      {"priority", [&] { xb::Client(At(server)).publish("t", "x", {.priority = 10}); }, xb::errc::bad_argument},
      {"port 0", [] { xb::Client c({.port = 0}); }, xb::errc::bad_argument},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(CodeOf(k.call), k.expected) << k.name;
  }
}

TEST(XbClient, ServerErrorCarriesTheServersCode) {
  XbsimServer server;
  xb::Client c(At(server));
  try {
    c.publish("__cmd:?uptime", "x");
    // FAIL leaves the test by returning, so a missing error here also skips the login check below.
    FAIL() << "no error";
  } catch (const xb::error& e) {
    EXPECT_EQ(e.code(), xb::errc::server_error);
    EXPECT_EQ(e.server_code(), "user.illegalArgument");
  }
  try {
    xb::Options o = At(server);
    o.password = "wrong";
    xb::Client refused(o);
    FAIL() << "no error";
  } catch (const xb::error& e) {
    EXPECT_EQ(e.code(), xb::errc::login_refused);
    EXPECT_EQ(e.server_code(), "user.security.authentication.accessDenied");
  }
}

TEST(XbClient, LogSinkReceivesTheLibrarysLines) {
  XbsimServer silent({"--drop-replies"});
  Mailbox lines;
  xb::set_log_sink(
      [&](xb::LogLevel level, std::string_view text) {
        if (level == xb::LogLevel::warn) lines.Put(std::string(text));
      },
      xb::LogLevel::warn);
  {
    // The inner scope destroys the client before the sink is removed, so lines logged during its
    // shutdown are still collected.
    xb::Client c(At(silent));
    EXPECT_EQ(CodeOf([&] { c.get("x", 50ms); }), xb::errc::timeout);
  }
  xb::set_log_sink({});  // returns once the sink is no longer called
  const auto lines_seen = lines.Values();
  // Searches for one matching line rather than comparing the list, since other warnings may be
  // logged too.
  EXPECT_TRUE(std::any_of(lines_seen.begin(), lines_seen.end(),
                          [](const std::string& l) { return l.find("TIMED OUT") != std::string::npos; }));
}

TEST(XbClient, HandlerPublishesOnItsOwnClient) {
  XbsimServer server;
  Mailbox pongs;
  xb::Client c(At(server));
  xb::Subscription ping = c.subscribe("ping", [&](const xb::Message& m) {
    // A request that waits for its reply, made from the handler.
    c.publish("pong", m.content + "!");
    pongs.Put("published " + c.get("pong").at(0).content);
  });
  // Subscribed before "ping" is published, so the update caused by the handler's own publish is
  // not missed.
  xb::Subscription pong = c.subscribe("pong", [&](const xb::Message& m) { pongs.Put(m.content); });
  c.publish("ping", "hi");
  EXPECT_TRUE(pongs.WaitForCount(2));
  // The update for "pong" arrives while the "ping" handler is still running and has to wait for
  // it, so the handler's own line comes first. The blocking calls inside the handler also show
  // that replies are read while a handler is busy.
  EXPECT_EQ(pongs.Values(), (std::vector<std::string>{"published hi!", "hi!"}));
}

TEST(XbClient, HandlerThatThrowsGoesToOnErrorAndDeliveryGoesOn) {
  XbsimServer server;
  Mailbox seen;
  xb::Client c(At(server));
  c.on_error([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      seen.Put(std::string("error ") + x.what());
    }
  });
  xb::Subscription sub = c.subscribe("t", [&](const xb::Message& m) {
    // Throws before the Put, so "bad" leaves only the line written by the error handler, and
    // "good" behind it proves that the subscription survived.
    if (m.content == "bad") throw std::runtime_error("handler failed");
    seen.Put(m.content);
  });
  c.publish("t", "bad");
  c.publish("t", "good");
  ASSERT_TRUE(seen.WaitForCount(2));
  EXPECT_EQ(seen.Values(), (std::vector<std::string>{"error handler failed", "good"}));
  EXPECT_TRUE(c.connected());
}

TEST(XbClient, SubscriptionEndsWithItsObject) {
  XbsimServer server;
  Mailbox sentinel;
  std::atomic<int> calls{0};
  xb::Client c(At(server));
  xb::Subscription later = c.subscribe("sentinel", [&](const xb::Message& m) { sentinel.Put(m.content); });
  {
    std::vector<xb::Subscription> kept;
    kept.push_back(c.subscribe("t", [&](const xb::Message&) { ++calls; }));
    xb::Subscription moved = std::move(kept.back());  // moving keeps it
    EXPECT_FALSE(kept.back().active());
    c.publish("t", "1");
    c.publish("sentinel", "a");
    ASSERT_TRUE(sentinel.WaitForCount(1));
    EXPECT_EQ(calls.load(), 1);
  }
  // The server sends updates in order: had "t" stayed subscribed, its update would come first.
  c.publish("t", "2");
  c.publish("sentinel", "b");
  ASSERT_TRUE(sentinel.WaitForCount(2));
  EXPECT_EQ(calls.load(), 1);

  // Destroyed on another thread while its handler runs, it returns only once the handler
  // has: what the handler wrote is then the destroying thread's to read (no lock on it).
  std::promise<void> entered;
  std::promise<void> release;
  std::string written;
  std::atomic<bool> handlerDone{false};
  std::optional<xb::Subscription> busy = c.subscribe("busy", [&, go = release.get_future().share()](const xb::Message& m) {
    entered.set_value();
    go.wait();
    written = m.content;
    handlerDone = true;
  });
  c.publish("busy", "x");
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  auto destroyed = std::async(std::launch::async, [&] {
    busy.reset();
    return std::make_pair(handlerDone.load(), written);
  });
  // It must not return while the handler is held; given time, a destructor that does not wait would.
  const bool early = destroyed.wait_for(500ms) == std::future_status::ready;
  release.set_value();
  EXPECT_FALSE(early) << "the destructor returned while its handler ran";
  const auto [done, seen] = destroyed.get();
  EXPECT_TRUE(done);
  EXPECT_EQ(seen, "x");
  c.close();  // even when this fails, no handler outlives the locals it uses
}

TEST(XbClient, HandlerMayUnsubscribeItself) {
  XbsimServer server;
  Mailbox seen;
  std::mutex subMutex;
  xb::Client c(At(server));
  std::optional<xb::Subscription> sub;
  {
    // Held across the assignment, so a handler that starts early blocks until sub really contains
    // the subscription it is about to end.
    std::lock_guard lock(subMutex);
    sub = c.subscribe("t", [&](const xb::Message& m) {
      std::lock_guard inner(subMutex);
      sub->unsubscribe();
      seen.Put(m.content);
    });
  }
  c.publish("t", "1");
  ASSERT_TRUE(seen.WaitForCount(1));
  // The handler puts its value while still holding this mutex, so taking it here waits until the
  // handler has released sub.
  std::lock_guard lock(subMutex);
  EXPECT_FALSE(sub->active());
}

TEST(XbClient, FuturesCompleteWithValuesAndErrors) {
  XbsimServer server;
  Mailbox done;
  std::thread::id callbackThread;
  xb::Client c(At(server));
  std::vector<std::future<xb::PublishReceipt>> sent;
  for (int i = 0; i < 50; ++i) sent.push_back(c.publish_async("bulk", std::to_string(i)));
  for (auto& f : sent) EXPECT_EQ(f.get().state, "OK");
  // The 50 publishes carry "0" to "49"; finding the last one as the current value shows that none
  // overtook another.
  EXPECT_EQ(c.get_async("bulk").get().at(0).content, "49");  // sent in call order

  auto refused = c.publish_async("__cmd:?uptime", "x");
  EXPECT_EQ(CodeOf([&] { refused.get(); }), xb::errc::server_error);

  c.publish_async("bulk", "cb", {}, [&](std::error_code ec, xb::PublishReceipt r) {
    // Written before the Put, whose mutex makes the plain variable visible to the test thread once
    // WaitForCount has returned.
    callbackThread = std::this_thread::get_id();
    done.Put(ec ? ec.message() : r.state);
  });
  c.get_async("__cmd:?nope", 0ms, [&](std::error_code ec, std::vector<xb::Message>) {
    done.Put(ec == xb::errc::server_error ? "server_error" : "other");
  });
  ASSERT_TRUE(done.WaitForCount(2));
  EXPECT_EQ(done.Values(), (std::vector<std::string>{"OK", "server_error"}));
  EXPECT_NE(callbackThread, std::this_thread::get_id());
}

TEST(XbClient, LostConnectionEndsFuturesAndIsToldByOnState) {
  // The server answers the login and one request, then closes the connection.
  // Handlers run until the client is closed: what they use is declared before it.
  XbsimServer server({"--close-after", "2"});
  Mailbox states;
  xb::Client c(At(server));
  // Set after the client has connected, yet "connected" is expected first: a new handler is told
  // the current state and not just later changes.
  c.on_state([&](xb::State s, std::error_code why) {
    states.Put(s == xb::State::connected ? "connected"
               : s == xb::State::lost    ? "lost " + std::string(why == xb::errc::connection_lost ? "ok" : "?")
                                         : "closed");
  });
  // The login is the first of the two answers and this publish gets the second, so the next
  // publish is the one left without a reply.
  auto first = c.publish_async("t", "1");
  auto second = c.publish_async("t", "2");
  EXPECT_EQ(first.get().state, "OK");
  EXPECT_EQ(CodeOf([&] { second.get(); }), xb::errc::connection_lost);
  // The loss is told after the futures end, on the reader thread, which a sanitizer may hold up
  // for a second or more (its first suppressed report); a close before it would rightly hide it.
  ASSERT_TRUE(states.WaitForCount(2));
  EXPECT_EQ(states.Values(), (std::vector<std::string>{"connected", "lost ok"}));
  EXPECT_FALSE(c.connected());
  // After a loss, calls keep reporting connection_lost, unlike a client closed by its owner, which
  // reports not_connected.
  EXPECT_EQ(CodeOf([&] { c.get("t"); }), xb::errc::connection_lost);
  c.close();
  EXPECT_TRUE(states.WaitForCount(3));
  EXPECT_EQ(states.Values().back(), "closed");
}

TEST(XbClient, HandlerSetAfterALossHearsItOnce) {
  // The loss is queued while a callback holds up the dispatcher; a handler set meanwhile
  // hears it from the queue and from its first look at the state: once is right.
  XbsimServer server({"--close-after", "2"});
  Mailbox states;
  std::promise<void> holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  xb::Client c(At(server));
  // With the login, this get uses up the server's two answers. Its callback then blocks the
  // dispatcher until release is set, or for 10 seconds, so a failed check on the test thread
  // cannot hang the client's destruction.
  c.get_async("t", 0ms, [&](std::error_code, std::vector<xb::Message>) {
    holding.set_value();
    released.wait_for(10s);
  });
  ASSERT_EQ(holding.get_future().wait_for(10s), std::future_status::ready);
  auto ended = c.publish_async("t", "1");
  // Completes although the dispatcher is still blocked, so ending a future must not depend on
  // callbacks being run.
  EXPECT_EQ(CodeOf([&] { ended.get(); }), xb::errc::connection_lost);
  c.on_state([&](xb::State s, std::error_code) { states.Put(s == xb::State::lost ? "lost" : "other"); });
  release.set_value();
  // The reader may tell the loss only after the handler's first look found none.
  EXPECT_TRUE(states.WaitFor([](const auto& v) { return std::count(v.begin(), v.end(), "lost") > 0; }));
  c.close();
  // "other" stands for both connected and closed, so its mere presence proves nothing; as the last
  // entry after a loss it is the closing notice, and the count below is then final.
  EXPECT_TRUE(states.WaitFor([](const auto& v) { return !v.empty() && v.back() == "other"; }));
  const std::vector<std::string> told = states.Values();
  EXPECT_EQ(std::count(told.begin(), told.end(), "lost"), 1) << ::testing::PrintToString(told);
}

TEST(XbClient, HandlerClosesWhileAnotherThreadCloses) {
  ondrelxb::testing::Watchdog watchdog(60s, "two closes, one from a handler");
  XbsimServer server;
  Mailbox seen;
  std::promise<void> inside;
  xb::Client c(At(server));
  // The handler signals that it is running, then spins until connected() turns false, which means
  // the other close has begun. Its own close must return without waiting for that one, because
  // that one is waiting for this handler; otherwise both block and the watchdog steps in.
  xb::Subscription sub = c.subscribe("t", [&](const xb::Message&) {
    inside.set_value();
    // Until the close on the test thread has begun; it waits for this handler.
    for (const auto end = std::chrono::steady_clock::now() + 10s;
         c.connected() && std::chrono::steady_clock::now() < end;) {
      std::this_thread::yield();
    }
    c.close();
    seen.Put("handler done");
  });
  c.publish("t", "1");
  ASSERT_EQ(inside.get_future().wait_for(10s), std::future_status::ready);
  c.close();
  // Read without a wait: close on the test thread may return only after the running handler has
  // finished.
  EXPECT_EQ(seen.Values(), std::vector<std::string>{"handler done"});
}

TEST(XbClient, DestructionWithRequestsInFlight) {
  // The delay for each reply keeps many of the 200 requests unanswered when the scope ends, so the
  // destructor has real work to end.
  XbsimServer server({"--delay-ms", "5"});
  std::vector<std::future<xb::PublishReceipt>> pending;
  std::atomic<int> callbacks{0};
  {
    xb::Client c(At(server));
    xb::Subscription sub = c.subscribe("t", [&](const xb::Message&) { c.publish("echo", "x"); });
    for (int i = 0; i < 100; ++i) {
      pending.push_back(c.publish_async("t", std::to_string(i)));
      c.get_async("t", 0ms, [&](std::error_code, std::vector<xb::Message>) { ++callbacks; });
    }
  }
  int ok = 0, closed = 0;
  for (auto& f : pending) {
    // A zero wait, since the destructor must have completed each future before it returned.
    ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
    try {
      f.get();
      ++ok;
    } catch (const xb::error& e) {
      EXPECT_EQ(e.code(), xb::errc::not_connected);
      ++closed;
    }
  }
  // How many succeed depends on timing, so only the sum is fixed.
  EXPECT_EQ(ok + closed, 100);
  EXPECT_EQ(callbacks.load(), 100);  // every callback ran, with a value or not_connected
}

TEST(XbClient, DestroyedFromItsOwnHandler) {
  XbsimServer server;
  Mailbox states;
  // Held in an optional so that the handler can destroy the client with reset at a moment of its
  // choosing.
  std::optional<xb::Client> c(std::in_place, At(server));
  c->on_state([&](xb::State s, std::error_code) { states.Put(s == xb::State::closed ? "closed" : "other"); });
  std::mutex m;
  std::optional<xb::Subscription> sub;
  {
    std::lock_guard lock(m);
    sub = c->subscribe("t", [&](const xb::Message&) {
      // Waits until the assignment to sub is complete. The subscription is then released before
      // the client it belongs to.
      std::lock_guard lock2(m);
      sub.reset();
      c.reset();
    });
  }
  // A second client triggers the handler, because the first may be destroyed at any moment after
  // the publish and must not be used from this thread.
  xb::Client other(At(server));
  other.publish("t", "x");
  // Waiting for "closed" shows that the state handler is still told when the client ends inside
  // its own callback.
  EXPECT_TRUE(states.WaitFor([](const auto& v) { return !v.empty() && v.back() == "closed"; }));
}

}  // namespace
