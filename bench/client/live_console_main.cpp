// bench_console: the live console inside the browser's Qt program (run with
// QT_QPA_PLATFORM=offscreen) against a seeded xbsim, the pane shown at a laptop's size.
//   bench_console load PORT              the load: time until the tables are listed (every
//                                        client's sessions included) and the rows on screen
//                                        hold their values; peak memory; the longest stall
//   bench_console refresh PORT SECONDS   the load, then a refresh every 2 s with a session
//                                        selected: the longest time the window's loop was held
//   bench_console browser PORT           the whole window with its console at a laptop's size:
//                                        the longest stall of the Connect with the tree and the
//                                        console's load, of typing a filter, of a sort, of the
//                                        reconnect after a cut link and of the Disconnect; memory
//                                        before, at the peak and after
//   bench_console cost PORT SECONDS      the same window on a demo server: the browser's own
//                                        session's gets per second with each console tab
//                                        shown, over SECONDS each, from the server's counter

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Relay.h"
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
#include "ondrelxb/xb.hpp"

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

// The whole window with its console at a laptop's size, set to log in to 127.0.0.1:port;
// login gets the name it logs in with.
ConsolePane& ShowWindow(TMainForm& form, int port, std::string& error, std::string* login = nullptr) {
  form.ConnectionQuery = [login](const TConnectRequest& request) {
    TConnectSettings settings = request.settings;
    settings.host = "127.0.0.1";
    if (login) *login = settings.session;
    return std::optional<TConnectSettings>(settings);
  };
  form.PassWord = [] { return std::string(); };
  form.ShowError = [&error](const std::string& message) { error = message; };
  form.SetServerPort(port);
  AttachConsole(form);
  form.resize(1366, 768);
  form.show();
  RunUntil([] { return false; }, std::chrono::seconds(1));
  return *ConsoleOf(form);
}

// Runs a window's action from the loop, as a click does: the stall meter turns in its waits.
bool RunAction(TMainForm& form, void (TMainForm::*action)()) {
  bool done = false;
  QTimer::singleShot(0, &form, [&form, &done, action] {
    form.RunGuarded([&form, action] { (form.*action)(); });
    done = true;
  });
  return RunUntil([&done] { return done; }, std::chrono::seconds(120));
}

void Browser(int port) {
  // Through a relay, so that the link can be cut under the window.
  benchrelay::Relay relay(port);
  TMainForm form;
  std::string error;
  ConsolePane& pane = ShowWindow(form, relay.Port(), error);
  const double before = benchstats::CurrentRssMiB();
  StallMeter stalls;
  const auto run = [&form](void (TMainForm::*action)()) { return RunAction(form, action); };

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

  // The link cut for half a second, the tables still sorted: the window reconnects by itself
  // and loads the server anew. Sorted by a counter, the rows on screen keep changing, so the
  // pane is never idle: the load is over once every session is listed again.
  const int sessions = pane.Model(ConsolePane::kSessions)->rowCount();
  bool reloaded = false;
  QObject::connect(pane.Model(ConsolePane::kSessions), &QAbstractItemModel::modelReset, &form,
                   [&reloaded] { reloaded = true; });
  stalls.Start();
  relay.Cut(std::chrono::milliseconds(500));
  if (!RunUntil([&form] { return form.StatusBarText().contains("reconnecting"); }, std::chrono::seconds(30)))
    throw std::runtime_error("reconnect: the cut was not seen");
  const auto loaded = [&] {
    return reloaded && form.StatusBarText().startsWith("Connected") &&
           pane.Model(ConsolePane::kSessions)->rowCount() >= sessions && Settled(pane);
  };
  if (!RunUntil(loaded, std::chrono::seconds(120)))
    throw std::runtime_error("reconnect: no end: " + form.StatusBarText().toStdString() + ", " +
                             std::to_string(pane.Model(ConsolePane::kSessions)->rowCount()) + " sessions" +
                             (reloaded ? "" : ", not reloaded") + (Settled(pane) ? "" : ", sorting"));
  const double reconnectStall = stalls.MaxMs();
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
  benchstats::Result("browser_reconnect_stall", reconnectStall, "ms");
  benchstats::Result("browser_disconnect_stall", disconnectStall, "ms");
  benchstats::Result("browser_rss_before", before, "MiB");
  benchstats::Result("browser_peak_rss", peak, "MiB");
  benchstats::Result("browser_rss_after", after, "MiB");
}

