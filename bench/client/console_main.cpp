// bench_client: the library side, as a console program.
//   bench_client texts OID                 the get request's key and QoS texts, in hex
//   bench_client get PORT OID COUNT        get round trips through TOndrelXBExpress
//   bench_client updates PORT OID COUNT    a burst of updates to OnUpdate, each confirmed
//   bench_client large PORT OID SIZE       one get of a SIZE-byte content: peak memory
//   bench_client load PORT                 the browser's server view through the admin loader
//   bench_client load-inprocess N          the same with N clients and topics answered in-process
//   bench_client view PORT NAME            the server view through the pipelined loader, as NAME
//   bench_client publish-window PORT OID SIZE COUNT W   COUNT asynchronous publishes, W in flight
//   bench_client publish-during-get PORT DELAYMS ROUNDS N   xb::Client: how long publish_async takes
//                                         while another thread's get waits DELAYMS for its reply

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "../InProcessAdapter.h"
#include "admin/AdminAccess.h"
#include "admin/AdminView.h"
#include "LibBench.h"
#include "ondrelxb/xb.hpp"
#include "protocol/xbRpc.h"
#include "protocol/xbSocket.h"
#include "qos/ZvXmlConverter.h"
#include "transport/ZvCommAdapter.h"

using namespace ondrelxb;
using benchstats::Clock;

namespace {

// Writes two lower-case digits for each byte, high half first, so a line break (0x0a) inside a
// text comes out as "0a" and cannot split the output line.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a byte from 0x80 up in a signed char would shift to a negative
  // index. For 0xC3 the indexes are 12 and 3, giving "c3".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Needs no server: the converter alone produces the texts, the key on the first line and the QoS
// on the second.
int Texts(const std::string& oid) {
  TXmlConverter converter;
  std::cout << Hex(converter.GetKeyToXml(std::make_shared<TGetKey>(oid, false))) << "\n"
            << Hex(converter.GetQosToXml(std::make_shared<TGetQos>())) << "\n";
  return 0;
}

// The login lies outside the samples, since GetRoundTrips times each get by itself. It also prints
// the results, as lib_get_console_median and lib_get_console_p99.
int Get(int port, const std::string& oid, int count) {
  auto client = libbench::OpenClient(port, "benchget");
  client->Open();
  libbench::GetRoundTrips(*client, oid, count, "lib_get_console");
  client->Close();
  return 0;
}

// The rate runs from the first update's arrival to the last one's, so login, subscribing and the
// wait for the first update do not count.
int Updates(int port, const std::string& oid, int count) {
  auto client = libbench::OpenClient(port, "benchupdates");
  std::mutex mutex;
  std::condition_variable done;
  std::atomic<int> got{0};
  Clock::time_point first{}, last{};
  double rssAtFirst = 0;
  std::size_t contentBytes = 0;
  // Installed before Open and Subscribe, so that the first updates of the burst already find the
  // handler.
  client->SetOnUpdate([&](const std::string&, const std::string&, const std::string& content, const std::string&) {
    // fetch_add returns the old value, so n is this update's own number, starting at 1. One call
    // alone sees 1 and one alone sees count.
    const int n = got.fetch_add(1) + 1;
    contentBytes += content.size();
    if (n == 1) {
      first = Clock::now();
      rssAtFirst = benchstats::CurrentRssMiB();
    }
    if (n == count) {
      last = Clock::now();
      // The counter changes outside the mutex. Taking the mutex before the notification keeps it
      // from falling between the waiter's check of the counter and its sleep, where it would be
      // lost.
      std::lock_guard lock(mutex);
      done.notify_all();
    }
  });
  client->Open();
  client->GetAccess()->Subscribe(std::make_shared<TSubscribeKey>(oid, false), std::make_shared<TSubscribeQos>());
  {
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::minutes(5), [&] { return got.load() >= count; }))
      throw std::runtime_error("only " + std::to_string(got.load()) + " updates arrived");
  }
  // Read before Close, so that the growth describes a client that is still connected.
  const double rssAtLast = benchstats::CurrentRssMiB();
  client->Close();
  const double seconds = std::chrono::duration<double>(last - first).count();
  // count updates have count - 1 gaps between them: 1001 updates over 2 s give 500 per second.
  benchstats::Result("lib_update_rate", (count - 1) / seconds, "1/s");
  benchstats::Result("lib_update_rss_growth", rssAtLast - rssAtFirst, "MiB");
  if (contentBytes == 0) throw std::runtime_error("updates without content");
  return 0;
}

