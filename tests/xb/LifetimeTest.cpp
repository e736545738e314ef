// The edges of a client's life: calls after close, a stop request at each stage, and
// handlers run by a user's executor on threads of its own while the client goes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <mutex>
#include <ondrelxb/xb.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/UnansweredListener.h"
#include "xb/WatchedRelay.h"
#include "xb/XbOptions.h"

namespace {

using namespace std::chrono_literals;
using ondrelxb::testing::XbsimServer;
using Clock = std::chrono::steady_clock;

using xbtest::At;

// A callback form called after close() must not leave its caller waiting for a call
// that never comes: it either throws not_connected or hears not_connected.
TEST(XbLifetime, CallbackFormsAfterCloseFailWithNotConnected) {
  XbsimServer server;
  xb::Client c(At(server.Port()));
  c.close();
  struct Case {
    const char* name;
    std::function<void(std::function<void(std::error_code)>)> call;
  };
  const std::vector<Case> cases = {
      {"publish_async", [&](auto heard) {
         c.publish_async("t", "x", {}, xb::Client::Callback<xb::PublishReceipt>(
                                           [heard](std::error_code code, xb::PublishReceipt) { heard(code); }));
       }},
      {"get_async callback", [&](auto heard) {
         c.get_async("t", 1s, xb::Client::Callback<std::vector<xb::Message>>(
                                  [heard](std::error_code code, std::vector<xb::Message>) { heard(code); }));
       }},
      {"get_async completion", [&](auto heard) {
         c.get_async("t", 1s,
                     xb::Client::Completion<std::vector<xb::Message>>([heard](std::exception_ptr f, std::vector<xb::Message>) {
                       std::error_code code;
                       try {
                         if (f) std::rethrow_exception(f);
                       } catch (const xb::error& e) {
                         code = e.code();
                       }
                       heard(code);
                     }));
       }},
  };
  for (const Case& k : cases) {
    auto heard = std::make_shared<std::promise<std::error_code>>();
    std::future<std::error_code> outcome = heard->get_future();
    std::error_code code;
    try {
      k.call([heard](std::error_code e) { heard->set_value(e); });
      ASSERT_EQ(outcome.wait_for(2s), std::future_status::ready) << k.name << ": the callback never ran";
      code = outcome.get();
    } catch (const xb::error& e) {
      code = e.code();
    }
    EXPECT_EQ(code, xb::errc::not_connected) << k.name;
  }
}

// A stop request while nothing waits ends the connection; the logout that follows is
// skipped rather than waited for.
TEST(XbLifetime, StopThenCloseSkipsTheLogout) {
  XbsimServer silent({"--drop-replies"});
  std::stop_source stop;
  xb::Options o = At(silent.Port());
  o.stop = stop.get_token();
  o.logout_timeout = 3s;
  xb::Client c(o);
  stop.request_stop();
  const auto start = Clock::now();
  c.close();
  EXPECT_LT(Clock::now() - start, 1s);
}


// A loopback listener whose accept queue is full until opened: a dial there hangs (its
// SYN dropped) until the queue has room and the dial's next try gets in.
class HeldDoor {
 public:
  int Port() const { return door_.Port(); }
  // Frees the queue; then relays the next connection to the port until either side ends
  // or the bound passes.
  void OpenAndRelayTo(int port, std::chrono::milliseconds bound) {
    const int listener = door_.ListeningSocket();
    const int filled = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (filled >= 0) ::close(filled);
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return;
    const int a = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int b = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (a >= 0 && b >= 0 && ::connect(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const auto deadline = Clock::now() + bound;
      bool open = true;
      while (open && Clock::now() < deadline) {
        pollfd both[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(both, 2, 50) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
          if (both[i].revents == 0) continue;
          char buf[65536];
          const ssize_t n = ::recv(both[i].fd, buf, sizeof buf, 0);
          open = n > 0 && ::send(both[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
        }
      }
    }
    for (int fd : {a, b}) {
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  ondrelxb::testing::UnansweredListener door_;
};

// True once a socket of this machine waits for its handshake with the port (SYN sent,
// no answer yet), as the kernel's table of TCP sockets tells.
bool DialUnderWay(int port, std::chrono::milliseconds bound) {
  char remote[8];
  std::snprintf(remote, sizeof remote, ":%04X", static_cast<unsigned>(port));
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, peer, state;
      fields >> slot >> local >> peer >> state;
      if (state == "02" && peer.ends_with(remote)) return true;  // 02: SYN_SENT
    }
    std::this_thread::sleep_for(2ms);  // nothing wakes a reader of the table
  }
  return false;
}

// A stop request during the dial, when there is no socket yet to shut, is not lost: the
// login that follows once the dial gets through fails instead of handing out a client.
TEST(XbLifetime, StopDuringTheDialIsNotLost) {
  XbsimServer server;
  HeldDoor door;
  std::stop_source stop;
  xb::Options o = At(door.Port());
  o.stop = stop.get_token();
  std::atomic<bool> stoppedInTheDial{false};
  std::thread door_keeper([&] {
    stoppedInTheDial = DialUnderWay(door.Port(), 8s);
    stop.request_stop();
    door.OpenAndRelayTo(server.Port(), 8s);
  });
  std::error_code code;
  bool connected = false;
  try {
    xb::Client c(o);
    connected = c.connected();
  } catch (const xb::error& e) {
    code = e.code();
  }
  door_keeper.join();
  EXPECT_TRUE(stoppedInTheDial);
  EXPECT_FALSE(connected);
  EXPECT_EQ(code, xb::errc::connection_lost);
}

// An executor that runs each task on a thread of its own after a short, varying delay:
// tasks run concurrently with publishing, with close() and after the client is gone.
// No handler may run once the client's destructor has returned.
TEST(XbLifetime, LateAndConcurrentExecutorTasksCallNothingAfterTheClientIsGone) {
  XbsimServer server;
  std::mutex workersMutex;
  std::vector<std::thread> workers;
  std::atomic<int> delay{0};
  auto gone = std::make_shared<std::atomic<bool>>(false);
  auto lateCalls = std::make_shared<std::atomic<int>>(0);
  auto calls = std::make_shared<std::atomic<int>>(0);
  for (int round = 0; round < 5; ++round) {
    gone->store(false);
    {
      xb::Options o = At(server.Port());
      o.executor = [&](std::function<void()> task) {
        const auto wait = std::chrono::microseconds((delay.fetch_add(1) % 7) * 300);
        std::lock_guard lock(workersMutex);
        workers.emplace_back([task = std::move(task), wait] {
          std::this_thread::sleep_for(wait);
          task();
        });
      };
      xb::Client c(o);
      auto count = [gone, lateCalls, calls] {
        calls->fetch_add(1);
        if (gone->load()) lateCalls->fetch_add(1);
      };
      c.on_state([count](xb::State, std::error_code) { count(); });
      xb::Subscription sub = c.subscribe("late.topic", [&c, count](const xb::Message& m) {
        count();
        if (m.content == "3") c.publish_async("late.echo", "e", {}, xb::Client::Callback<xb::PublishReceipt>(
                                                                     [count](std::error_code, xb::PublishReceipt) { count(); }));
      });
      for (int i = 0; i < 8; ++i) c.publish_async("late.topic", std::to_string(i));
      c.publish("late.topic", "last");
      if (round % 2 == 0) c.close();
    }
    gone->store(true);
  }
  std::vector<std::thread> all;
  {
    std::lock_guard lock(workersMutex);
    all.swap(workers);
  }
  for (std::thread& t : all) t.join();
  EXPECT_GT(calls->load(), 0);
  EXPECT_EQ(lateCalls->load(), 0);
}

// A stop request while close() waits for the logout's reply ends that wait too.
TEST(XbLifetime, StopDuringTheLogoutEndsIt) {
  // Every reply, the logout's included, comes 2.5 s late.
  XbsimServer slow({"--delay-ms", "2500"});
  xbtest::WatchedRelay relay(slow.Port(), "disconnect");
  std::stop_source stop;
  xb::Options o = At(relay.Port());
  o.stop = stop.get_token();
  o.logout_timeout = 4s;
  xb::Client c(o);
  std::atomic<bool> closeReturned{false};
  std::atomic<bool> stoppedInTheLogout{false};
  std::thread stopper([&] {
    // The logout has gone to the server and close() has not returned: it waits for the reply.
    stoppedInTheLogout = relay.WaitForRequest() && !closeReturned;
    stop.request_stop();
  });
  const auto start = Clock::now();
  c.close();
  const auto took = Clock::now() - start;
  closeReturned = true;
  stopper.join();
  EXPECT_TRUE(stoppedInTheLogout);
  EXPECT_LT(took, 1s);
}

// Time-outs beyond what a wait counts in an int (about 24.8 days of milliseconds) mean
// a long wait, not an immediate time-out.
TEST(XbLifetime, HugeTimeoutsAreLongWaits) {
  XbsimServer server;
  const std::chrono::milliseconds month = std::chrono::hours(24 * 30);
  xb::Options o = At(server.Port());
  o.request_timeout = month;
  o.connect_timeout = month;
  o.logout_timeout = month;
  xb::Client c(o);
  EXPECT_EQ(c.publish("huge.topic", "x").state, "OK");
  EXPECT_EQ(c.publish("huge.topic", "y", {.timeout = month}).state, "OK");
  EXPECT_EQ(c.get("huge.topic").size(), 1u);
  EXPECT_EQ(c.get("huge.topic", month).size(), 1u);
  EXPECT_EQ(c.get_async("huge.topic", month).get().size(), 1u);
  EXPECT_EQ(c.publish_async("huge.topic", "z", {.timeout = month}).get().state, "OK");
}

// A handler that closes its own client and goes on: the destructor on another thread
// returns only once that handler has returned, with the client's dispatcher and with
// an executor's thread alike.
TEST(XbLifetime, DestructorWaitsForAHandlerThatClosedTheClient) {
  XbsimServer server;
  for (const bool withExecutor : {false, true}) {
    std::promise<void> goneSet;
    auto late = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> closed;
    std::promise<void> returned;
    std::mutex workersMutex;
    std::vector<std::thread> workers;
    {
      xb::Options o = At(server.Port());
      if (withExecutor) {
        o.executor = [&](std::function<void()> task) {
          std::lock_guard lock(workersMutex);
          workers.emplace_back(std::move(task));
        };
      }
      xb::Client c(o);
      c.on_state([&c, &closed, &returned, goneSeen = goneSet.get_future().share(), late](xb::State s, std::error_code) {
        if (s != xb::State::connected) return;
        c.close();
        closed.set_value();
        // Goes on for a while: a destructor that did not wait would end the client meanwhile.
        if (goneSeen.wait_for(300ms) == std::future_status::ready) late->store(true);
        returned.set_value();
      });
      ASSERT_EQ(closed.get_future().wait_for(10s), std::future_status::ready);
    }
    goneSet.set_value();
    ASSERT_EQ(returned.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard lock(workersMutex);
    for (std::thread& t : workers) t.join();
    EXPECT_FALSE(late->load()) << (withExecutor ? "executor" : "dispatcher");
  }
}

// A stop request racing close() (or the destructor) on another thread: either may win.
TEST(XbLifetime, StopRacingCloseEndsCleanly) {
  XbsimServer server;
  for (int i = 0; i < 20; ++i) {
    std::stop_source stop;
    xb::Options o = At(server.Port());
    o.stop = stop.get_token();
    o.logout_timeout = 3s;
    auto c = std::make_unique<xb::Client>(o);
    std::thread stopper([&] {
      if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50 * i));
      stop.request_stop();
    });
    const auto start = Clock::now();
    i % 3 == 0 ? c.reset() : c->close();
    EXPECT_LT(Clock::now() - start, 2s) << i;
    stopper.join();
  }
}

}  // namespace
