// bench_resilience: what xb::Client keeps when its connection goes, and what it
// confirms behind a slow handler.
//   bench_resilience cut PORT COUNT CUTMS          a resumable subscriber behind a relay whose
//                                                  link is cut for CUTMS while COUNT are published
//   bench_resilience restart XBSIM DOWNMS          xbsim (started here) is killed and started again
//                                                  DOWNMS later under a subscriber and a publisher
//   bench_resilience flood PORT COUNT SIZE RUNMS HANDLERMS   COUNT publishes of SIZE bytes to a
//                                                  handler taking HANDLERMS, for RUNMS, then close
//   bench_resilience burst PORT OID COUNT          an empty handler against xbsim --burst COUNT

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../BenchStats.h"
#include "Relay.h"
#include "ondrelxb/xb.hpp"

using namespace std::chrono_literals;
using benchrelay::Await;
using benchrelay::Clock;
using benchrelay::ms;
using benchrelay::Relay;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Stops and joins a sending thread however the bench leaves its scope.
struct Joined {
  std::atomic<bool>& stop;
  std::thread& thread;
  ~Joined() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

xb::Options At(int port, const std::string& name) {
  return {.port = static_cast<std::uint16_t>(port), .user = name, .session_name = name + std::to_string(::getpid())};
}

std::string Topic(const char* what) { return std::string("bench.") + what + "." + std::to_string(::getpid()); }

// The sequence numbers a handler saw, with the time of each.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<long, Clock::time_point>> seen;

  void Put(long seq) {
    std::lock_guard lock(mutex);
    seen.emplace_back(seq, Clock::now());
    cv.notify_all();
  }
  // False when fewer came within the bound.
  bool AwaitCount(std::size_t n, Clock::duration bound) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, bound, [&] { return seen.size() >= n; });
  }
  std::vector<std::pair<long, Clock::time_point>> Copy() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// xb::State as it was last told, and when each connected came.
struct States {
  std::mutex mutex;
  std::condition_variable cv;
  xb::State last = xb::State::closed;
  std::vector<Clock::time_point> connected;

  void Put(xb::State s) {
    std::lock_guard lock(mutex);
    last = s;
    if (s == xb::State::connected) connected.push_back(Clock::now());
    cv.notify_all();
  }
  void AwaitState(xb::State s, Clock::duration bound, const std::string& what) {
    std::unique_lock lock(mutex);
    Await(lock, cv, bound, [&] { return last == s; }, what);
  }
  // The first connected after t, if any.
  std::optional<Clock::time_point> ConnectedAfter(Clock::time_point t) {
    std::lock_guard lock(mutex);
    for (const auto c : connected) {
      if (c >= t) return c;
    }
    return std::nullopt;
  }
};

