// bench_explorer: the browser's topic explorer (run with QT_QPA_PLATFORM=offscreen), shown
// at a laptop's size.
//   bench_explorer flow PORT SECONDS RATE TOPICS   a publisher sends RATE messages a second
//       over TOPICS topics for SECONDS; the explorer subscribes to everything: the longest
//       time the window's loop was held, the messages filed against those published, peak RSS
//   bench_explorer tree TOPICS   TOPICS topics in the tree, no server: the longest search
//       and sort, each with the repaint that follows it

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>

#include <time.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>

#include "StallMeter.h"
#include "../BenchStats.h"
#include "QtEventHost.h"
#include "explorer/ExplorerPane.h"
#include "explorer/TopicTreeModel.h"
#include "platform/AppKind.h"
#include "platform/EventHost.h"

using namespace ondrelxb;
using namespace ondrelxb::explorer;

namespace {

using benchstall::StallMeter;

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return TEventHost::PumpUntil(TEventHost::Clock::now() + limit, done, TEventHost::TPumpScope::AllEvents);
}

xb::Options Login(int port, const char* user) {
  return {.host = "127.0.0.1", .port = static_cast<std::uint16_t>(port), .user = user};
}

int Flow(int port, int seconds, int rate, int topics) {
  ExplorerPane pane;
  pane.resize(1280, 800);
  pane.show();
  pane.Source = [port] { return Login(port, "explorer"); };
  pane.Tick();
  if (!RunUntil([&] { return pane.Session().GetPhase() == ExplorerSession::Phase::connected; }, std::chrono::seconds(10))) {
    throw std::runtime_error("explorer did not log in: " + pane.Session().LastError());
  }
  pane.SetSort(SortBy::rate);  // the costlier order: applied again at every tick
  StallMeter stalls;
  stalls.Start();

  std::atomic<long> published{0}, failed{0};
  std::atomic<bool> sent{false};
  std::thread publisher([&] {
    xb::Client client(Login(port, "publisher"));
    const auto start = std::chrono::steady_clock::now();
    const long total = static_cast<long>(rate) * seconds;
    for (long i = 0; i < total; ++i) {
      // Paced: message i goes out i/rate seconds after the start.
      const auto due = start + std::chrono::microseconds(i * 1000000 / rate);
      if (std::chrono::steady_clock::now() < due) std::this_thread::sleep_until(due);
      const std::string topic = "bench.site" + std::to_string(i % topics % 10) + "/dev" + std::to_string(i % topics);
      const std::string content = "{\"n\": " + std::to_string(i) + ", \"value\": " + std::to_string(i % 97) + ".5}";
      client.publish_async(topic, content, {}, [&](std::error_code ec, const xb::PublishReceipt&) {
        ++(ec ? failed : published);
      });
    }
    while (published + failed < total) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sent = true;
  });
  RunUntil([&] { return sent.load(); }, std::chrono::seconds(seconds + 60));
  RunUntil([&] { return pane.Tree().MessageCount() >= static_cast<std::uint64_t>(published.load()); }, std::chrono::seconds(30));
  publisher.join();
  const double rss = benchstats::PeakRssMiB();
  benchstats::Result("explorer_flow_stall", stalls.MaxMs(), "ms");
  benchstats::Result("explorer_flow_stall_cpu", stalls.MaxCpuMs(), "ms");
  benchstats::Result("explorer_flow_published", static_cast<double>(published.load()), "messages");
  benchstats::Result("explorer_flow_failed", static_cast<double>(failed.load()), "messages");
  benchstats::Result("explorer_flow_missing",
                     static_cast<double>(published.load()) - static_cast<double>(pane.Tree().MessageCount()), "messages");
  benchstats::Result("explorer_flow_peak_rss", rss, "MiB");
  benchstats::Result("explorer_flow_rss_over_cap", rss - static_cast<double>(pane.Tree().MemoryCap() >> 20), "MiB");
  benchstats::Result("explorer_flow_kept", static_cast<double>(pane.Tree().MemoryUsed()) / (1 << 20), "MiB");
  return 0;
}

int Tree(int topics) {
  ExplorerPane pane;
  pane.resize(1280, 800);
  pane.show();
  std::vector<xb::Message> batch;
  for (int i = 0; i < topics; ++i) {
    xb::Message m;
    m.topic = "site" + std::to_string(i % 50) + "/line" + std::to_string(i / 50 % 40) + "/sensor" + std::to_string(i);
    m.content = std::to_string(i);
    m.received = std::chrono::system_clock::now() - std::chrono::milliseconds(i);
    batch.push_back(std::move(m));
  }
  pane.Model().Reset([&] {
    for (auto& m : batch) pane.Tree().Add(std::move(m));
  });
  pane.Tree().Tick();
  pane.TreeView().expandToDepth(1);
  QCoreApplication::processEvents();
  double search = 0, sort = 0;
  const auto timed = [](const std::function<void()>& step) {
    QElapsedTimer clock;
    clock.start();
    step();
    QCoreApplication::processEvents();  // the repaint belongs to it
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
  };
  for (const char* text : {"sensor7", "line3/", "site4", "nothing-matches", ""}) {
    search = std::max(search, timed([&] { pane.SetSearch(QString::fromLatin1(text)); }));
  }
  for (SortBy by : {SortBy::rate, SortBy::last, SortBy::name}) sort = std::max(sort, timed([&] { pane.SetSort(by); }));
  if (pane.Tree().TopicCount() != static_cast<std::size_t>(topics)) throw std::runtime_error("topics missing");
  benchstats::Result("explorer_tree_search", search, "ms");
  benchstats::Result("explorer_tree_sort", sort, "ms");
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) try {
  DeclareWindowedProgram();
  QApplication app(argc, argv);
  PrepareBrowserApplication();
  const std::string mode = argc > 1 ? argv[1] : "";
  int rc = 2;
  if (mode == "flow" && argc == 6) rc = Flow(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]));
  else if (mode == "tree" && argc == 3) rc = Tree(std::stoi(argv[2]));
  else std::cerr << "usage: bench_explorer flow PORT SECONDS RATE TOPICS | tree TOPICS\n";
  RemoveQtEventHost();
  return rc;
} catch (const std::exception& e) {
  std::cerr << "bench_explorer: " << e.what() << '\n';
  return 1;
}
