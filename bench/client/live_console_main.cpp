// bench_console: the live console inside the browser's Qt program (run with
// QT_QPA_PLATFORM=offscreen) against a seeded xbsim.
//   bench_console load PORT              the console's whole load: wall time and peak memory
//   bench_console refresh PORT COUNT     the load, then COUNT refreshes with a session selected: the
//                                        longest one, the time the window's loop waits at most

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "LibBench.h"
#include "console/ConsolePane.h"
#include "console/ConsoleTableModel.h"
#include "QtEventHost.h"
#include "platform/AppKind.h"

using namespace ondrelxb;

namespace {

void Attach(ConsolePane& pane, TOndrelXBExpress& client) {
  pane.Source = [&client] {
    return ConsoleSource{[&client](const IGetKeyPtr& key, const IGetQosPtr& qos) { return client.Get(key, qos); },
                         "127.0.0.1", &client};
  };
}

void Load(int port) {
  auto client = libbench::OpenClient(port, "benchconsole");
  client->Open();
  ConsolePane pane;
  pane.SetIntervalSeconds(0);
  Attach(pane, *client);
  const auto start = benchstats::Clock::now();
  pane.Load();
  const double seconds = std::chrono::duration<double>(benchstats::Clock::now() - start).count();
  if (!pane.LastError().isEmpty()) throw std::runtime_error(pane.LastError().toStdString());
  benchstats::Result("lib_console_load", seconds, "s");
  benchstats::Result("lib_console_peak_rss", benchstats::PeakRssMiB(), "MiB");
  client->Close();
}

void Refresh(int port, int count) {
  auto client = libbench::OpenClient(port, "benchconsole");
  client->Open();
  ConsolePane pane;
  pane.SetIntervalSeconds(0);
  Attach(pane, *client);
  const auto loadStart = benchstats::Clock::now();
  pane.Load();
  const double loadSeconds = std::chrono::duration<double>(benchstats::Clock::now() - loadStart).count();
  if (!pane.LastError().isEmpty()) throw std::runtime_error(pane.LastError().toStdString());
  benchstats::Result("lib_console_load", loadSeconds, "s");
  benchstats::Result("lib_console_peak_rss", benchstats::PeakRssMiB(), "MiB");
  const ConsoleTableModel* sessions = pane.Model(ConsolePane::kSessions);
  if (sessions->rowCount() == 0) throw std::runtime_error("no session to select");
  pane.Select(ConsolePane::kSessions, sessions->Row(sessions->rowCount() / 2)[0].raw);
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto start = benchstats::Clock::now();
    pane.RefreshNow();
    ms.push_back(benchstats::Micros(benchstats::Clock::now() - start) / 1000.0);
  }
  if (!pane.LastError().isEmpty()) throw std::runtime_error(pane.LastError().toStdString());
  benchstats::Result("lib_console_refresh_max", *std::max_element(ms.begin(), ms.end()), "ms");
  benchstats::Result("lib_console_refresh_median", benchstats::Percentile(ms, 50), "ms");
  client->Close();
}

}  // namespace

int main(int argc, char** argv) {
  DeclareWindowedProgram();
  const std::vector<std::string> args(argv + 1, argv + argc);
  QApplication app(argc, argv);
  PrepareBrowserApplication();
  int status = 2;
  QTimer::singleShot(0, [&] {
    try {
      if (args.size() == 2 && args[0] == "load") {
        Load(std::stoi(args[1]));
        status = 0;
      } else if (args.size() == 3 && args[0] == "refresh") {
        Refresh(std::stoi(args[1]), std::stoi(args[2]));
        status = 0;
      } else {
        std::cerr << "usage: bench_console load PORT | refresh PORT COUNT\n";
      }
    } catch (const std::exception& e) {
      std::cerr << "bench_console: " << e.what() << "\n";
      status = 1;
    }
    QApplication::quit();
  });
  QApplication::exec();
  RemoveQtEventHost();
  return status;
}
