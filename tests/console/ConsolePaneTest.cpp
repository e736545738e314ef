// The console pane over a scripted server: loads, n/a values, refresh and rates,
// charts, sorting and filtering in the views, exports.
#include <gtest/gtest.h>

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTextCursor>
#include <QTimer>
#include <QTemporaryDir>
#include <QValueAxis>
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <tuple>

#include "admin/AdminAccess.h"
#include "admin/AdminView.h"
#include "console/ConsoleExport.h"
#include "console/ConsolePane.h"
#include "console/ConsoleTableModel.h"
#include "protocol/xbAccessTypes.h"
#include "qos/xbQosTypes.h"
#include "support/PumpUntil.h"

namespace ondrelxb {
namespace {

class ConsolePaneFixture : public ::testing::Test {
 protected:
  ConsolePaneFixture() {
    for (const TAdminQuery& q : kNodeQueries) Set(q.query, "x");
    Set("?clientList", "joe,jack");
    Set("?topicList", "t1");
    Set("?subscriptionList", "__subId:1");
    Set("?uptime", "3600");
    Set("?serverTimestamp", "2026-12-16 06:43:17.545");
    for (const char* q : {"?usedMem", "?totalMem", "?maxMem"}) Set(q, "1073741824");
    Set("?freeMem", "536870912");
    Set("?numTopics", "1");
    Set("?numClients", "2");
    Set("?numSubscriptions", "1");
    Set("client/joe/?sessionList", "-2");
    Set("client/jack/?sessionList", "");
    Set("client/joe/?numSessions", "1");
    Set("client/jack/?numSessions", "0");
    for (std::string_view q : kLiveSessionQueries) Set("client/joe/-2/" + std::string(q), "0");
    Set("client/joe/-2/?loginDate", "2026-12-16 06:00:00.000");
    Set("client/joe/-2/?uptime", "274320");
    Set("client/joe/-2/?connectionState", "ALIVE");
    Set("topic/t1/?toXml", "<TopicHandler id='n/topic/t1'><uniqueKey>t1</uniqueKey><content>" +
                               std::string(300, 'v') + "</content></TopicHandler>");
    Set("topic/t1/?numSubscribers", "1");
    // The server does not know this one.
    errors[AdminOid("topic/t1/?numOfHistoryEntries")] = {"user.illegalArgument", "unknown property"};
    // This one it refuses for another reason.
    errors[AdminOid("client/joe/-2/?pingRoundTripDelay")] = {"user.security.authorization.notAuthorized",
                                                             "not for you"};
    pane.NowMs = [this] { return now; };
    pane.SetQueriesPerSecond(0);  // what is asked, not how fast: the cap has tests of its own
    pane.Source = [this] {
      return ConsoleSource{AdminGetOver([this](const IGetKeyPtr& key, const IGetQosPtr&) { return Get(key->GetOid()); }),
                           "host1", this, {}};
    };
  }

  // Stores under the full oid, because that is what Get receives: ?clientList is kept as
  // __cmd:?clientList. A second Set for the same query replaces the first.
  void Set(std::string_view query, std::string value) { values[AdminOid(query)] = std::move(value); }

  // Plays the server. The checks run in a fixed order: a lost connection beats everything, a
  // scripted error beats a scripted value, and an oid with neither gets an empty list rather than
  // an exception. The call is counted before any of these, so failed gets count too.
  IMsgUnitListPtr Get(const std::string& oid) {
    ++gets;
    if (lost) throw ConnectionLostError("Error: (-1) the connection is lost");
    if (auto e = errors.find(oid); e != errors.end()) {
      // The code travels twice, inside the message and as its own argument. The tests expect
      // user.illegalArgument to show as n/a and any other code used here as an error.
      throw ServerError("Error: (0) " + e->second.first + ": " + e->second.second, e->second.first);
    }
    auto list = std::make_shared<TMsgUnitList>();
    if (auto v = values.find(oid); v != values.end()) {
      list->Add(std::make_shared<TMsgUnit>("<key oid='" + oid + "'/>", v->second, "<qos/>"));
    }
    return list;
  }

  // Reads through the proxy, so row is the position after sorting and filtering, not the row in
  // the model.
  QString Cell(ConsolePane::Table table, int row, int column, int role = Qt::DisplayRole) {
    return pane.Proxy(table)->index(row, column).data(role).toString();
  }

