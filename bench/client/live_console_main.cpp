// bench_console: the live console inside the browser's Qt program (run with
// QT_QPA_PLATFORM=offscreen) against a seeded xbsim, the pane shown at a laptop's size.
//   bench_console load PORT              the load: time until the tables are listed (every
//                                        client's sessions included) and the rows on screen
//                                        hold their values; peak memory; the longest stall
//   bench_console refresh PORT SECONDS   the load, then a refresh every 2 s with a session
//                                        selected: the longest time the window's loop was held
//   bench_console browser PORT           the whole window with its console at a laptop's size:
//                                        the longest stall of the Connect with the tree and the
//                                        console's load, of typing a filter, of a sort and of the
//                                        Disconnect; memory before, at the peak and after

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "StallMeter.h"
#include "LibBench.h"
#include "MainFrm.h"
#include "console/ConsoleDock.h"
#include "admin/AdminAccess.h"
#include "console/ConsolePane.h"
#include "console/ConsoleTableModel.h"
#include "QtEventHost.h"
#include "platform/AppKind.h"
#include "platform/EventHost.h"

using namespace ondrelxb;

namespace {

void Attach(ConsolePane& pane, TOndrelXBExpress& client) {
  pane.Source = [&client] {
    return ConsoleSource{
        AdminGetOver([&client](const IGetKeyPtr& key, const IGetQosPtr& qos) { return client.Get(key, qos); }),
        "127.0.0.1", &client,
        AdminGetAsyncOver([&client](const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done) {
          client.GetAsync(key, qos, std::move(done));
        })};
  };
}

using benchstall::StallMeter;

// Runs the loop until done or the limit; false on the limit.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return TEventHost::PumpUntil(TEventHost::Clock::now() + limit, done, TEventHost::TPumpScope::AllEvents);
}

double LoadShown(ConsolePane& pane, StallMeter& stalls, double* listed = nullptr) {
  pane.resize(1280, 800);
  pane.show();
  const auto start = benchstats::Clock::now();
  stalls.Start();
  pane.Load();
  // The clients and topics are listed; the sessions come in behind.
  RunUntil([&pane] { return pane.Model(ConsolePane::kClients)->rowCount() > 0 || !pane.Busy(); },
           std::chrono::seconds(120));
  if (listed) *listed = std::chrono::duration<double>(benchstats::Clock::now() - start).count();
  if (!RunUntil([&pane] { return !pane.Busy(); }, std::chrono::seconds(120))) throw std::runtime_error("load: no end");
  const double seconds = std::chrono::duration<double>(benchstats::Clock::now() - start).count();
  if (!pane.LastError().isEmpty()) throw std::runtime_error(pane.LastError().toStdString());
  return seconds;
}

void Load(int port) {
  auto client = libbench::OpenClient(port, "benchconsole");
  client->Open();
  ConsolePane pane;
  pane.SetIntervalSeconds(0);
  Attach(pane, *client);
  StallMeter stalls;
  double listed = 0;
  const double seconds = LoadShown(pane, stalls, &listed);
  if (pane.Model(ConsolePane::kSessions)->rowCount() == 0) throw std::runtime_error("no session listed");
  benchstats::Result("lib_console_load", seconds, "s");
  benchstats::Result("lib_console_listed", listed, "s");
  benchstats::Result("lib_console_load_stall", stalls.MaxMs(), "ms");
  benchstats::Result("lib_console_load_stall_cpu", stalls.MaxCpuMs(), "ms");
  benchstats::Result("lib_console_peak_rss", benchstats::PeakRssMiB(), "MiB");
  client->Close();
}

void Refresh(int port, int seconds) {
  auto client = libbench::OpenClient(port, "benchconsole");
  client->Open();
  ConsolePane pane;
  pane.SetIntervalSeconds(0);
  Attach(pane, *client);
  StallMeter stalls;
  const double loadSeconds = LoadShown(pane, stalls);
  const ConsoleTableModel* sessions = pane.Model(ConsolePane::kSessions);
  if (sessions->rowCount() == 0) throw std::runtime_error("no session to select");
  if (!pane.Select(ConsolePane::kSessions, sessions->Row(sessions->rowCount() / 2)[0].raw)) {
    throw std::runtime_error("cannot select a session");
  }
  RunUntil([&pane] { return !pane.Busy(); }, std::chrono::seconds(10));
  pane.SetIntervalSeconds(2);
  stalls.Start();
  const auto end = TEventHost::Clock::now() + std::chrono::seconds(seconds);
  RunUntil([end] { return TEventHost::Clock::now() >= end; }, std::chrono::seconds(seconds + 1));
  pane.SetIntervalSeconds(0);
  if (!pane.LastError().isEmpty()) throw std::runtime_error(pane.LastError().toStdString());
  benchstats::Result("lib_console_refresh_load", loadSeconds, "s");
  benchstats::Result("lib_console_refresh_stall", stalls.MaxMs(), "ms");
  benchstats::Result("lib_console_refresh_stall_cpu", stalls.MaxCpuMs(), "ms");
  client->Close();
}