// An administrative value read through a login of its own, made for this read only: a
// reader kept logged in would be one more client and session in the tables measured.
// The browser's loop keeps turning meanwhile. Returns the value and when it was read.
std::pair<std::string, benchstats::Clock::time_point> ServerValue(int port, const std::string& query) {
  auto read = std::async(std::launch::async, [port, query] {
    xb::Client reader(xb::Options{.host = "127.0.0.1", .port = static_cast<std::uint16_t>(port), .user = "benchcost"});
    const std::vector<xb::Message> units = reader.get(AdminOid(query));
    const auto at = benchstats::Clock::now();
    if (units.empty()) throw std::runtime_error(query + ": no answer");
    return std::make_pair(units.front().content, at);
  });
  RunUntil([&read] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
           std::chrono::seconds(30));
  return read.get();
}

std::vector<std::string> SessionsOf(int port, const std::string& login) {
  try {
    return SplitAdminList(ServerValue(port, SessionListQuery(login)).first);
  } catch (const xb::error& e) {
    if (e.code() != xb::errc::server_error) throw;
    return {};  // no such client yet
  }
}

void Cost(int port, int seconds) {
  TMainForm form;
  std::string error;
  std::string login;
  ConsolePane& pane = ShowWindow(form, port, error, &login);
  pane.SetIntervalSeconds(2);
  // The sessions of the window's default login name before it logs in; the name is checked after.
  const std::vector<std::string> others = SessionsOf(port, TConnectSettings{}.session);
  if (!RunAction(form, &TMainForm::ActionConnectExecute)) throw std::runtime_error("connect: no end");
  if (!error.empty()) throw std::runtime_error(error);
  if (login != TConnectSettings{}.session) throw std::runtime_error("the browser logged in as " + login);
  if (!RunUntil([&pane] { return pane.Model(ConsolePane::kSessions)->rowCount() > 0 && !pane.Busy(); },
                std::chrono::seconds(60))) {
    throw std::runtime_error("load: no end");
  }
  // The browser's session is the one its login added.
  std::vector<std::string> added;
  for (const std::string& id : SessionsOf(port, login))
    if (std::find(others.begin(), others.end(), id) == others.end()) added.push_back(id);
  if (added.size() != 1) throw std::runtime_error(std::to_string(added.size()) + " sessions added by the login");
  const std::string counter = SessionQuery(login + "/" + added.front(), "/?numGet");

  auto* tabs = pane.findChild<QTabWidget*>("ConsoleTabs");
  for (const ConsolePane::Table table :
       {ConsolePane::kNode, ConsolePane::kClients, ConsolePane::kSessions, ConsolePane::kTopics,
        ConsolePane::kSubscriptions}) {
    tabs->setCurrentIndex(tabs->indexOf(pane.View(table)));
    if (pane.ShownTable() != table) throw std::runtime_error("tab not shown: " + pane.TableName(table).toStdString());
    RunUntil([] { return false; }, std::chrono::seconds(2));
    const auto [first, from] = ServerValue(port, counter);
    RunUntil([] { return false; }, std::chrono::seconds(seconds));
    const auto [last, to] = ServerValue(port, counter);
    if (!pane.LastError().isEmpty()) throw std::runtime_error(pane.LastError().toStdString());
    const double gets = std::stod(last) - std::stod(first);
    benchstats::Result("browser_gets_per_s_" + pane.TableName(table).toStdString(),
                       gets / std::chrono::duration<double>(to - from).count(), "gets/s");
  }
  RunAction(form, &TMainForm::ActionDisconnectExecute);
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
      } else if (args.size() == 3 && args[0] == "cost") {
        Cost(std::stoi(args[1]), std::stoi(args[2]));
        status = 0;
      } else {
        std::cerr << "usage: bench_console load PORT | refresh PORT SECONDS | browser PORT | cost PORT SECONDS\n";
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