// One get is enough here, because the figure of interest is the memory high-water mark and not a
// latency distribution.
int Large(int port, const std::string& oid, std::size_t size) {
  auto client = libbench::OpenClient(port, "benchlarge");
  client->Open();
  // The peak never falls during the life of the process, so this value is the floor for the later
  // one. The difference between the two is what the get added.
  const double before = benchstats::PeakRssMiB();
  const auto start = Clock::now();
  const IMsgUnitListPtr units = client->Get(std::make_shared<TGetKey>(oid, false), std::make_shared<TGetQos>());
  // The content gets a string of its own within the timed span, so its cost is part of both the
  // time and the peak.
  const std::string content = units->Get(0)->GetContent();
  // A content of the wrong length ends the run before any result line is printed.
  if (content.size() != size) throw std::runtime_error("the content has " + std::to_string(content.size()) + " bytes");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double peak = benchstats::PeakRssMiB();
  client->Close();
  benchstats::Result("lib_large_get_time", seconds, "s");
  benchstats::Result("lib_large_peak_rss", peak, "MiB");
  benchstats::Result("lib_large_rss_before", before, "MiB");
  return 0;
}

int Load(int port) {
  auto client = libbench::OpenClient(port, "benchload");
  client->Open();
  const AdminGet get =
      AdminGetOver([&client](const IGetKeyPtr& key, const IGetQosPtr& qos) { return client->Get(key, qos); });
  const double cpuBefore = benchstats::CpuSeconds();
  const auto start = Clock::now();
  const TAdminView view = LoadAdminView(get, IsServerRefusal, "127.0.0.1");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = benchstats::CpuSeconds() - cpuBefore;
  client->Close();
  std::size_t sessions = 0;
  for (const TAdminClient& c : view.clients) sessions += c.sessions.size();
  std::fprintf(stderr, "loaded %zu clients, %zu sessions, %zu topics\n", view.clients.size(), sessions,
               view.topics.size());
  benchstats::Result("lib_admin_load", seconds, "s");
  benchstats::Result("lib_admin_load_cpu", cpu, "s");
  return 0;
}

// Answers the administrative queries of a server with n clients (one session each)
// and n topics from inside Send, so that the load measures the library and the
// loader alone: the simulated server's own cost per query grows with n.
class AdminEchoAdapter : public benchstats::InProcessAdapter {
 public:
  explicit AdminEchoAdapter(int n) : n_(n) {}
  std::string GetName() const override { return "AdminEchoAdapter"; }

 protected:
  const TRpcFunction& Reply(const std::string& data) override {
    // Skips the five characters of oid=' to reach the value, which the next line cuts at the
    // closing quote. The request has to carry its oid in single quotes.
    const std::size_t oidAt = data.find("oid='") + 5;
    const std::string oid = data.substr(oidAt, data.find('\'', oidAt) - oidAt);
    reply_.SetMethodName("get");
    reply_.SetKey("<key oid='" + oid + "'/>");
    reply_.SetQos("<qos><state id='OK'/></qos>");
    // Drops the six characters of "__cmd:", so "__cmd:?clientList" is answered as "?clientList".
    // An oid shorter than six characters would make substr throw.
    reply_.SetContent(Answer(oid.substr(6)));
    // The reference stays good only until the next request overwrites the member. Send builds its
    // frame from it at once.
    return reply_;
  }