int Cut(int port, long count, ms cutSpan) {
  Relay relay(port);
  xb::Options o = At(relay.Port(), "benchcut");
  o.resumable = true;
  // The default backoff, with no delay above half a second.
  o.reconnect = {.enabled = true, .first_delay = 100ms, .backoff = 2.0, .max_delay = 500ms};
  States states;
  Arrivals got;
  xb::Client subscriber(o);
  subscriber.on_state([&](xb::State s, std::error_code) { states.Put(s); });
  const std::string topic = Topic("cut");
  xb::Subscription sub = subscriber.subscribe(topic, [&](const xb::Message& m) { got.Put(std::stol(m.content)); });
  xb::Client publisher(At(port, "benchcutpub"));
  publisher.publish(topic, "-1");
  if (!got.AwaitCount(1, 5s)) throw std::runtime_error("the first message did not come");

  relay.Cut(cutSpan);
  states.AwaitState(xb::State::reconnecting, 5s, "the subscriber to see the cut");
  const auto publishStart = Clock::now();
  for (long i = 0; i < count; ++i) publisher.publish(topic, std::to_string(i));
  const auto publishEnd = Clock::now();
  const Clock::time_point cutEnd = relay.CutEnd(cutSpan + 5s);
  if (publishEnd > cutEnd) throw std::runtime_error("the publishes outlasted the cut");
  // What does not come within the bound shows as not handled.
  got.AwaitCount(static_cast<std::size_t>(count) + 1, 15s);
  std::this_thread::sleep_for(300ms);  // a duplicate would come now

  std::set<long> distinct;
  long duplicates = 0, outOfOrder = 0, previous = -1;
  Clock::time_point last = cutEnd;
  for (const auto& [seq, at] : got.Copy()) {
    if (seq < 0) continue;
    if (!distinct.insert(seq).second) ++duplicates;
    if (seq < previous) ++outOfOrder;
    previous = std::max(previous, seq);
    last = std::max(last, at);
  }
  const auto reconnected = states.ConnectedAfter(cutEnd - cutSpan);
  benchstats::Result("cut_published", static_cast<double>(count), "");
  benchstats::Result("cut_handled", static_cast<double>(distinct.size()), "");
  benchstats::Result("cut_duplicates", static_cast<double>(duplicates), "");
  benchstats::Result("cut_out_of_order", static_cast<double>(outOfOrder), "");
  benchstats::Result("cut_catchup_ms", Ms(last - cutEnd), "ms");
  benchstats::Result("cut_reconnect_ms", reconnected ? Ms(*reconnected - cutEnd) : -1, "ms");
  benchstats::Result("cut_publish_ms", Ms(publishEnd - publishStart), "ms");
  return 0;
}

