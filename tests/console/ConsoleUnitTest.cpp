// The console's parts without a server: rates, human units, sorting and filtering, CSV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <semaphore>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QThreadPool>
#include <QStringList>
#include <QTableView>
#include <QTimer>

#include "admin/AdminView.h"
#include "console/ChartAxes.h"
#include "console/ConsoleData.h"
#include "console/ConsoleExport.h"
#include "console/ConsoleFormat.h"
#include "console/ConsoleTableModel.h"
#include "console/RateMeter.h"

namespace ondrelxb {
namespace {

TEST(RateMeter, RatesFromSuccessiveReadings) {
  RateMeter m;
  EXPECT_FALSE(m.Rate("a"));
  m.Add("a", 100, 10'000);
  EXPECT_FALSE(m.Rate("a"));  // one reading tells no rate
  // Ten more counts in 2000 ms make 10 / 2 s = 5.0, so readings are stamped in milliseconds and
  // rates are per second.
  m.Add("a", 110, 12'000);
  ASSERT_TRUE(m.Rate("a"));
  EXPECT_DOUBLE_EQ(*m.Rate("a"), 5.0);
  m.Add("a", 999, 12'000);  // the same moment again: no division by zero, the rate stays
  EXPECT_DOUBLE_EQ(*m.Rate("a"), 5.0);
  // The reading of 999 must not have become the base. Against 110 at 12'000 this one gives (110 -
  // 110) / 2 s = 0.0, while against 999 it would count as a drop and leave no rate.
  m.Add("a", 110, 14'000);
  EXPECT_DOUBLE_EQ(*m.Rate("a"), 0.0);
  m.Add("a", 3, 15'000);  // went down: a new session under the name, no negative rate
  EXPECT_FALSE(m.Rate("a"));
  // The drop to 3 is the new base: (7 - 3) / 0.5 s = 8.0.
  m.Add("a", 7, 15'500);
  EXPECT_DOUBLE_EQ(*m.Rate("a"), 8.0);

  m.Add("b", 1, 15'000);
  EXPECT_FALSE(m.Rate("b"));  // counters apart
  m.Forget("a");
  EXPECT_FALSE(m.Rate("a"));
}

TEST(ConsoleFormat, HumanUnits) {
  const struct {
    long long seconds;
    const char* text;
  } uptimes[] = {{0, "0 s"}, {59, "59 s"}, {60, "1 min"}, {3599, "59 min"}, {3600, "1 h 0 min"},
                 {86400, "1 d 0 h 0 min"}, {3 * 86400 + 4 * 3600 + 12 * 60 + 59, "3 d 4 h 12 min"}};
  for (const auto& u : uptimes) EXPECT_EQ(HumanUptime(u.seconds), u.text) << u.seconds;
  const struct {
    long long bytes;
    const char* text;
  } sizes[] = {{0, "0 B"}, {1023, "1023 B"}, {1536, "1.5 KiB"}, {5LL << 20, "5.0 MiB"},
               {(3LL << 30) / 2, "1.50 GiB"}, {16LL << 30, "16.00 GiB"}};
  for (const auto& s : sizes) EXPECT_EQ(HumanBytes(s.bytes), s.text) << s.bytes;

  // The server's text stays in the cell whatever is shown.
  const ConsoleCell uptime = MakeCell("274320", ConsoleUnit::kSeconds);
  EXPECT_EQ(uptime.display, "3 d 4 h 12 min");
  EXPECT_EQ(uptime.raw, "274320");
  const ConsoleCell memory = MakeCell("5242880", ConsoleUnit::kBytes);
  EXPECT_EQ(memory.display, "5.0 MiB");
  EXPECT_EQ(memory.sortKey.toLongLong(), 5242880);
  const ConsoleCell stamp = MakeCell("2026-12-16 06:43:17.545", ConsoleUnit::kTimestamp);
  EXPECT_EQ(stamp.raw, "2026-12-16 06:43:17.545");
  EXPECT_TRUE(stamp.display.endsWith("06:43:17")) << stamp.display.toStdString();
  EXPECT_FALSE(stamp.display.contains("2026-12-16")) << stamp.display.toStdString();
  // Not what the unit expects: shown as it came, never a failure.
  EXPECT_EQ(MakeCell("soon", ConsoleUnit::kTimestamp).display, "soon");
  EXPECT_EQ(MakeCell("lots", ConsoleUnit::kBytes).display, "lots");
  const ConsoleCell na = MakeCell("", ConsoleUnit::kNumber, true);
  EXPECT_EQ(na.display, "n/a");
  EXPECT_FALSE(na.sortKey.isValid());
}

TEST(ConsoleFormat, EveryDateTheServerSendsIsShownTheSameWay) {
  // The simulator writes three digits; a real server drops trailing zeros or writes none.
  const QString shown = MakeCell("2026-12-16 18:26:01.650", ConsoleUnit::kTimestamp).display;
  EXPECT_TRUE(shown.endsWith("18:26:01")) << shown.toStdString();
  for (const char* raw : {"2026-12-16 18:26:01.65", "2026-12-16 18:26:01.6", "2026-12-16 18:26:01",
                          "2026-12-16 18:26:01.650000000", "2026-12-16T18:26:01.65"}) {
    const ConsoleCell cell = MakeCell(raw, ConsoleUnit::kTimestamp);
    EXPECT_EQ(cell.display, shown) << raw;
    EXPECT_EQ(cell.raw, raw);
    EXPECT_EQ(HumanTimestamp(raw), shown) << raw;
  }
  // Sorted by the instant, fractions of a second included.
  EXPECT_LT(MakeCell("2026-12-16 18:26:01.6", ConsoleUnit::kTimestamp).sortKey.toLongLong(),
            MakeCell("2026-12-16 18:26:01.65", ConsoleUnit::kTimestamp).sortKey.toLongLong());
  for (const char* raw : {"2026-13-16 18:26:01", "2026-12-16 18:26:01.", "yesterday", "2026-12-16"}) {
    EXPECT_EQ(MakeCell(raw, ConsoleUnit::kTimestamp).display, raw) << raw;
  }
}

TEST(ConsoleFormat, EveryNodeValueHasACaption) {
  for (const std::string_view query : kLiveNodeQueries) {
    const ConsoleCell cell = CaptionCell(query);
    EXPECT_FALSE(cell.display.contains('?')) << query;
    EXPECT_EQ(cell.raw.toStdString(), query);  // what copies, exports and the filter take
  }
  for (const TAdminQuery& q : kNodeQueries) {
    EXPECT_EQ(CaptionCell(q.query).display.toStdString(), q.caption);
  }
  EXPECT_EQ(NodeCaption("?numSubscriptions"), "Subscriptions");
  EXPECT_EQ(NodeCaption("?serverTimestamp"), "Server Time");
  EXPECT_EQ(NodeCaption("?cbQueueMaxMsgs"), "Cb Queue Max Msgs");  // one the table does not know: still words
}

TEST(ChartAxes, TicksOnRoundValuesAndEveryCountOnATick) {
  struct Case {
    double low, high;
    bool whole;
    double first, last, step;
    int decimals;
  };
  const Case cases[] = {
      {5, 5, true, 4, 6, 1, 0},         // a flat line of counts sits on the middle tick
      {3, 8, true, 3, 8, 1, 0},         // every count from 3 to 8 has its tick
      {0, 0, true, 0, 2, 1, 0},         // never below zero
      {0, 93, true, 0, 100, 20, 0},
      {7, 100000, true, 0, 100000, 20000, 0},
      {0, 0, false, 0, 1, 0.2, 1},      // a rate of nothing
      {0, 0.37, false, 0, 0.4, 0.1, 1},
      {19434.2, 19463.9, false, 19430, 19470, 10, 0},
      {92.8125, 92.8125, false, 91.5, 94, 0.5, 1},
  };
  for (const Case& c : cases) {
    const ValueTicks t = NiceTicks(c.low, c.high, c.whole);
    const std::string at = std::to_string(c.low) + ".." + std::to_string(c.high);
    EXPECT_DOUBLE_EQ(t.low, c.first) << at;
    EXPECT_DOUBLE_EQ(t.high, c.last) << at;
    EXPECT_DOUBLE_EQ(t.step, c.step) << at;
    EXPECT_EQ(t.decimals, c.decimals) << at;
    const std::vector<double> ticks = TickValues(t);
    EXPECT_LE(ticks.size(), 11u) << at;
    EXPECT_LE(ticks.front(), c.low) << at;
    EXPECT_GE(ticks.back(), c.high) << at;
    for (const double v : ticks) {
      // The label is the tick's value exactly: no "92.8125" between round ones.
      const QString label = QString::number(v, 'f', t.decimals);
      EXPECT_DOUBLE_EQ(label.toDouble(), v) << at << " " << label.toStdString();
      if (c.whole) {
        EXPECT_EQ(v, std::round(v)) << at;
      }
    }
    if (c.whole && c.high - c.low <= 10) {
      for (double n = std::ceil(c.low); n <= c.high; ++n) {
        EXPECT_NE(std::find(ticks.begin(), ticks.end(), n), ticks.end()) << at << " has no tick at " << n;
      }
    }
  }
}

TEST(ChartAxes, TimeLabelsDifferAtEveryTick) {
  const QDateTime start = QDateTime::fromString("2026-12-16 18:27:00.400", "yyyy-MM-dd HH:mm:ss.zzz");
  for (const int ticks : {3, 5}) {
    for (const long long span : {0LL, 1500LL, 20'000LL, 90'000LL, 119'000LL, 300'000LL, 600'000LL}) {
      const long long shown = std::max(span, MinTimeSpanMs(ticks));
      const QString format = TimeAxisFormat(shown, ticks);
      QStringList labels;
      for (int i = 0; i < ticks; ++i) labels << start.addMSecs(shown * i / (ticks - 1)).toString(format);
      EXPECT_EQ(labels.removeDuplicates(), 0) << span << ": " << labels.join(' ').toStdString();
    }
  }
  EXPECT_EQ(TimeAxisFormat(30'000, 3), "HH:mm:ss");  // seconds while the span is short
  EXPECT_EQ(TimeAxisFormat(600'000, 3), "HH:mm");
}

// Four rows seen through the sorting and filtering proxy. The tests change only the proxy; the
// model keeps the order in which the rows were added.
class ConsoleTable : public ::testing::Test {
 protected:
  ConsoleTable() : model({"Name", "Uptime"}) {
    proxy.setSourceModel(&model);
    std::vector<std::vector<ConsoleCell>> rows;
    // The seconds are chosen so that text order and number order differ: as text "10" < "3600" <
    // "9". The empty one becomes an n/a cell.
    for (const auto& [name, seconds] : std::vector<std::pair<QString, QString>>{
             {"joe/-2", "9"}, {"Anna/1", "3600"}, {"jack/-3", "10"}, {"zed/4", ""}}) {
      rows.push_back({MakeCell(name, ConsoleUnit::kText), MakeCell(seconds, ConsoleUnit::kSeconds, seconds.isEmpty())});
    }
    model.SetRows(std::move(rows));
  }
  // Reads through the proxy, so the result holds just the rows that pass the filter, in the order
  // of the view.
  QStringList Column(int column) {
    QStringList out;
    for (int r = 0; r < proxy.rowCount(); ++r) out << proxy.index(r, column).data().toString();
    return out;
  }
  ConsoleTableModel model;
  ConsoleSortFilter proxy;
};

TEST_F(ConsoleTable, SortsByValueNotByShownText) {
  proxy.sort(1, Qt::AscendingOrder);
  EXPECT_EQ(Column(0), (QStringList{"zed/4", "joe/-2", "jack/-3", "Anna/1"}));  // n/a first, 9 < 10 < 3600
  proxy.sort(1, Qt::DescendingOrder);
  EXPECT_EQ(Column(0).first(), "Anna/1");
  proxy.sort(0, Qt::AscendingOrder);
  EXPECT_EQ(Column(0), (QStringList{"Anna/1", "jack/-3", "joe/-2", "zed/4"}));  // any case
}

TEST_F(ConsoleTable, FiltersOnShownAndRawTextInAnyColumn) {
  // No sort is set here, so the expected rows stand in the order in which the fixture adds them.
  const struct {
    const char* text;
    QStringList rows;
  } cases[] = {
      {"", {"joe/-2", "Anna/1", "jack/-3", "zed/4"}},
      {"J", {"joe/-2", "jack/-3"}},
      {"3600", {"Anna/1"}},   // the raw text behind "1 h 0 min"
      {"1 h", {"Anna/1"}},    // the shown text
      {"n/a", {"zed/4"}},
      {"/-", {"joe/-2", "jack/-3"}},  // no pattern syntax
      {".*", {}},
  };
  for (const auto& c : cases) {
    // Each text replaces the one before; the filters do not add up.
    proxy.SetFilterText(c.text);
    EXPECT_EQ(Column(0), c.rows) << c.text;
  }
}

TEST(ConsoleCsv, RecordsRoundTrip) {
  // The fields cover what forces quoting: commas, quotes and both kinds of line break. The last
  // record, a single empty field, must come back as a record and not vanish as a blank line.
  const std::vector<QStringList> records = {
      {"plain", "", "with,comma"},
      {"say \"hi\"", "two\nlines", "crlf\r\nend"},
      {"ünïcode", " spaced ", ""},
      {""},
  };
  QString text;
  for (const QStringList& r : records) text += CsvRecord(r);
  EXPECT_TRUE(text.startsWith("plain,,\"with,comma\"\r\n")) << text.toStdString();
  EXPECT_EQ(ReadCsv(text), records);
  EXPECT_EQ(ReadCsv("a,b"), (std::vector<QStringList>{{"a", "b"}}));  // no final line break
}

TEST_F(ConsoleTable, CsvCarriesTheServersTextInTheViewsOrder) {
  proxy.sort(1, Qt::DescendingOrder);
  const auto records = ReadCsv(ModelCsv(proxy));
  // The header and four rows. Sorting down puts Anna/1 first and the n/a row last, and the uptime
  // is written as 3600, not as "1 h 0 min".
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0], (QStringList{"Name", "Uptime"}));
  EXPECT_EQ(records[1], (QStringList{"Anna/1", "3600"}));
  EXPECT_EQ(records[4], (QStringList{"zed/4", "n/a"}));
}

// 100,000 rows: the filter and the sort read the rows in slices with the event loop
// turning between them, and land whole.
TEST(ConsoleBigTable, FiltersAndSortsInSlicesBetweenEvents) {
  constexpr int kRows = 100'000;
  ConsoleTableModel model({"Session", "Get"});
  model.SetSource(kRows, [](int row, int column) {
    return column == 0 ? MakeCell(QStringLiteral("client%1/1").arg(row, 5, 10, QChar('0')), ConsoleUnit::kText)
                       : MakeCell(QString::number(row % 1000), ConsoleUnit::kNumber);
  });
  ConsoleSortFilter proxy;
  proxy.setSourceModel(&model);
  QTableView view;
  view.setModel(&proxy);
  int turns = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
  ticker.start(0);
  const auto settle = [&proxy] {
    QElapsedTimer clock;
    clock.start();
    while (proxy.Pending() && clock.elapsed() < 60'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return !proxy.Pending();
  };

  proxy.SetFilterText("CLIENT0999");
  EXPECT_TRUE(proxy.Pending());
  EXPECT_EQ(proxy.rowCount(), kRows);  // the last answer's rows until the new one comes
  ASSERT_TRUE(settle());
  EXPECT_GT(proxy.SlicesRun(), 1);
  EXPECT_GE(turns, proxy.SlicesRun() - 1);
  ASSERT_EQ(proxy.rowCount(), 10);  // client09990 .. client09999
  EXPECT_EQ(proxy.index(9, 0).data().toString(), "client09999/1");
  EXPECT_EQ(view.verticalHeader()->count(), 10);

  proxy.SetFilterText("");
  ASSERT_TRUE(settle());
  EXPECT_EQ(proxy.rowCount(), kRows);
  const int slices = proxy.SlicesRun();
  turns = 0;
  proxy.sort(1, Qt::DescendingOrder);
  ASSERT_TRUE(settle());
  EXPECT_GT(proxy.SlicesRun(), slices + 1);
  EXPECT_GE(turns, proxy.SlicesRun() - slices - 1);
  EXPECT_EQ(proxy.index(0, 0).data().toString(), "client00999/1");  // 999, the first in source order
  EXPECT_EQ(proxy.index(99, 0).data().toString(), "client99999/1");
  EXPECT_EQ(proxy.index(100, 1).data().toString(), "998");
  EXPECT_EQ(proxy.index(kRows - 1, 0).data().toString(), "client99000/1");

  // A value changing moves its row once the sort has run again.
  model.SetSource(kRows, [](int row, int column) {
    return column == 0 ? MakeCell(QStringLiteral("client%1/1").arg(row, 5, 10, QChar('0')), ConsoleUnit::kText)
                       : MakeCell(QString::number(row == 5 ? 5000 : row % 1000), ConsoleUnit::kNumber);
  });
  ASSERT_TRUE(settle());
  EXPECT_EQ(proxy.index(0, 0).data().toString(), "client00005/1");
}

// A sort or filter changed while the rows are still read in slices: the rows read before the
// change are read again, not taken with the texts or keys of the one before.
TEST(ConsoleBigTable, AChangeWhileSlicingReadsTheEarlierRowsAgain) {
  constexpr int kRows = 100'000;
  ConsoleTableModel model({"Session", "Get"});
  model.SetSource(kRows, [](int row, int column) {
    return column == 0 ? MakeCell(QStringLiteral("client%1/1").arg(row, 5, 10, QChar('0')), ConsoleUnit::kText)
                       : MakeCell(QString::number(kRows - row), ConsoleUnit::kNumber);
  });
  const struct {
    const char* name;
    std::function<void(ConsoleSortFilter&)> first, then;
    QStringList top;
  } cases[] = {
      {"another sort column", [](ConsoleSortFilter& p) { p.sort(1, Qt::AscendingOrder); },
       [](ConsoleSortFilter& p) { p.sort(0, Qt::AscendingOrder); }, {"client00000/1", "client00001/1"}},
      {"a filter cleared and set again", [](ConsoleSortFilter& p) { p.SetFilterText("client"); },
       [](ConsoleSortFilter& p) {
         p.SetFilterText("");
         p.SetFilterText("client0000");
       },
       {"client00000/1", "client00001/1"}},
  };
  for (const auto& c : cases) {
    ConsoleSortFilter proxy;
    proxy.setSourceModel(&model);
    c.first(proxy);
    QElapsedTimer clock;
    clock.start();
    while (proxy.SlicesRun() == 0 && clock.elapsed() < 10'000) QCoreApplication::processEvents();
    ASSERT_TRUE(proxy.Pending()) << c.name;  // the rows are still being read
    c.then(proxy);
    while (proxy.Pending() && clock.elapsed() < 60'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_FALSE(proxy.Pending()) << c.name;
    ASSERT_GE(proxy.rowCount(), 2) << c.name;
    EXPECT_EQ((QStringList{proxy.index(0, 0).data().toString(), proxy.index(1, 0).data().toString()}), c.top)
        << c.name;
  }
}

// Rows appended to a large sorted table while its sort is on the pool wait for the next
// pass: the table tells it has settled only once they are placed.
TEST(ConsoleBigTable, SettlesOnlyOnceRowsAddedDuringASortArePlaced) {
  constexpr int kRows = ConsoleSortFilter::kSyncRows + 1000;
  ConsoleTableModel model({"Session", "Get"});
  model.SetSource(kRows, [](int row, int column) {
    return MakeCell(column == 0 ? QStringLiteral("s%1").arg(row) : QString::number(-row), ConsoleUnit::kNumber);
  });
  ConsoleSortFilter proxy;
  proxy.setSourceModel(&model);
  std::vector<bool> pendingWhenSettled;
  QObject::connect(&proxy, &ConsoleSortFilter::Settled, [&] { pendingWhenSettled.push_back(proxy.Pending()); });
  QThreadPool* pool = ConsoleSortFilter::Pool();
  std::binary_semaphore hold(0);
  pool->start([&hold] { hold.acquire(); });
  proxy.sort(1, Qt::AscendingOrder);
  QElapsedTimer clock;
  clock.start();
  while (proxy.SlicesRun() == 0 || (proxy.Pending() && clock.elapsed() < 200)) QCoreApplication::processEvents();
  model.AppendRows(10);  // the sort waits on the held pool
  hold.release();
  while (proxy.Pending() && clock.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(pool->waitForDone(10'000));
  ASSERT_FALSE(proxy.Pending());
  ASSERT_FALSE(pendingWhenSettled.empty());
  EXPECT_EQ(std::count(pendingWhenSettled.begin(), pendingWhenSettled.end(), true), 0);
  EXPECT_EQ(proxy.index(0, 0).data().toString(), QStringLiteral("s%1").arg(kRows + 9));
}

// A node value listing every client is megabytes: a small table holding one is searched,
// without case, off the window's thread, and still answers every filter.
TEST(ConsoleBigTable, AShortTableWithAHugeValueIsSearchedOffTheWindow) {
  QString list;
  for (int i = 0; i < 100'000; ++i) list += QStringLiteral("Client%1,").arg(i, 5, 10, QChar('0'));
  list += QStringLiteral("Ünïcode");
  ConsoleTableModel model({"Value", "Content"});
  std::vector<std::vector<ConsoleCell>> rows;
  rows.push_back({MakeCell("Client list", ConsoleUnit::kText), MakeCell(list, ConsoleUnit::kText)});
  rows.push_back({MakeCell("Uptime", ConsoleUnit::kText), MakeCell("20", ConsoleUnit::kSeconds)});
  rows.push_back({MakeCell("Zürich node", ConsoleUnit::kText), MakeCell("ÄÖ", ConsoleUnit::kText)});
  model.SetRows(std::move(rows));
  ConsoleSortFilter proxy;
  proxy.setSourceModel(&model);
  const auto settle = [&proxy] {
    QElapsedTimer clock;
    clock.start();
    while (proxy.Pending() && clock.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return !proxy.Pending();
  };
  const struct {
    const char* text;
    QStringList rows;
  } cases[] = {
      {"client09999,", {"Client list"}},  // deep in the value, another case
      {"CLIENT99999", {"Client list"}},
      {"upTIME", {"Uptime"}},
      {"client1000000", {}},
      {"zÜRICH", {"Zürich node"}},  // letters beyond ASCII, in any case
      {"äö", {"Zürich node"}},
      {"üNÏCODE", {"Client list"}},
      {"", {"Client list", "Uptime", "Zürich node"}},
      {"CLIENT00042,", {"Client list"}},  // the texts read again after a cleared filter
  };
  for (const auto& c : cases) {
    proxy.SetFilterText(c.text);
    if (*c.text != 0) {
      EXPECT_TRUE(proxy.Pending()) << c.text;
    }
    ASSERT_TRUE(settle()) << c.text;
    QStringList shown;
    for (int r = 0; r < proxy.rowCount(); ++r) shown << proxy.index(r, 0).data().toString();
    EXPECT_EQ(shown, c.rows) << c.text;
  }
}

// An answer still on the pool when a newer filter was settled at once must not replace it.
TEST(ConsoleBigTable, AnAnswerOvertakenByANewerFilterIsDropped) {
  ConsoleTableModel model({"Value", "Content"});
  std::vector<std::vector<ConsoleCell>> rows;
  rows.push_back({MakeCell("Client list", ConsoleUnit::kText), MakeCell(QString(100'000, 'x'), ConsoleUnit::kText)});
  rows.push_back({MakeCell("Uptime", ConsoleUnit::kText), MakeCell("20", ConsoleUnit::kSeconds)});
  model.SetRows(std::move(rows));
  ConsoleSortFilter proxy;
  proxy.setSourceModel(&model);

  // The pool's only thread is held, so the search waits until the filter was cleared.
  QThreadPool* pool = ConsoleSortFilter::Pool();
  ASSERT_EQ(pool->maxThreadCount(), 1);
  std::binary_semaphore hold(0);
  pool->start([&hold] { hold.acquire(); });
  proxy.SetFilterText("uptime");
  EXPECT_TRUE(proxy.Pending());
  proxy.SetFilterText("");
  EXPECT_EQ(proxy.rowCount(), 2);
  hold.release();
  EXPECT_TRUE(pool->waitForDone(10'000));
  QElapsedTimer clock;
  clock.start();
  while (proxy.Pending() && clock.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  QCoreApplication::processEvents();
  EXPECT_FALSE(proxy.Pending());
  EXPECT_EQ(proxy.rowCount(), 2);
}

}  // namespace
}  // namespace ondrelxb