 private:
  // With n_ = 3 and "client" the result is "client1,client2,client3"; with n_ = 0 it is empty.
  std::string List(const char* prefix) const {
    std::string out;
    for (int i = 1; i <= n_; ++i) {
      if (i > 1) out.push_back(',');
      out.append(prefix).append(std::to_string(i));
    }
    return out;
  }
  // Matches the list queries exactly and the per-client and per-topic ones by prefix. What matches
  // nothing gets "0".
  std::string Answer(const std::string& query) const {
    if (query == "?clientList") return List("client");
    if (query == "?topicList") return List("topic");
    if (query == "?subscriptionList") return List("__subId:");
    // rfind with position 0 tests the start of the string only, without searching the rest.
    if (query.rfind("client/", 0) == 0 && query.find("?sessionList") != std::string::npos) return "1";
    if (query.rfind("topic/", 0) == 0) {
      std::string xml = "<topic id='";
      // Appends the query from index 6, behind "topic/", so "topic/topic3" yields the id topic3.
      xml.append(query, 6).append("'><numPublish>1</numPublish></topic>");
      return xml;
    }
    return "0";
  }

  int n_;
  TRpcFunction reply_;
};

int LoadInProcess(int n) {
  TxbProtocolHandlerIndy handler(std::make_shared<AdminEchoAdapter>(n));
  const AdminGet get =
      AdminGetOver([&handler](const IGetKeyPtr& key, const IGetQosPtr& qos) { return handler.Get(key, qos); });
  // A load takes milliseconds; the best of three keeps first-touch page faults
  // and scheduler noise out of the growth figure.
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    const TAdminView view = LoadAdminView(get, IsServerRefusal, "127.0.0.1");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (static_cast<int>(view.clients.size()) != n || static_cast<int>(view.topics.size()) != n)
      throw std::runtime_error("the in-process view is incomplete");
    if (run == 0 || seconds < best) best = seconds;
  }
  benchstats::Result("lib_admin_inprocess_" + std::to_string(n), best, "s");
  return 0;
}

int View(int port, const std::string& name) {
  auto client = libbench::OpenClient(port, "benchview");
  client->Open();
  const AdminGetAsync get = AdminGetAsyncOver(
      [&client](const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done) {
        client->GetAsync(key, qos, std::move(done));
      });
  const auto start = Clock::now();
  const TAdminView view = LoadAdminView(get, IsServerRefusal, "127.0.0.1");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  client->Close();
  std::size_t sessions = 0;
  for (const TAdminClient& c : view.clients) sessions += c.sessions.size();
  std::fprintf(stderr, "%s: %zu clients, %zu sessions, %zu topics\n", name.c_str(), view.clients.size(), sessions,
               view.topics.size());
  benchstats::Result(name, seconds, "s");
  return 0;
}

int PublishWindow(int port, const std::string& oid, std::size_t size, int count, int window) {
  auto client = libbench::OpenClient(port, "benchwindow");
  client->SetMaxInFlight(window);
  client->Open();
  const auto unit = std::make_shared<TMsgUnit>("<key oid='" + oid + "'/>", std::string(size, 'x'), "<qos/>");
  std::mutex mutex;
  std::condition_variable allDone;
  int done = 0, failed = 0;
  const auto completion = [&](const TAsyncResult<IPublishReturnQosPtr>& result) {
    std::lock_guard lock(mutex);
    if (result.Failed()) ++failed;
    if (++done == count) allDone.notify_all();
  };
  const double cpuBefore = benchstats::CpuSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) client->PublishAsync(unit, completion);
  {
    std::unique_lock lock(mutex);
    if (!allDone.wait_for(lock, std::chrono::minutes(5), [&] { return done == count; }))
      throw std::runtime_error("only " + std::to_string(done) + " publishes completed");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Every thread of the process: the caller, the reader and whatever hands completions on.
  const double cpu = benchstats::CpuSeconds() - cpuBefore;
  client->Close();
  if (failed > 0) throw std::runtime_error(std::to_string(failed) + " publishes failed");
  benchstats::Result("lib_publish_window_rate", count / seconds, "1/s");
  benchstats::Result("lib_publish_window_cpu", cpu / count * 1e6, "us");
  return 0;
}