bool Settled(ConsolePane& pane) {
  for (int t = 0; t < ConsolePane::kTableCount; ++t) {
    if (pane.Proxy(ConsolePane::Table(t))->Pending()) return false;
  }
  return true;
}

void Browser(int port) {
  TMainForm form;
  std::string error;
  form.ConnectionQuery = [](const TConnectRequest& request) {
    TConnectSettings settings = request.settings;
    settings.host = "127.0.0.1";
    return std::optional<TConnectSettings>(settings);
  };
  form.PassWord = [] { return std::string(); };
  form.ShowError = [&error](const std::string& message) { error = message; };
  form.SetServerPort(port);
  AttachConsole(form);
  ConsolePane& pane = *ConsoleOf(form);
  form.resize(1366, 768);
  form.show();
  RunUntil([] { return false; }, std::chrono::seconds(1));
  const double before = benchstats::CurrentRssMiB();
  StallMeter stalls;
  const auto run = [&form](void (TMainForm::*action)()) {
    bool done = false;
    // From the loop, as a click is: the stall meter turns in the handler's waits.
    QTimer::singleShot(0, &form, [&form, &done, action] {
      form.RunGuarded([&form, action] { (form.*action)(); });
      done = true;
    });
    return RunUntil([&done] { return done; }, std::chrono::seconds(120));
  };

  stalls.Start();
  const auto start = benchstats::Clock::now();
  if (!run(&TMainForm::ActionConnectExecute)) throw std::runtime_error("connect: no end");
  if (!error.empty()) throw std::runtime_error(error);
  RunUntil([&pane] { return pane.Model(ConsolePane::kClients)->rowCount() > 0 && !pane.Busy(); },
           std::chrono::seconds(120));
  const double loadSeconds = std::chrono::duration<double>(benchstats::Clock::now() - start).count();
  const double loadStall = stalls.MaxMs();

  // Typed at 8 keys a second; the result of the last key awaited.
  auto* filter = pane.findChild<QLineEdit*>("ConsoleFilter");
  stalls.Start();
  const auto typed = benchstats::Clock::now();
  for (const QChar c : QStringLiteral("client09999")) {
    filter->setText(filter->text() + c);
    RunUntil([] { return false; }, std::chrono::milliseconds(125));
  }
  const auto lastKey = benchstats::Clock::now();
  if (!RunUntil([&pane] { return Settled(pane); }, std::chrono::seconds(120))) throw std::runtime_error("filter: no end");
  const double filterStall = stalls.MaxMs();
  const double filterLatency = std::chrono::duration<double>(benchstats::Clock::now() - lastKey).count();
  (void)typed;
  const int matched = pane.Proxy(ConsolePane::kClients)->rowCount();
  if (matched == 0 || matched > 100) throw std::runtime_error("filter: " + std::to_string(matched) + " clients");
  filter->clear();
  RunUntil([&pane] { return Settled(pane); }, std::chrono::seconds(120));

  stalls.Start();
  pane.View(ConsolePane::kSessions)->sortByColumn(8, Qt::DescendingOrder);  // Get
  pane.View(ConsolePane::kTopics)->sortByColumn(0, Qt::DescendingOrder);
  if (!RunUntil([&pane] { return Settled(pane); }, std::chrono::seconds(120))) throw std::runtime_error("sort: no end");
  const double sortStall = stalls.MaxMs();
  const double peak = benchstats::PeakRssMiB();

  stalls.Start();
  if (!run(&TMainForm::ActionDisconnectExecute)) throw std::runtime_error("disconnect: no end");
  RunUntil([&pane] { return pane.Model(ConsolePane::kClients)->rowCount() == 0 && !pane.Busy(); },
           std::chrono::seconds(30));
  RunUntil([] { return false; }, std::chrono::seconds(1));
  const double disconnectStall = stalls.MaxMs();
  const double after = benchstats::CurrentRssMiB();

  benchstats::Result("browser_load", loadSeconds, "s");
  benchstats::Result("browser_load_stall", loadStall, "ms");
  benchstats::Result("browser_filter_stall", filterStall, "ms");
  benchstats::Result("browser_filter_latency", filterLatency, "s");
  benchstats::Result("browser_sort_stall", sortStall, "ms");
  benchstats::Result("browser_disconnect_stall", disconnectStall, "ms");
  benchstats::Result("browser_rss_before", before, "MiB");
  benchstats::Result("browser_peak_rss", peak, "MiB");
  benchstats::Result("browser_rss_after", after, "MiB");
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
      } else if (args.size() == 2 && args[0] == "browser") {
        Browser(std::stoi(args[1]));
        status = 0;
      } else if (args.size() == 3 && args[0] == "refresh") {
        Refresh(std::stoi(args[1]), std::stoi(args[2]));
        status = 0;
      } else {
        std::cerr << "usage: bench_console load PORT | refresh PORT SECONDS | browser PORT\n";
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