// An xbsim process of this bench's own, on loopback.
class Server {
 public:
  Server(const std::string& path, int port) {
    char name[] = "/tmp/bench_resilience.XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    out_ = name;
    std::vector<std::string> args = {path, "--port", std::to_string(port), "--accept-any", "--quiet"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_TRUNC, 0);
    const int rc = posix_spawn(&pid_, path.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) throw std::runtime_error("cannot start " + path);
    const std::string marker = "listening on 127.0.0.1:";
    for (int i = 0; i < 2000 && port_ == 0; ++i) {
      std::ifstream f(out_);
      std::string line;
      while (std::getline(f, line)) {
        if (line.rfind(marker, 0) == 0) port_ = std::stoi(line.substr(marker.size()));
      }
      if (port_ == 0) std::this_thread::sleep_for(1ms);
    }
    listening_ = Clock::now();
    if (port_ == 0) {
      Kill();
      throw std::runtime_error("xbsim did not start");
    }
  }
  ~Server() {
    Kill();
    ::unlink(out_.c_str());
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const { return port_; }
  Clock::time_point Listening() const { return listening_; }
  // At once, as a crash would.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string out_;
  Clock::time_point listening_{};
};

int Restart(const std::string& xbsim, ms down) {
  auto server = std::make_unique<Server>(xbsim, 0);
  const int port = server->Port();
  const std::string topic = Topic("restart");
  // The subscriber dials again every 100 ms at the most, the publisher every 500 ms: it
  // must be subscribed again before the publisher's queue goes out, for the server keeps
  // nothing for a subscriber that is not there.
  xb::Options so = At(port, "benchrestartsub");
  so.reconnect = {.enabled = true, .first_delay = 20ms, .backoff = 2.0, .max_delay = 100ms};
  xb::Options po = At(port, "benchrestartpub");
  po.reconnect = {.enabled = true, .first_delay = 500ms, .backoff = 1.0, .max_delay = 500ms};
  po.offline_queue = 100;
  States subStates, pubStates;
  Arrivals got;
  xb::Client subscriber(so);
  subscriber.on_state([&](xb::State s, std::error_code) { subStates.Put(s); });
  xb::Subscription sub = subscriber.subscribe(topic, [&](const xb::Message& m) { got.Put(std::stol(m.content)); });
  xb::Client publisher(po);
  publisher.on_state([&](xb::State s, std::error_code) { pubStates.Put(s); });

  // Ten a second, each one's outcome: "OK", "QUEUED" or the failure's code.
  std::mutex mutex;
  std::vector<std::string> outcome;
  std::atomic<bool> stop{false};
  std::thread sending([&] {
    auto next = Clock::now();
    for (long i = 0; !stop; ++i) {
      std::string state;
      try {
        state = publisher.publish(topic, std::to_string(i)).state;
      } catch (const xb::error& e) {
        state = e.code().message();
      }
      {
        std::lock_guard lock(mutex);
        outcome.push_back(state);
      }
      next += 100ms;
      std::this_thread::sleep_until(next);
    }
  });
  const Joined joined{stop, sending};

  if (!got.AwaitCount(5, 5s)) throw std::runtime_error("no messages came before the restart");
  std::this_thread::sleep_for(500ms);
  server->Kill();
  const auto killed = Clock::now();
  std::this_thread::sleep_until(killed + down);
  server = std::make_unique<Server>(xbsim, port);
  const Clock::time_point back = server->Listening();
  std::this_thread::sleep_for(2s);
  stop = true;
  sending.join();
  std::this_thread::sleep_for(1s);  // the last publishes arrive, and a duplicate would

  std::map<long, int> times;
  std::optional<Clock::time_point> firstAfter;
  for (const auto& [seq, at] : got.Copy()) {
    ++times[seq];
    if (at >= back && !firstAfter) firstAfter = at;
  }
  long queued = 0, queuedOnce = 0, failed = 0, okLost = 0, duplicates = 0;
  {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < outcome.size(); ++i) {
      const auto it = times.find(static_cast<long>(i));
      const int n = it == times.end() ? 0 : it->second;
      if (n > 1) ++duplicates;
      if (outcome[i] == "QUEUED") {
        ++queued;
        if (n == 1) ++queuedOnce;
      } else if (outcome[i] == "OK") {
        if (n == 0) ++okLost;
      } else {
        ++failed;
        std::cerr << "publish " << i << " failed: " << outcome[i] << "\n";
      }
    }
  }
  const auto subBack = subStates.ConnectedAfter(killed);
  const auto pubBack = pubStates.ConnectedAfter(killed);
  benchstats::Result("restart_first_message_ms", firstAfter ? Ms(*firstAfter - back) : -1, "ms");
  benchstats::Result("restart_queued", static_cast<double>(queued), "");
  benchstats::Result("restart_queued_once", static_cast<double>(queuedOnce), "");
  benchstats::Result("restart_duplicates", static_cast<double>(duplicates), "");
  benchstats::Result("restart_failed", static_cast<double>(failed), "");
  benchstats::Result("restart_ok_lost", static_cast<double>(okLost), "");
  benchstats::Result("restart_sub_back_ms", subBack ? Ms(*subBack - back) : -1, "ms");
  benchstats::Result("restart_pub_back_ms", pubBack ? Ms(*pubBack - back) : -1, "ms");
  return 0;
}