// The server (xbsim --delay-ms DELAYMS) answers every request late, so a blocking get
// on one thread waits that long; the publish_async calls made meanwhile on this
// thread must not wait for it. A call counts when the get was still waiting as it began.
int PublishDuringGet(int port, int delayMs, int rounds, int perRound) {
  xb::Client client(xb::Options{.port = static_cast<std::uint16_t>(port),
                                .user = "benchasync",
                                .request_timeout = std::chrono::milliseconds(delayMs * 4 + 5000),
                                .logout_timeout = std::chrono::milliseconds(delayMs * 4 + 2000)});
  const std::string content(100, 'x');
  std::vector<double> times, getMs;
  int late = 0;
  for (int r = 0; r < rounds; ++r) {
    std::atomic<bool> getDone{false};
    std::exception_ptr getError;
    std::thread getter([&] {
      const auto start = Clock::now();
      try {
        if (client.get("__cmd:?nodeId").size() != 1) throw std::runtime_error("the get returned no message");
      } catch (...) {
        getError = std::current_exception();
      }
      getMs.push_back(benchstats::Micros(Clock::now() - start) / 1000.0);
      getDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the get is on the wire by now
    std::vector<std::future<xb::PublishReceipt>> replies;
    for (int i = 0; i < perRound; ++i) {
      const bool waiting = !getDone.load();
      const auto start = Clock::now();
      replies.push_back(client.publish_async("bench.async", content));
      const auto end = Clock::now();
      if (waiting) {
        times.push_back(benchstats::Micros(end - start));
      } else {
        ++late;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    getter.join();
    if (getError) std::rethrow_exception(getError);
    for (auto& reply : replies) reply.get();
  }
  if (late > 0) std::fprintf(stderr, "%d publish_async calls began after the get had its reply\n", late);
  if (times.empty()) throw std::runtime_error("no publish_async call was made while the get waited");
  benchstats::Result("lib_publish_async_median", benchstats::Percentile(times, 50), "us");
  benchstats::Result("lib_publish_async_p99", benchstats::Percentile(times, 99), "us");
  benchstats::Result("lib_publish_async_max", benchstats::Percentile(times, 100), "us");
  benchstats::Result("lib_publish_async_get_wait", benchstats::Percentile(getMs, 50), "ms");
  benchstats::Result("lib_publish_async_calls", static_cast<double>(times.size()), "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "texts") return Texts(args[1]);
    if (args.size() == 4 && args[0] == "get") return Get(std::stoi(args[1]), args[2], std::stoi(args[3]));
    if (args.size() == 4 && args[0] == "updates") return Updates(std::stoi(args[1]), args[2], std::stoi(args[3]));
    if (args.size() == 4 && args[0] == "large")
      return Large(std::stoi(args[1]), args[2], static_cast<std::size_t>(std::stoull(args[3])));
    if (args.size() == 2 && args[0] == "load") return Load(std::stoi(args[1]));
    if (args.size() == 2 && args[0] == "load-inprocess") return LoadInProcess(std::stoi(args[1]));
    if (args.size() == 3 && args[0] == "view") return View(std::stoi(args[1]), args[2]);
    if (args.size() == 6 && args[0] == "publish-window")
      return PublishWindow(std::stoi(args[1]), args[2], static_cast<std::size_t>(std::stoull(args[3])),
                           std::stoi(args[4]), std::stoi(args[5]));
    if (args.size() == 5 && args[0] == "publish-during-get")
      return PublishDuringGet(std::stoi(args[1]), std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4]));
    std::cerr << "usage: bench_client texts OID | get PORT OID COUNT | updates PORT OID COUNT | "
                 "large PORT OID SIZE | load PORT | load-inprocess N | view PORT NAME | "
                 "publish-window PORT OID SIZE COUNT W | publish-during-get PORT DELAYMS ROUNDS N\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "bench_client: " << e.what() << "\n";
    return 1;
  }
}
