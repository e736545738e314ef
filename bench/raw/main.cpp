// bench_raw: the raw-socket baselines.
//   bench_raw roundtrip PORT KEYHEX QOSHEX COUNT   get round trips with the given request texts
//   bench_raw roundtrip-threaded PORT KEYHEX QOSHEX COUNT   the same with a reader thread
//   bench_raw updates PORT OID COUNT              subscribe, read and confirm COUNT updates
//   bench_raw publish PORT OID SIZE               publish one message of SIZE bytes
//   bench_raw publish-window PORT OID SIZE COUNT W   COUNT publishes of SIZE bytes, W in flight
//   bench_raw oneshot PORT KEYHEX QOSHEX           connect, login, one get, logout, close
//   bench_raw time-runs COUNT NAME -- ARGV... [-- NAME -- ARGV...]...
//                                                 wall time of whole processes, the commands taking turns

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "../BenchStats.h"
#include "RawWire.h"

using namespace rawwire;
using benchstats::Clock;

namespace {

constexpr const char* kHost = "127.0.0.1";

// Sends one invocation and returns its reply body, confirming server invocations meanwhile.
std::string_view Invoke(Connection& conn, std::string& frame, std::string_view method, const std::string& session,
                        const Unit& unit) {
  const std::string id = TickText();
  BuildFrame(frame, 'I', id, method, session, unit);
  conn.Write(frame);
  for (;;) {
    const std::string_view body = conn.ReadBody();
    const Header h = ParseHeader(body);
    if (h.type == 'I') {
      Confirm(conn, h, frame);
      continue;
    }
    if (h.requestId == id) {
      if (h.type == 'E') throw std::runtime_error("the server answered " + std::string(method) + " with an error");
      return body;
    }
  }
}

int RoundTrip(int port, const std::string& key, const std::string& qos, int count) {
  Connection conn(kHost, port);
  const std::string session = Login(conn, "rawroundtrip", true);
  std::string frame;
  const int warmup = std::max(100, count / 10);
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < warmup + count; ++i) {
    const auto start = Clock::now();
    const std::string_view reply = Invoke(conn, frame, "get", session, Unit{qos, key, ""});
    const auto end = Clock::now();
    if (reply.size() < 20) throw std::runtime_error("short get reply");
    if (i >= warmup) times.push_back(benchstats::Micros(end - start));
  }
  benchstats::Result("raw_get_median", benchstats::Percentile(times, 50), "us");
  benchstats::Result("raw_get_p99", benchstats::Percentile(times, 99), "us");
  return 0;
}

// The same round trips with the design the library has to follow: a reader thread
// takes every frame off the socket, the requesting thread only waits for its reply.
// It waits by spinning, which is the fastest such a design can do.
int RoundTripThreaded(int port, const std::string& key, const std::string& qos, int count) {
  Connection conn(kHost, port);
  const std::string session = Login(conn, "rawthreaded", true);
  std::atomic<long> replies{0};
  std::atomic<bool> failed{false};
  std::thread reader([&] {
    std::string scratch;
    try {
      for (;;) {
        const Header h = ParseHeader(conn.ReadBody());
        if (h.type == 'I') {
          Confirm(conn, h, scratch);
        } else {
          replies.fetch_add(1);
        }
      }
    } catch (const std::exception&) {
      failed = true;  // the connection closes at the end
    }
  });
  std::string frame;
  const int warmup = std::max(100, count / 10);
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < warmup + count && !failed; ++i) {
    const long want = replies.load() + 1;
    const auto start = Clock::now();
    BuildFrame(frame, 'I', TickText(), "get", session, Unit{qos, key, ""});
    conn.Write(frame);
    while (replies.load() < want && !failed) std::this_thread::yield();
    if (i >= warmup) times.push_back(benchstats::Micros(Clock::now() - start));
  }
  conn.Shutdown();
  reader.join();
  if (static_cast<int>(times.size()) != count) throw std::runtime_error("the reader thread failed");
  benchstats::Result("rawthreaded_get_median", benchstats::Percentile(times, 50), "us");
  return 0;
}

int Updates(int port, const std::string& oid, int count) {
  Connection conn(kHost, port);
  const std::string session = Login(conn, "rawupdates", true);
  std::string frame;
  const std::string key = "<key oid='" + oid + "' />";
  Invoke(conn, frame, "subscribe", session, Unit{"<qos/>", key, ""});
  int got = 0;
  Clock::time_point first{};
  const double rssBefore = benchstats::CurrentRssMiB();
  while (got < count) {
    const Header h = ParseHeader(conn.ReadBody());
    if (h.type != 'I') continue;
    if (h.method == "update" && got++ == 0) first = Clock::now();
    Confirm(conn, h, frame);
  }
  const auto elapsed = Clock::now() - first;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  benchstats::Result("raw_update_rate", (count - 1) / seconds, "1/s");
  benchstats::Result("raw_update_rss_growth", benchstats::CurrentRssMiB() - rssBefore, "MiB");
  return 0;
}

int Publish(int port, const std::string& oid, std::size_t size) {
  Connection conn(kHost, port);
  const std::string session = Login(conn, "rawpublisher", false);
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
  std::string frame;
  const std::string key = "<key oid='" + oid + "' contentMime='application/octet-stream'/>";
  Invoke(conn, frame, "publish", session, Unit{"<qos/>", key, content});
  return 0;
}