int Flood(int port, long count, std::size_t size, ms run, ms handlerTime) {
  // What the relay saw: each update's sequence number by request id, the confirmed ones.
  std::mutex wire;
  std::map<std::string, long, std::less<>> seqOf;
  std::set<long> confirmed;
  long sent = 0, confirmations = 0;
  Relay relay(port, [&](const Relay::Seen& s) {
    if (s.method != "update") return;
    std::lock_guard lock(wire);
    if (s.toClient && s.type == 'I') {
      ++sent;
      seqOf[std::string(s.requestId)] = std::stol(std::string(s.content.substr(0, 8)));
    } else if (!s.toClient && s.type == 'R') {
      ++confirmations;
      const auto it = seqOf.find(s.requestId);
      confirmed.insert(it == seqOf.end() ? -1 : it->second);
    }
  });
  std::mutex handledMutex;
  std::set<long> handled;
  std::atomic<bool> slow{true};
  xb::Options so = At(relay.Port(), "benchflood");
  so.logout_timeout = 10s;  // time for close() to hand the queue over
  xb::Client subscriber(so);
  const std::string topic = Topic("flood");
  xb::Subscription sub = subscriber.subscribe(topic, [&](const xb::Message& m) {
    if (slow) std::this_thread::sleep_for(handlerTime);
    std::lock_guard lock(handledMutex);
    handled.insert(std::stol(m.content.substr(0, 8)));
  });
  xb::Client publisher(At(port, "benchfloodpub"));
  std::string content(size, 'x');
  const double rssBefore = benchstats::CurrentRssMiB();

  std::atomic<long> published{0};
  std::atomic<bool> stop{false};
  std::thread sending([&] {
    char seq[24];
    try {
      for (long i = 0; i < count && !stop; ++i) {
        std::snprintf(seq, sizeof seq, "%08ld", i);
        content.replace(0, 8, seq);
        publisher.publish(topic, content);
        published = i + 1;
      }
    } catch (const xb::error& e) {
      std::cerr << "publish " << published.load() << " failed: " << e.what() << "\n";
    }
  });
  const Joined joined{stop, sending};
  const auto end = Clock::now() + run;
  while (Clock::now() < end && published < count) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_until(end);

  // The moment of the close: what the server sent and the client confirmed, and what
  // the handler had.
  const double peak = benchstats::PeakRssMiB();
  long sentThen, confirmedThen, handledThen;
  {
    std::lock_guard lock(wire);
    sentThen = sent;
    confirmedThen = confirmations;
  }
  {
    std::lock_guard lock(handledMutex);
    handledThen = static_cast<long>(handled.size());
  }
  stop = true;
  sending.join();
  // What the queue held then goes to the handler at once, so that every message
  // confirmed so far shows up as handled unless the client lost it.
  slow = false;
  subscriber.close();
  long beyond = 0;
  {
    std::lock_guard lockWire(wire);
    std::lock_guard lockHandled(handledMutex);
    for (const long seq : confirmed) beyond += handled.count(seq) == 0 ? 1 : 0;
  }
  benchstats::Result("flood_rss_growth", peak - rssBefore, "MiB");
  benchstats::Result("flood_beyond", static_cast<double>(beyond), "");
  benchstats::Result("flood_published", static_cast<double>(published.load()), "");
  benchstats::Result("flood_sent", static_cast<double>(sentThen), "");
  benchstats::Result("flood_confirmed", static_cast<double>(confirmedThen), "");
  benchstats::Result("flood_handled", static_cast<double>(handledThen), "");
  return 0;
}

int Burst(int port, const std::string& oid, long count) {
  xb::Client client(At(port, "benchxbburst"));
  std::mutex mutex;
  std::condition_variable done;
  long got = 0;
  Clock::time_point first{}, last{};
  xb::Subscription sub = client.subscribe(oid, [&](const xb::Message&) {
    std::lock_guard lock(mutex);
    const auto now = Clock::now();
    if (got++ == 0) first = now;
    last = now;
    if (got == count) done.notify_all();
  });
  std::unique_lock lock(mutex);
  Await(lock, done, 5min, [&] { return got >= count; }, std::to_string(count) + " updates");
  benchstats::Result("xb_update_rate", static_cast<double>(count - 1) / std::chrono::duration<double>(last - first).count(),
                     "1/s");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "cut") return Cut(std::stoi(args[1]), std::stol(args[2]), ms(std::stol(args[3])));
    if (args.size() == 3 && args[0] == "restart") return Restart(args[1], ms(std::stol(args[2])));
    if (args.size() == 6 && args[0] == "flood")
      return Flood(std::stoi(args[1]), std::stol(args[2]), std::stoul(args[3]), ms(std::stol(args[4])),
                   ms(std::stol(args[5])));
    if (args.size() == 4 && args[0] == "burst") return Burst(std::stoi(args[1]), args[2], std::stol(args[3]));
    std::cerr << "usage: bench_resilience cut PORT COUNT CUTMS | restart XBSIM DOWNMS | "
                 "flood PORT COUNT SIZE RUNMS HANDLERMS | burst PORT OID COUNT\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "bench_resilience: " << e.what() << "\n";
    return 1;
  }
}