  std::map<std::string, std::string> values;
  std::map<std::string, std::pair<std::string, std::string>> errors;  // oid -> code, message
  // While true, every get throws ConnectionLostError, whatever is scripted.
  bool lost = false;
  int gets = 0;
  long long now = 1'000'000;
  ConsolePane pane;
};

TEST_F(ConsolePaneFixture, NodeRowsTellARefusalAndAnUnknownPropertyNotAnEmptyValue) {
  // Both queries still have the value x from the constructor; Get looks at errors first, so the
  // refusals win without erasing anything.
  errors[AdminOid("?version")] = {"user.security.authorization.notAuthorized", "not for you"};
  errors[AdminOid("?runlevel")] = {"user.illegalArgument", "unknown property"};
  pane.Load();
  ASSERT_TRUE(pane.LastError().isEmpty()) << pane.LastError().toStdString();
  // Finds the row by the query text in column 0 rather than by a fixed position, so the order of
  // the node queries may change. A missing row gives a text that makes the failed comparison
  // readable.
  const auto shown = [this](const QString& query, int role) {
    const ConsoleTableModel* model = pane.Model(ConsolePane::kNode);
    for (int r = 0; r < model->rowCount(); ++r) {
      if (model->Row(r)[0].raw == query) return model->index(r, 1).data(role).toString();
    }
    return QString("(no row)");
  };
  EXPECT_EQ(shown("?version", Qt::DisplayRole), "error");
  EXPECT_TRUE(shown("?version", Qt::ToolTipRole).contains("not for you"));
  EXPECT_EQ(shown("?runlevel", Qt::DisplayRole), "n/a");
  EXPECT_EQ(shown("?nodeId", Qt::DisplayRole), "x");
}

TEST_F(ConsolePaneFixture, LoadsTablesInHumanUnitsWithTheServersText) {
  EXPECT_EQ(pane.IntervalSeconds(), 2);  // refreshing by default
  pane.RefreshNow();                      // the first refresh loads
  ASSERT_TRUE(pane.LastError().isEmpty()) << pane.LastError().toStdString();
  EXPECT_EQ(pane.Model(ConsolePane::kClients)->rowCount(), 2);
  ASSERT_EQ(pane.Model(ConsolePane::kSessions)->rowCount(), 1);
  EXPECT_EQ(Cell(ConsolePane::kSessions, 0, 0), "joe/-2");
  EXPECT_EQ(Cell(ConsolePane::kSessions, 0, 1), "ALIVE");
  EXPECT_EQ(Cell(ConsolePane::kSessions, 0, 3), "3 d 4 h 12 min");
  EXPECT_EQ(Cell(ConsolePane::kSessions, 0, 3, Qt::ToolTipRole), "274320");
  EXPECT_EQ(Cell(ConsolePane::kSessions, 0, 3, ConsoleTableModel::kRawRole), "274320");
  // The node: memory in MiB/GiB, the raw bytes behind it.
  const ConsoleTableModel* node = pane.Model(ConsolePane::kNode);
  QString freeMem, uptime;
  for (int r = 0; r < node->rowCount(); ++r) {
    if (node->Row(r)[0].raw == "?freeMem") freeMem = node->Row(r)[1].display + "|" + node->Row(r)[1].raw;
    if (node->Row(r)[0].raw == "?uptime") uptime = node->Row(r)[1].display;
  }
  EXPECT_EQ(freeMem, "512.0 MiB|536870912");
  EXPECT_EQ(uptime, "1 h 0 min");
  // An unknown property is n/a, and the rest of the view stands.
  ASSERT_EQ(pane.Model(ConsolePane::kTopics)->rowCount(), 1);
  EXPECT_EQ(Cell(ConsolePane::kTopics, 0, 1), "1");
  EXPECT_EQ(Cell(ConsolePane::kTopics, 0, 2), "n/a");
  EXPECT_TRUE(Cell(ConsolePane::kTopics, 0, 2, Qt::ToolTipRole).contains("unknown property"));
  // Any other refusal is an error, not n/a, and says why.
  EXPECT_EQ(Cell(ConsolePane::kSessions, 0, 6), "error");
  EXPECT_TRUE(Cell(ConsolePane::kSessions, 0, 6, Qt::ToolTipRole).contains("not for you"));
  EXPECT_EQ(pane.Model(ConsolePane::kSubscriptions)->rowCount(), 1);
  EXPECT_EQ(pane.ChartSeries(ConsolePane::kFreeMem)->count(), 1);
  EXPECT_DOUBLE_EQ(pane.ChartSeries(ConsolePane::kFreeMem)->at(0).y(), 512.0);

  // The selected topic's XML: indented, monospaced, whole.
  ASSERT_TRUE(pane.Select(ConsolePane::kTopics, "t1"));
  auto* xml = pane.findChild<QPlainTextEdit*>("ConsoleTopicXml");
  ASSERT_NE(xml, nullptr);
  EXPECT_TRUE(xml->toPlainText().contains("\n  <uniqueKey>t1</uniqueKey>")) << xml->toPlainText().toStdString();
  EXPECT_TRUE(xml->toPlainText().contains(QString(300, 'v')));
  // What the pane asks for, whatever face the machine's fonts resolve that to.
  EXPECT_TRUE(xml->font().fixedPitch());
  EXPECT_EQ(xml->font().styleHint(), QFont::Monospace);
  EXPECT_EQ(xml->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

TEST_F(ConsolePaneFixture, RefreshComputesRatesFeedsChartsAndKeepsTenMinutes) {
  pane.Load();
  ASSERT_TRUE(pane.Select(ConsolePane::kSessions, "joe/-2"));  // selecting refreshes it
  Set("client/joe/-2/?numUpdate", "100");
  Set("client/joe/-2/?numPublish", "40");
  Set("?freeMem", "1048576");
  now += 2000;
  pane.RefreshNow();
  Set("client/joe/-2/?numUpdate", "110");
  Set("client/joe/-2/?numPublish", "40");
  Set("?uptime", "3660");
  now += 2000;
  pane.RefreshNow();
  ASSERT_TRUE(pane.LastError().isEmpty()) << pane.LastError().toStdString();
  const ConsoleTableModel* node = pane.Model(ConsolePane::kNode);
  int uptimeRows = 0;
  for (int r = 0; r < node->rowCount(); ++r) {
    if (node->Row(r)[0].raw != "?uptime") continue;
    ++uptimeRows;
    EXPECT_EQ(node->Row(r)[1].display, "1 h 1 min");  // the node's uptime moves on
  }
  EXPECT_EQ(uptimeRows, 1);
  EXPECT_EQ(Cell(ConsolePane::kSessions, 0, 12), "110");
  EXPECT_EQ(Cell(ConsolePane::kSessions, 0, 13), "5.0/s");  // updates
  EXPECT_EQ(Cell(ConsolePane::kSessions, 0, 14), "0.0/s");  // publishes
  QLineSeries* updates = pane.ChartSeries(ConsolePane::kUpdateRate);
  ASSERT_GE(updates->count(), 1);
  EXPECT_DOUBLE_EQ(updates->at(updates->count() - 1).y(), 5.0);
  EXPECT_DOUBLE_EQ(pane.ChartSeries(ConsolePane::kFreeMem)->at(pane.ChartSeries(ConsolePane::kFreeMem)->count() - 1).y(),
                   1.0);
  const int points = pane.ChartSeries(ConsolePane::kClientsSeries)->count();
  EXPECT_EQ(points, 4);  // the load, the selection and two refreshes
  now += ConsolePane::kChartWindowMs + 1;
  pane.RefreshNow();
  EXPECT_EQ(pane.ChartSeries(ConsolePane::kClientsSeries)->count(), 1);  // older than ten minutes: gone

  // F5 refreshes at once; an interval of 0 stops the timer.
  const int before = gets;
  pane.findChild<QAction*>("ConsoleRefresh")->trigger();
  EXPECT_GT(gets, before);
  pane.SetIntervalSeconds(0);
  EXPECT_EQ(pane.IntervalSeconds(), 0);
  pane.SetIntervalSeconds(10);
  EXPECT_EQ(pane.IntervalSeconds(), 10);
}

TEST_F(ConsolePaneFixture, AFailedRefreshKeepsTheViewAndSaysWhy) {
  pane.Load();
  lost = true;
  pane.RefreshNow();
  EXPECT_TRUE(pane.LastError().contains("connection is lost")) << pane.LastError().toStdString();
  EXPECT_EQ(pane.Model(ConsolePane::kSessions)->rowCount(), 1);
  lost = false;
  pane.RefreshNow();
  EXPECT_TRUE(pane.LastError().isEmpty());
  // Another server: everything loads anew.
  pane.Source = [this] {
    return ConsoleSource{AdminGetOver([this](const IGetKeyPtr& key, const IGetQosPtr&) { return Get(key->GetOid()); }),
                         "host2", &values, {}};
  };
  Set("client/solo/?sessionList", "");
  values.erase(AdminOid("?clientList"));  // the load fails: the old view stays, and so does its server
  pane.RefreshNow();
  EXPECT_FALSE(pane.LastError().isEmpty());
  EXPECT_EQ(pane.Snapshot().view.host, "host1");
  EXPECT_EQ(pane.Model(ConsolePane::kClients)->rowCount(), 2);
  Set("?clientList", "solo");
  pane.RefreshNow();
  EXPECT_EQ(pane.Model(ConsolePane::kClients)->rowCount(), 1);
  EXPECT_EQ(pane.Snapshot().view.host, "host2");
}

TEST_F(ConsolePaneFixture, ChartsCountOnWholeTicksTellSecondsAndEachOneSaves) {
  pane.Load();
  now += 4000;
  pane.RefreshNow();
  const auto axes = [this](int chart) {
    QChart* c = pane.findChild<QChartView*>(QStringLiteral("ConsoleChart%1").arg(chart))->chart();
    return std::pair{qobject_cast<QValueAxis*>(c->axes(Qt::Vertical).at(0)),
                     qobject_cast<QDateTimeAxis*>(c->axes(Qt::Horizontal).at(0))};
  };
  // Two clients all along: ticks 1, 2 and 3, the line on the middle one.
  const auto [clients, time] = axes(1);
  ASSERT_TRUE(clients && time);
  EXPECT_EQ(clients->tickType(), QValueAxis::TicksDynamic);
  EXPECT_DOUBLE_EQ(clients->tickAnchor(), 1);
  EXPECT_DOUBLE_EQ(clients->tickInterval(), 1);
  EXPECT_DOUBLE_EQ(clients->min(), 1);
  EXPECT_DOUBLE_EQ(clients->max(), 3);
  EXPECT_EQ(clients->labelFormat(), "%.0f");
  EXPECT_EQ(time->format(), "HH:mm:ss");  // four seconds of data
  // 512 MiB free all along: round half steps, labelled with the one decimal they need.
  const auto [memory, memoryTime] = axes(0);
  EXPECT_LE(memory->min(), 512);
  EXPECT_GE(memory->max(), 512);
  EXPECT_DOUBLE_EQ(memory->tickInterval(), 0.5);
  EXPECT_EQ(memory->labelFormat(), "%.1f");
  now += 5 * 60 * 1000;
  pane.RefreshNow();
  EXPECT_EQ(axes(1).second->format(), "HH:mm");

  // Every chart saves from its own menu, and all four save together.
  QTemporaryDir dir;
  for (int c = 0; c < 4; ++c) {
    const QString path = dir.filePath(QStringLiteral("chart%1.png").arg(c));
    pane.AskSavePath = [&](const QString&, const QString&, const QString&) { return path; };
    auto* save = pane.findChild<QAction*>(QStringLiteral("ConsoleSaveChart%1").arg(c));
    ASSERT_NE(save, nullptr) << c;
    save->trigger();
    EXPECT_GE(QImage(path).width(), 240) << c;
  }
  EXPECT_NE(QImage(dir.filePath("chart1.png")), QImage(dir.filePath("chart2.png")));  // not one chart four times
  const QString all = dir.filePath("charts.png");
  pane.AskSavePath = [&](const QString&, const QString&, const QString&) { return all; };
  pane.findChild<QAction*>("ConsoleSaveChart")->trigger();
  EXPECT_GE(QImage(all).width(), 4 * 240);
}

TEST_F(ConsolePaneFixture, TheTimerRefreshesAndTheXmlIsSearchable) {
  pane.SetIntervalSeconds(1);
  const int before = gets;
  // The first tick loads, the second refreshes.
  EXPECT_TRUE(ondrelxb::testing::PumpUntil([&] { return pane.ChartSeries(ConsolePane::kClientsSeries)->count() >= 2; },
                                           std::chrono::milliseconds(10000)));
  EXPECT_GT(gets, before);
  pane.SetIntervalSeconds(0);
  now += 1000;  // the load and the refreshes used this second's queries

  ASSERT_TRUE(pane.Select(ConsolePane::kTopics, "t1"));
  auto* find = pane.findChild<QLineEdit*>("ConsoleXmlFind");
  auto* xml = pane.findChild<QPlainTextEdit*>("ConsoleTopicXml");
  ASSERT_TRUE(find && xml);
  find->setText("uniqueKey");
  emit find->returnPressed();
  EXPECT_EQ(xml->textCursor().selectedText(), "uniqueKey");
  const int first = xml->textCursor().position();
  emit find->returnPressed();  // the closing tag
  EXPECT_GT(xml->textCursor().position(), first);
  emit find->returnPressed();  // past the last: from the top again
  EXPECT_EQ(xml->textCursor().position(), first);
}

TEST_F(ConsolePaneFixture, ViewsSortAndFilter) {
  // The list order is neither alphabetical nor by session count, so a sort that did nothing would
  // be noticed.
  Set("?clientList", "b,a,c");
  Set("client/a/?numSessions", "3");
  Set("client/b/?numSessions", "10");
  Set("client/c/?numSessions", "2");
  for (const char* c : {"a", "b", "c"}) Set(std::string("client/") + c + "/?sessionList", "");
  pane.Load();
  QTableView* view = pane.View(ConsolePane::kClients);
  view->sortByColumn(1, Qt::AscendingOrder);
  // By number 2, 3, 10 gives c, a, b. Compared as text, 10 would come before 2 and the result
  // would be bca.
  EXPECT_EQ(Cell(ConsolePane::kClients, 0, 0) + Cell(ConsolePane::kClients, 1, 0) + Cell(ConsolePane::kClients, 2, 0),
            "cab");
  auto* filter = pane.findChild<QLineEdit*>("ConsoleFilter");
  ASSERT_NE(filter, nullptr);
  // A capital letter, to check that case is ignored. The one field filters every table, so the
  // subscriptions are checked as well.
  filter->setText("B");
  EXPECT_EQ(pane.Proxy(ConsolePane::kClients)->rowCount(), 1);
  EXPECT_EQ(pane.Proxy(ConsolePane::kSubscriptions)->rowCount(), 1);  // "__subId:1" holds a b
  filter->clear();
  EXPECT_EQ(pane.Proxy(ConsolePane::kClients)->rowCount(), 3);
}

TEST_F(ConsolePaneFixture, ExportsRoundTrip) {
  pane.Load();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString json = dir.filePath("view.json");
  ASSERT_TRUE(pane.ExportJson(json));
  QFile file(json);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const AdminGet get = AdminGetOver([this](const IGetKeyPtr& key, const IGetQosPtr&) { return Get(key->GetOid()); });
  // The same document as the console client's view.
  EXPECT_EQ(file.readAll().toStdString(), FormatAdminViewJson(LoadAdminView(get, IsServerRefusal, "host1")));

  ASSERT_TRUE(pane.ExportCsv(dir.path()));
  for (int t = 0; t < ConsolePane::kTableCount; ++t) {
    const auto table = ConsolePane::Table(t);
    QFile csv(QDir(dir.path()).filePath(ConsolePane::TableName(table) + ".csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << t;
    const auto records = ReadCsv(QString::fromUtf8(csv.readAll()));
    const ConsoleTableModel* model = pane.Model(table);
    ASSERT_EQ(static_cast<int>(records.size()), model->rowCount() + 1) << t;
    EXPECT_EQ(records[0], model->Headers());
    for (int r = 0; r < model->rowCount(); ++r) {
      for (int c = 0; c < model->columnCount(); ++c) {
        EXPECT_EQ(records[static_cast<std::size_t>(r + 1)][c], model->Row(r)[static_cast<std::size_t>(c)].raw) << t;
      }
    }
  }
  // A directory that cannot be written says so.
  EXPECT_FALSE(pane.ExportCsv(dir.filePath("missing/deeper")));
  EXPECT_FALSE(pane.LastError().isEmpty());

  const QString png = dir.filePath("chart.png");
  ASSERT_TRUE(pane.SaveChartPng(ConsolePane::kFreeMem, png));
  const QImage image(png);
  EXPECT_GE(image.width(), 240);
  EXPECT_GE(image.height(), 130);
  // Drawn, not blank.
  const QRgb corner = image.pixel(0, 0);
  bool drawn = false;
  for (int y = 0; y < image.height() && !drawn; y += 4)
    for (int x = 0; x < image.width() && !drawn; x += 4) drawn = image.pixel(x, y) != corner;
  EXPECT_TRUE(drawn);
}

}  // namespace
}  // namespace ondrelxb

namespace ondrelxb {
namespace {

// A server of many clients whose answers wait until the test lets them through, so it
// sees what is asked and when.
class ConsoleAtScale : public ::testing::Test {
 protected:
  // Far more than one page and than the limit of 64 open queries, so both bounds can be seen.
  static constexpr int kClients = 300;

  ConsoleAtScale() {
    std::string clients;
    for (int i = 0; i < kClients; ++i) clients += (i ? "," : "") + Name(i);
    for (const TAdminQuery& q : kNodeQueries) values[AdminOid(q.query)] = "1";
    values[AdminOid("?clientList")] = clients;
    values[AdminOid("?topicList")] = "t1,t2";
    values[AdminOid("?subscriptionList")] = "";
    for (std::string_view q : kLiveNodeQueries) values[AdminOid(q)] = "1";
    pane.NowMs = [this] { return now; };
    pane.SetIntervalSeconds(0);
    pane.SetQueriesPerSecond(0);  // what is asked, not how fast: the cap has tests of its own
    pane.Source = [this] {
      return ConsoleSource{{}, "big", this,
                           AdminGetAsyncOver([this](const IGetKeyPtr& key, const IGetQosPtr&, TAsyncDone<IMsgUnitListPtr> done) {
                             waiting.emplace_back(key->GetOid(), std::move(done));
                             maxWaiting = std::max(maxWaiting, waiting.size());
                           })};
    };
  }
  static std::string Name(int i) { return "c" + std::to_string(1000 + i); }

  // Answers everything that waits, and what those answers ask, until nothing waits.
  void AnswerAll() {
    while (!waiting.empty()) {
      // The entry is moved out and removed before its callback runs, because the callback may send
      // further queries, which land in this same queue.
      auto [oid, done] = std::move(waiting.front());
      waiting.pop_front();
      // Recorded when answered, not when sent. A query still waiting when a test clears the list
      // is therefore counted later.
      asked.push_back(oid);
      if (oid == failOn) {
        done(TAsyncResult<IMsgUnitListPtr>::Failure(std::make_exception_ptr(ConnectionLostError("the line is down"))));
        // The rest of the queue is still answered after the failure, so the pane also has to cope
        // with late answers to a load that has stopped.
        continue;
      }
      auto list = std::make_shared<TMsgUnitList>();
      std::string value = "7";
      if (auto v = values.find(oid); v != values.end()) {
        value = v->second;
      } else if (oid.ends_with("/?sessionList")) {
        // Every client without a scripted list has the one session -1, so there are as many
        // session rows as clients.
        value = "-1";
      }
      list->Add(std::make_shared<TMsgUnit>("<key oid='" + oid + "'/>", value, "<qos/>"));
      done(TAsyncResult<IMsgUnitListPtr>::Success(list));
    }
  }
  // Matches by ending: /?numSessions counts the clients asked, while ?freeMem matches the single
  // node query.
  int Asked(std::string_view suffix) const {
    return static_cast<int>(std::count_if(asked.begin(), asked.end(), [&](const std::string& o) { return o.ends_with(suffix); }));
  }

  std::map<std::string, std::string> values;
  std::deque<std::pair<std::string, TAsyncDone<IMsgUnitListPtr>>> waiting;
  std::vector<std::string> asked;
  std::size_t maxWaiting = 0;
  std::string failOn;
  long long now = 1'000'000;
  ConsolePane pane;
};

TEST_F(ConsoleAtScale, ListsFirstThenSessionsBehindAndOnlyTheFirstPagesValues) {
  pane.Load();
  // Nothing waits for an answer: the old (empty) view stands until the lists are in.
  EXPECT_TRUE(pane.Busy());
  EXPECT_EQ(pane.Model(ConsolePane::kClients)->rowCount(), 0);
  EXPECT_EQ(waiting.size(), kNodeQueries.size() + kLiveNodeQueries.size());
  pane.RefreshNow();  // a tick while the lists are on their way does not begin the load again
  EXPECT_EQ(waiting.size(), kNodeQueries.size() + kLiveNodeQueries.size());
  AnswerAll();
  EXPECT_FALSE(pane.Busy());
  EXPECT_TRUE(pane.LastError().isEmpty()) << pane.LastError().toStdString();
  EXPECT_EQ(pane.Model(ConsolePane::kClients)->rowCount(), kClients);
  EXPECT_EQ(pane.Model(ConsolePane::kSessions)->rowCount(), kClients);  // every client's session list
  EXPECT_EQ(Asked("/?sessionList"), kClients);
  EXPECT_LE(maxWaiting, 64u);  // a bounded window, never all at once
  // Values only for the first page of each table not on screen: far fewer than all rows.
  const int counted = Asked("/?numSessions");
  EXPECT_GT(counted, 0);
  EXPECT_LT(counted, 100);
  EXPECT_EQ(Asked("/-1/?uptime"), counted);
  EXPECT_EQ(pane.Model(ConsolePane::kClients)->Row(0)[1].raw, "7");
  EXPECT_EQ(pane.Model(ConsolePane::kClients)->Row(kClients - 1)[1].raw, "");  // not asked
  EXPECT_EQ(Asked("/?toXml"), 0);  // the topic's dump only when it is selected

  // A refresh asks the node values again; no row of a table that is not on screen.
  asked.clear();
  pane.RefreshNow();
  AnswerAll();
  EXPECT_EQ(Asked("/?numSessions"), 0);
  EXPECT_EQ(Asked("/?uptime"), 0);
  EXPECT_EQ(Asked("/?sessionList"), 0);
  EXPECT_EQ(Asked("?freeMem"), 1);

  // Sorted the other way, the rows now on top are asked for.
  asked.clear();
  pane.View(ConsolePane::kClients)->sortByColumn(0, Qt::DescendingOrder);
  ASSERT_TRUE(ondrelxb::testing::PumpUntil([&] { return !waiting.empty(); }, std::chrono::milliseconds(5000)));
  AnswerAll();
  EXPECT_GT(Asked("client/" + Name(kClients - 1) + "/?numSessions"), 0);
  EXPECT_EQ(pane.Proxy(ConsolePane::kClients)->index(0, 1).data(ConsoleTableModel::kRawRole).toString(), "7");
}

TEST_F(ConsoleAtScale, ALongSessionNameIsShownWholeWhenThePaneHasRoomAndCutOnlyWhenNot) {
  const std::string longName = "client-with-a-rather-long-name-0099999";
  values[AdminOid("?clientList")] += "," + longName;
  values[AdminOid("client/" + longName + "/?sessionList")] = "-673";
  const auto fitted = [this, &longName](int paneWidth) {
    pane.resize(paneWidth, 600);
    pane.show();
    pane.Load();
    AnswerAll();
    QTableView* view = pane.View(ConsolePane::kSessions);
    const int text = view->fontMetrics().horizontalAdvance(QString::fromStdString(longName + "/-673"));
    return std::make_pair(view->columnWidth(0), text);
  };
  const auto [wide, text] = fitted(1600);
  EXPECT_GE(wide, text);  // whole, not "client…2/-673"
  EXPECT_GE(pane.View(ConsolePane::kClients)->columnWidth(0),
            pane.View(ConsolePane::kClients)->fontMetrics().horizontalAdvance(QString::fromStdString(longName)));
  // A name wider than the pane: the column stops short of the other columns' room.
  const std::string huge(400, 'h');
  values[AdminOid("?clientList")] += "," + huge;
  ConsolePane narrow;
  narrow.Source = pane.Source;
  narrow.NowMs = pane.NowMs;
  narrow.SetIntervalSeconds(0);
  narrow.SetQueriesPerSecond(0);
  narrow.resize(240, 600);
  narrow.show();
  narrow.Load();
  AnswerAll();
  QTableView* clients = narrow.View(ConsolePane::kClients);
  EXPECT_GE(clients->columnWidth(0), clients->fontMetrics().horizontalAdvance(QString::fromStdString(longName)));
  EXPECT_LT(clients->columnWidth(0), narrow.width() - clients->horizontalHeader()->defaultSectionSize());
}

TEST_F(ConsoleAtScale, RowsThatGoWhileTheirAnswersAreOnTheWayLeaveTheOthersTheirOwn) {
  for (int i = 0; i < kClients; ++i) values[AdminOid("client/" + Name(i) + "/?numSessions")] = std::to_string(i);
  // Answers all but the even clients' session counts, which stay on their way.
  const auto answerLists = [this] {
    std::deque<std::pair<std::string, TAsyncDone<IMsgUnitListPtr>>> held;
    while (!waiting.empty()) {
      auto entry = std::move(waiting.front());
      waiting.pop_front();
      const std::string& oid = entry.first;
      if (oid.ends_with("/?numSessions") && oid[oid.size() - std::string("/?numSessions").size() - 1] % 2 == 0) {
        held.push_back(std::move(entry));
        continue;
      }
      const auto v = values.find(oid);
      auto list = std::make_shared<TMsgUnitList>();
      list->Add(std::make_shared<TMsgUnit>("<key oid='" + oid + "'/>",
                                           v != values.end() ? v->second : std::string("-1"), "<qos/>"));
      entry.second(TAsyncResult<IMsgUnitListPtr>::Success(list));
    }
    waiting = std::move(held);
  };
  pane.Load();
  answerLists();
  ASSERT_EQ(pane.Model(ConsolePane::kClients)->rowCount(), kClients);
  ASSERT_FALSE(waiting.empty());

  // The first ten clients go, one comes, a topic goes and one comes.
  std::string clients = "cnew";
  for (int i = 10; i < kClients; ++i) clients += "," + Name(i);
  values[AdminOid("?clientList")] = clients;
  values[AdminOid("?topicList")] = "t2,t3";
  pane.RefreshNow();
  answerLists();
  const ConsoleTableModel* model = pane.Model(ConsolePane::kClients);
  ASSERT_EQ(model->rowCount(), kClients - 10 + 1);
  EXPECT_EQ(model->Row(model->rowCount() - 1)[0].raw, "cnew");
  QStringList topics;
  for (int r = 0; r < pane.Model(ConsolePane::kTopics)->rowCount(); ++r)
    topics << pane.Model(ConsolePane::kTopics)->Row(r)[0].raw;
  EXPECT_EQ(topics, QStringList({"t2", "t3"}));

  AnswerAll();
  int known = 0;
  for (int r = 0; r < model->rowCount() - 1; ++r) {
    const auto row = model->Row(r);
    if (row[1].raw.isEmpty()) continue;
    ++known;
    EXPECT_EQ(row[1].raw.toStdString(), std::to_string(QStringView(row[0].raw).mid(1).toInt() - 1000)) << r;
  }
  EXPECT_GT(known, 0);
  // No session of a client that went, though their lists were on the way.
  ASSERT_TRUE(ondrelxb::testing::PumpUntil([&] { return !pane.Busy(); }, std::chrono::milliseconds(5000)));
  for (int r = 0; r < pane.Model(ConsolePane::kSessions)->rowCount(); ++r) {
    const QString session = pane.Model(ConsolePane::kSessions)->Row(r)[0].raw;
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(session.startsWith(QString::fromStdString(Name(i)) + "/")) << session.toStdString();
  }
}

// Of c1000 to c1299, 57 names hold a 5, such as c1005, c1015 and c1050. Each dataChanged is
// counted by the rows it spans: one signal from row 5 to row 15 would count 11 rows for two
// answers, and the total would exceed the number answered.
TEST_F(ConsoleAtScale, AnswersForRowsScatteredByAFilterChangeOnlyThoseRows) {
  pane.Load();
  AnswerAll();
  // The filter keeps rows spread over the whole table; their answers must not mark the rows between.
  pane.Proxy(ConsolePane::kClients)->SetFilterText("5");
  ASSERT_TRUE(ondrelxb::testing::PumpUntil([&] { return !waiting.empty(); }, std::chrono::milliseconds(5000)));
  int marked = 0;
  QObject::connect(pane.Model(ConsolePane::kClients), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& top, const QModelIndex& bottom) { marked += bottom.row() - top.row() + 1; });
  // Cleared at the point where counting begins, so both totals cover the same answers.
  asked.clear();
  AnswerAll();
  pane.RefreshNow();
  AnswerAll();
  ASSERT_TRUE(ondrelxb::testing::PumpUntil([&] { return marked > 0 && !pane.Busy(); }, std::chrono::milliseconds(5000)));
  // The condition is never true, so this runs the events for the full 100 ms.
  ondrelxb::testing::PumpUntil([] { return false; }, std::chrono::milliseconds(100));  // the last batch
  const int answered = Asked("/?numSessions");
  ASSERT_GT(answered, 0);
  EXPECT_LE(marked, answered) << "rows marked changed beyond those answered";
}

TEST_F(ConsoleAtScale, ALostConnectionStopsTheLoadAndTheNextRefreshLoadsAnew) {
  // c1005 is the sixth client, so the failure falls in the middle of the session lists, after the
  // clients are known.
  failOn = AdminOid("client/" + Name(5) + "/?sessionList");
  pane.Load();
  AnswerAll();
  EXPECT_FALSE(pane.Busy());
  EXPECT_TRUE(pane.LastError().contains("the line is down")) << pane.LastError().toStdString();
  EXPECT_LT(pane.Model(ConsolePane::kSessions)->rowCount(), kClients);  // stopped where it failed
  failOn.clear();
  // Had this been an ordinary refresh, no session list would be asked again and the table would
  // stay short; the full 300 rows show that it was a load.
  pane.RefreshNow();
  AnswerAll();
  EXPECT_TRUE(pane.LastError().isEmpty()) << pane.LastError().toStdString();
  EXPECT_EQ(pane.Model(ConsolePane::kSessions)->rowCount(), kClients);
}

TEST_F(ConsoleAtScale, ARefreshAsksTheRowsOnScreenOfTheTableShown) {
  pane.resize(900, 500);
  pane.show();
  pane.findChild<QTabWidget*>("ConsoleTabs")->setCurrentWidget(pane.View(ConsolePane::kSessions));
  pane.Load();
  AnswerAll();
  ASSERT_TRUE(ondrelxb::testing::PumpUntil([&] { AnswerAll(); return !pane.Busy(); }, std::chrono::milliseconds(5000)));
  QTableView* view = pane.View(ConsolePane::kSessions);
  const int onScreen = view->rowAt(view->viewport()->height() - 1) - view->rowAt(0) + 1;
  ASSERT_GT(onScreen, 0);
  ASSERT_LT(onScreen, 40);
  asked.clear();
  pane.RefreshNow();
  AnswerAll();
  // The rows on screen and a few below, each with its counters; nothing of the hidden tables.
  EXPECT_GE(Asked("/?numGet"), onScreen);
  EXPECT_LE(Asked("/?numGet"), onScreen + 8);
  EXPECT_EQ(Asked("/?numSessions"), 0);
  EXPECT_EQ(Asked("/?numSubscribers"), 0);
  EXPECT_EQ(Asked("?freeMem"), 1);
}

TEST_F(ConsoleAtScale, AtMostTheCapOfValuesPerSecondWhateverTheSort) {
  pane.SetQueriesPerSecond(50);
  pane.resize(900, 500);
  pane.show();
  pane.findChild<QTabWidget*>("ConsoleTabs")->setCurrentWidget(pane.View(ConsolePane::kSessions));
  // Sorted by a counter nobody knows yet: each answer brings unknown rows to the top.
  pane.View(ConsolePane::kSessions)->sortByColumn(8, Qt::DescendingOrder);
  const auto values = [this] {
    return static_cast<int>(asked.size()) - Asked("/?sessionList");
  };
  const auto answerUntil = [this](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return ondrelxb::testing::PumpUntil([&] {
      AnswerAll();
      return done();
    }, limit);
  };
  pane.Load();
  ASSERT_TRUE(answerUntil([&] { return pane.Model(ConsolePane::kSessions)->rowCount() == kClients && values() >= 50; },
                          std::chrono::milliseconds(10000)))
      << "the lists are not held back: " << pane.Model(ConsolePane::kSessions)->rowCount() << ", " << values();
  answerUntil([] { return false; }, std::chrono::milliseconds(100));  // nothing more in this second
  EXPECT_EQ(values(), 50);
  EXPECT_TRUE(pane.Busy());  // the rest waits for the next second
  now += 1000;
  pane.RefreshNow();  // a tick in the next second lets the next ones go
  ASSERT_TRUE(answerUntil([&] { return values() >= 100; }, std::chrono::milliseconds(10000))) << values();
  answerUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(values(), 100);
  EXPECT_TRUE(pane.Busy());
}

TEST(ConsoleFetcher, TheCapHoldsAskedQueriesForTheNextPeriodNotTheBackground) {
  long long now = 0;
  std::vector<long long> wakes;
  std::vector<std::string> sent;
  const AdminGet get = [&](const std::string& oid) {
    sent.push_back(oid);
    return TAdminUnits{{"<key/>", "1", "<qos/>"}};
  };
  auto fetch = ConsoleFetcher::Create(ConsoleFetcher::Immediate(get), 8);
  ConsoleFetcher::Wake wake;
  fetch->SetCap(3, 1000, [&] { return now; }, [&](long long ms, ConsoleFetcher::Wake w) {
    wakes.push_back(ms);
    wake = std::move(w);
  });
  for (int i = 0; i < 5; ++i) fetch->Ask("a" + std::to_string(i), [](const ConsoleValue&) {});
  int background = 2;
  fetch->Background = [&](std::string& query, ConsoleFetcher::Done& done) {
    if (background == 0) return false;
    query = "b" + std::to_string(background--);
    done = [](const ConsoleValue&) {};
    return true;
  };
  fetch->Resume();  // the background goes while asked queries wait
  EXPECT_EQ(sent, (std::vector<std::string>{"__cmd:a0", "__cmd:a1", "__cmd:a2", "__cmd:b2", "__cmd:b1"}));
  ASSERT_EQ(wakes, std::vector<long long>{1000});
  EXPECT_FALSE(fetch->Idle());
  now = 400;
  fetch->Ask("a5", [](const ConsoleValue&) {});
  EXPECT_EQ(wakes.size(), 1u) << "one wake-up at a time";
  // A refresh's node values go before the rows' values that wait, in the order asked.
  fetch->Ask("n1", [](const ConsoleValue&) {}, true);
  fetch->Ask("n2", [](const ConsoleValue&) {}, true);
  wake();  // too early: nothing goes, the wake-up is set for the rest of the period
  EXPECT_EQ(sent.size(), 5u);
  ASSERT_EQ(wakes.size(), 2u);
  EXPECT_EQ(wakes.back(), 600);
  now = 1000;
  wake();
  EXPECT_EQ(sent, (std::vector<std::string>{"__cmd:a0", "__cmd:a1", "__cmd:a2", "__cmd:b2", "__cmd:b1", "__cmd:n1",
                                            "__cmd:n2", "__cmd:a3"}));
  now = 2000;
  wake();
  EXPECT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent.back(), "__cmd:a5");
  EXPECT_TRUE(fetch->Idle());
}

TEST(ConsoleFetcher, AnswersAtOnceRunInALoopNotARecursion) {
  int answered = 0;
  const AdminGet get = [](const std::string& oid) { return TAdminUnits{{"<key/>", oid, "<qos/>"}}; };
  auto fetch = ConsoleFetcher::Create(ConsoleFetcher::Immediate(get), 8);
  int left = 200'000;  // deep enough to overflow a stack if each answer sent the next
  fetch->Background = [&](std::string& query, ConsoleFetcher::Done& done) {
    if (left == 0) return false;
    query = "q" + std::to_string(left--);
    done = [&](const ConsoleValue& v) { answered += v.raw.starts_with("__cmd:q") ? 1 : 0; };
    return true;
  };
  bool idle = false;
  fetch->OnIdle = [&] { idle = true; };
  fetch->Resume();
  EXPECT_EQ(answered, 200'000);
  EXPECT_TRUE(idle);
  EXPECT_TRUE(fetch->Idle());
}

}  // namespace
}  // namespace ondrelxb

namespace ondrelxb {
namespace {

// Two servers whose answers come later, from the event loop, as a windowed program's do.
class ConsoleTwoServers : public ::testing::Test {
 protected:
  ConsoleTwoServers() {
    for (const char* server : {"A", "B"}) {
      auto& v = values[server];
      for (const TAdminQuery& q : kNodeQueries) v[AdminOid(q.query)] = "1";
      for (std::string_view q : kLiveNodeQueries) v[AdminOid(q)] = "1";
      v[AdminOid("?subscriptionList")] = "";
    }
    // The clients and topics of the two servers have different names, so a query that goes to the
    // wrong one can be recognised by its oid.
    values["A"][AdminOid("?clientList")] = "a1,a2";
    values["A"][AdminOid("?topicList")] = "ta";
    values["B"][AdminOid("?clientList")] = "b1";
    values["B"][AdminOid("?topicList")] = "tb";
    pane.NowMs = [this] { return now; };
    pane.SetIntervalSeconds(0);
    // Reads the server field each time it is called, so assigning that field is how a test chooses
    // another server.
    pane.Source = [this] { return SourceOf(server); };
  }

  ConsoleSource SourceOf(const std::string& name) {
    return ConsoleSource{{}, name, &values[name],
                         AdminGetAsyncOver([this, name](const IGetKeyPtr& key, const IGetQosPtr&, TAsyncDone<IMsgUnitListPtr> done) {
                           asked.emplace_back(name, key->GetOid());
                           waiting.emplace_back(name, key->GetOid(), std::move(done));
                         })};
  }
  std::string Value(const std::string& name, const std::string& oid) {
    const auto& v = values[name];
    if (auto found = v.find(oid); found != v.end()) return found->second;
    if (oid.ends_with("/?sessionList")) return "-1";
    if (oid.ends_with("/?toXml")) return "<topic of='" + name + "'/>";
    return "5";
  }
  IMsgUnitListPtr Reply(const std::string& name, const std::string& oid) {
    auto list = std::make_shared<TMsgUnitList>();
    list->Add(std::make_shared<TMsgUnit>("<key oid='" + oid + "'/>", Value(name, oid), "<qos/>"));
    return list;
  }
  void AnswerAll() {
    while (!waiting.empty()) {
      auto [name, oid, done] = std::move(waiting.front());
      waiting.pop_front();
      done(TAsyncResult<IMsgUnitListPtr>::Success(Reply(name, oid)));
    }
  }

  std::map<std::string, std::map<std::string, std::string>> values;  // server -> oid -> value
  std::deque<std::tuple<std::string, std::string, TAsyncDone<IMsgUnitListPtr>>> waiting;
  std::vector<std::pair<std::string, std::string>> asked;  // server, oid
  std::string server = "A";
  long long now = 1'000'000;
  ConsolePane pane;
};

TEST_F(ConsoleTwoServers, AnExportStaysWithItsServerWhenAnotherLoadEndsInItsWait) {
  pane.Load();
  AnswerAll();
  ASSERT_EQ(pane.Snapshot().view.host, "A");
  // Another server is chosen; its load is on its way when the export begins.
  server = "B";
  pane.RefreshNow();
  ASSERT_TRUE(pane.Busy());
  QTimer answers;
  QObject::connect(&answers, &QTimer::timeout, [this] { AnswerAll(); });
  answers.start(1);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("view.json");
  ASSERT_TRUE(pane.ExportJson(path)) << pane.LastError().toStdString();
  answers.stop();
  EXPECT_EQ(pane.Snapshot().view.host, "B");  // B's load ended inside the export's wait
  for (const auto& [name, oid] : asked) {
    EXPECT_FALSE(name == "B" && oid.starts_with("__cmd:client/a")) << "A's query " << oid << " went to B";
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const AdminGet getA =
      AdminGetOver([this](const IGetKeyPtr& key, const IGetQosPtr&) { return Reply("A", key->GetOid()); });
  EXPECT_EQ(file.readAll().toStdString(), FormatAdminViewJson(LoadAdminView(getA, IsServerRefusal, "A")));
}

TEST(ConsolePaneLifetime, APaneDestroyedWhileASendWaitsAsksNothingMore) {
  // A send that waits for room in the connection runs the events; the pane may go in them.
  auto* pane = new ConsolePane;
  pane->SetIntervalSeconds(0);
  std::deque<std::pair<std::string, TAsyncDone<IMsgUnitListPtr>>> waiting;
  bool armed = false;
  int sentAfter = 0;
  std::string clients;
  for (int i = 0; i < 200; ++i) clients += (i ? "," : "") + std::to_string(i);
  pane->Source = [&] {
    return ConsoleSource{{}, "h", &waiting, AdminGetAsyncOver([&](const IGetKeyPtr& key, const IGetQosPtr&, TAsyncDone<IMsgUnitListPtr> done) {
                           if (pane == nullptr) ++sentAfter;
                           if (armed && pane != nullptr) {
                             // The wait ran the events: the pane went, and the send completes at once.
                             delete pane;
                             pane = nullptr;
                             auto list = std::make_shared<TMsgUnitList>();
                             list->Add(std::make_shared<TMsgUnit>("<key/>", "1", "<qos/>"));
                             done(TAsyncResult<IMsgUnitListPtr>::Success(list));
                             return;
                           }
                           waiting.emplace_back(key->GetOid(), std::move(done));
                         })};
  };
  const auto answer = [&] {
    auto [oid, done] = std::move(waiting.front());
    waiting.pop_front();
    auto list = std::make_shared<TMsgUnitList>();
    list->Add(std::make_shared<TMsgUnit>("<key/>", oid == "__cmd:?clientList" ? clients : std::string("1"), "<qos/>"));
    done(TAsyncResult<IMsgUnitListPtr>::Success(list));
  };
  pane->Load();
  // The node values and lists: the first page's values then fill the window, more wait behind.
  for (std::size_t i = 0; i < kNodeQueries.size() + kLiveNodeQueries.size(); ++i) answer();
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(pane->Busy());
  armed = true;
  answer();  // room for the next: its send destroys the pane
  EXPECT_EQ(pane, nullptr);
  EXPECT_EQ(sentAfter, 0);
  while (!waiting.empty()) answer();  // answers to a pane that is gone are dropped
  EXPECT_EQ(sentAfter, 0);
}

}  // namespace
}  // namespace ondrelxb