// The pipelined baseline: W publishes on the wire at any time, a new one as each reply comes.
int PublishWindow(int port, const std::string& oid, std::size_t size, int count, int window) {
  Connection conn(kHost, port);
  const std::string session = Login(conn, "rawwindow", false);
  const std::string content(size, 'x');
  const std::string key = "<key oid='" + oid + "'/>";
  std::string frame, scratch;
  long id = 1;
  int sent = 0, done = 0;
  const double cpuBefore = benchstats::CpuSeconds();
  const auto start = Clock::now();
  while (done < count) {
    while (sent < count && sent - done < window) {
      BuildFrame(frame, 'I', std::to_string(id++), "publish", session, Unit{"<qos/>", key, content});
      conn.Write(frame);
      ++sent;
    }
    const Header h = ParseHeader(conn.ReadBody());
    if (h.type == 'I') {
      Confirm(conn, h, scratch);
      continue;
    }
    if (h.type == 'E') throw std::runtime_error("the server refused a publish");
    ++done;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = benchstats::CpuSeconds() - cpuBefore;
  benchstats::Result("raw_publish_window_rate", count / seconds, "1/s");
  benchstats::Result("raw_publish_window_cpu", cpu / count * 1e6, "us");
  return 0;
}

// What a one-shot console get has to do at the least, as its own process.
int OneShot(int port, const std::string& key, const std::string& qos) {
  Connection conn(kHost, port);
  const std::string session = Login(conn, "rawoneshot", false);
  std::string frame;
  const std::string_view reply = Invoke(conn, frame, "get", session, Unit{qos, key, ""});
  if (reply.size() < 20) throw std::runtime_error("short get reply");
  Invoke(conn, frame, "disconnect", session, Unit{"<qos/>", "", ""});
  return 0;
}

// Runs each command COUNT times, taking turns so that drift hits all alike, and
// gives the median and p90 wall time of a whole run (spawn to exit) of each.
int TimeRuns(int count, const std::vector<std::string>& args) {
  struct Command {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> ms;
  };
  std::vector<Command> commands;
  for (std::size_t i = 0; i < args.size();) {
    if (i + 2 >= args.size() || args[i + 1] != "--") throw std::runtime_error("time-runs: NAME -- ARGV... expected");
    Command c{args[i], {}, {}};
    for (i += 2; i < args.size() && args[i] != "--"; ++i) c.argv.push_back(args[i]);
    if (i < args.size()) ++i;
    if (c.argv.empty()) throw std::runtime_error("time-runs: " + c.name + " has no command");
    commands.push_back(std::move(c));
  }
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  for (int run = -1; run < count; ++run) {  // one warm-up round fills the page cache
    for (Command& c : commands) {
      std::vector<char*> argv;
      for (std::string& a : c.argv) argv.push_back(a.data());
      argv.push_back(nullptr);
      const auto start = Clock::now();
      pid_t pid = 0;
      if (posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + c.argv[0]);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      const auto end = Clock::now();
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(c.name + ": the command failed");
      if (run >= 0) c.ms.push_back(benchstats::Micros(end - start) / 1000.0);
    }
  }
  posix_spawn_file_actions_destroy(&quiet);
  for (const Command& c : commands) {
    benchstats::Result(c.name + "_median", benchstats::Percentile(c.ms, 50), "ms");
    benchstats::Result(c.name + "_p90", benchstats::Percentile(c.ms, 90), "ms");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "roundtrip")
      return RoundTrip(std::stoi(args[1]), FromHex(args[2]), FromHex(args[3]), std::stoi(args[4]));
    if (args.size() == 5 && args[0] == "roundtrip-threaded")
      return RoundTripThreaded(std::stoi(args[1]), FromHex(args[2]), FromHex(args[3]), std::stoi(args[4]));
    if (args.size() == 4 && args[0] == "updates") return Updates(std::stoi(args[1]), args[2], std::stoi(args[3]));
    if (args.size() == 4 && args[0] == "publish")
      return Publish(std::stoi(args[1]), args[2], static_cast<std::size_t>(std::stoull(args[3])));
    if (args.size() == 6 && args[0] == "publish-window")
      return PublishWindow(std::stoi(args[1]), args[2], static_cast<std::size_t>(std::stoull(args[3])),
                           std::stoi(args[4]), std::stoi(args[5]));
    if (args.size() == 4 && args[0] == "oneshot") return OneShot(std::stoi(args[1]), FromHex(args[2]), FromHex(args[3]));
    if (args.size() >= 5 && args[0] == "time-runs")
      return TimeRuns(std::stoi(args[1]), std::vector<std::string>(args.begin() + 2, args.end()));
    std::cerr << "usage: bench_raw roundtrip[-threaded] PORT KEYHEX QOSHEX COUNT | updates PORT OID COUNT | "
                 "publish PORT OID SIZE | publish-window PORT OID SIZE COUNT W | "
                 "oneshot PORT KEYHEX QOSHEX | time-runs COUNT NAME -- ARGV... [-- NAME -- ARGV...]...\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "bench_raw: " << e.what() << "\n";
    return 1;
  }
}
