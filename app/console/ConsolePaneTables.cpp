#include "console/ConsolePane.h"

// What the tables show, and answered rows handed to them in batches.

#include <QHeaderView>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <algorithm>

#include "console/ConsoleTableModel.h"

namespace ondrelxb {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

constexpr int kNamePadding = 12;

ConsoleCell Cell(const ConsoleValue& v, ConsoleUnit unit) {
  return v.failed ? FailedCell(Q(v.raw)) : MakeCell(Q(v.raw), unit, v.na);
}

}  // namespace

void ConsolePane::ShowTables() {
  for (int t = kClients; t <= kSubscriptions; ++t) {
    rowState_[t].clear();
    dirty_[t].clear();
  }
  rowState_[kClients].assign(snapshot_.clients.size(), kNever);
  rowState_[kTopics].assign(snapshot_.topics.size(), kNever);
  models_[kClients]->SetSource(static_cast<int>(snapshot_.clients.size()), [this](int row, int column) {
    const ConsoleClient& c = snapshot_.clients[static_cast<std::size_t>(row)];
    return column == 0 ? MakeCell(Q(c.name), ConsoleUnit::kText) : Cell(c.values[ConsoleClient::kNumSessions], ConsoleUnit::kNumber);
  });
  models_[kSessions]->SetSource(static_cast<int>(snapshot_.sessions.size()), [this](int row, int column) {
    return SessionCell(snapshot_.sessions[static_cast<std::size_t>(row)], column);
  });
  rowState_[kSessions].assign(snapshot_.sessions.size(), kNever);
  models_[kTopics]->SetSource(static_cast<int>(snapshot_.topics.size()), [this](int row, int column) {
    return TopicCell(snapshot_.topics[static_cast<std::size_t>(row)], column);
  });
  models_[kSubscriptions]->SetSource(static_cast<int>(snapshot_.view.subscriptions.size()), [this](int row, int) {
    return MakeCell(Q(snapshot_.view.subscriptions[static_cast<std::size_t>(row)]), ConsoleUnit::kText);
  });
  for (const Table t : {kClients, kSessions, kTopics}) {
    longestChars_[t] = 0;
    FitNameColumn(t, 0);
  }
}

void ConsolePane::FitNameColumn(Table table, std::size_t from) {
  // Counted in characters, so that 100,000 names are not each laid out.
  const auto chars = [this, table](std::size_t row) {
    return table == kClients    ? snapshot_.clients[row].name.size()
           : table == kSessions ? snapshot_.sessions[row].client.size() + 1 + snapshot_.sessions[row].id.size()
                                : snapshot_.topics[row].oid.size();
  };
  const std::size_t rows = table == kClients    ? snapshot_.clients.size()
                           : table == kSessions ? snapshot_.sessions.size()
                                                : snapshot_.topics.size();
  const std::size_t before = longestChars_[table];
  for (std::size_t r = from; r < rows; ++r) {
    if (chars(r) > longestChars_[table]) {
      longestChars_[table] = chars(r);
      longestName_[table] = r;
    }
  }
  if (longestChars_[table] == before || longestChars_[table] == 0) return;
  QTableView* view = views_[table];
  const ConsoleCell cell = models_[table]->CellAt(static_cast<int>(longestName_[table]), 0);
  // The cell's own margins and a little room, as the view's "fit to contents" leaves.
  const int wanted = view->fontMetrics().horizontalAdvance(cell.display) + 2 * kNamePadding;
  // The other columns keep some room; the last one stretches anyway. A tab not shown yet
  // has no size of its own: the tabs' is the one it will have.
  const int most = std::max(view->horizontalHeader()->defaultSectionSize(), std::max(view->width(), tabs_->width()) * 2 / 3);
  const int width = std::min(wanted, most);
  if (view->columnWidth(0) < width) view->setColumnWidth(0, width);
}

void ConsolePane::MarkDirty(Table table, int row) {
  dirty_[table].push_back(row);
  ScheduleFlush();
}

void ConsolePane::ScheduleFlush() {
  if (!flush_->isActive()) flush_->start();
}

void ConsolePane::Flush() {
  flush_->stop();
  if (appended_ > 0) {
    const std::size_t first = snapshot_.sessions.size() - static_cast<std::size_t>(appended_);
    rowState_[kSessions].resize(snapshot_.sessions.size(), kNever);
    models_[kSessions]->AppendRows(appended_);
    FitNameColumn(kSessions, first);
    appended_ = 0;
  }
  for (int t = kClients; t <= kSubscriptions; ++t) {
    // One signal per run of rows: a sorted or filtered table asks rows spread over the
    // whole model, and a span over all of them would make the proxy look at every row.
    std::vector<int>& rows = dirty_[t];
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (std::size_t i = 0; i < rows.size();) {
      std::size_t j = i + 1;
      while (j < rows.size() && rows[j] == rows[j - 1] + 1) ++j;
      models_[t]->RowsChanged(rows[i], rows[j - 1]);
      i = j;
    }
    rows.clear();
  }
  if (!loading_ && fetch_ && !fetch_->Stopped()) AskVisible(false, NowMs());
}

void ConsolePane::FillNode() {
  std::vector<std::vector<ConsoleCell>> rows;
  static constexpr ConsoleUnit units[] = {ConsoleUnit::kTimestamp, ConsoleUnit::kBytes,  ConsoleUnit::kBytes,
                                          ConsoleUnit::kBytes,     ConsoleUnit::kBytes,  ConsoleUnit::kNumber,
                                          ConsoleUnit::kNumber,    ConsoleUnit::kNumber, ConsoleUnit::kSeconds};
  static_assert(std::size(units) == kLiveNodeQueries.size());
  for (std::size_t i = 0; i < kLiveNodeQueries.size(); ++i) {
    rows.push_back({CaptionCell(kLiveNodeQueries[i]), Cell(snapshot_.node[i], units[i])});
  }
  for (std::size_t j = 0; j < snapshot_.view.node.size(); ++j) {
    const TAdminRow& row = snapshot_.view.node[j];
    const bool live = std::find(kLiveNodeQueries.begin(), kLiveNodeQueries.end(), row.query) != kLiveNodeQueries.end();
    if (live) continue;
    const ConsoleUnit unit = row.query == "?uptime" ? ConsoleUnit::kSeconds
                             : row.query == "?startupDate" ? ConsoleUnit::kTimestamp
                                                           : ConsoleUnit::kText;
    const ConsoleValue* answer = j < snapshot_.nodeAnswers.size() ? &snapshot_.nodeAnswers[j] : nullptr;
    rows.push_back({CaptionCell(row.query),
                    answer && (answer->na || answer->failed) ? Cell(*answer, unit) : MakeCell(Q(row.value), unit)});
  }
  // Keep the selection across a refresh: rows are replaced in place when their count holds.
  if (models_[kNode]->rowCount() == static_cast<int>(rows.size())) {
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) models_[kNode]->SetRow(r, rows[static_cast<std::size_t>(r)]);
  } else {
    models_[kNode]->SetRows(std::move(rows));
  }
}

ConsoleCell ConsolePane::SessionCell(const ConsoleSession& s, int column) const {
  static constexpr const char* kColumns[] = {"?connectionState", "?loginDate",  "?uptime",         "?cbQueueNumMsgs",
                                             "?cbQueueMaxMsgs",   "?pingRoundTripDelay", "?numPublish", "?numGet",
                                             "?numSubscribe",     "?numUnSubscribe",     "?numErase",   "?numUpdate"};
  static constexpr const char* kRates[] = {"?numUpdate", "?numPublish", "?numGet"};
  if (column == 0) return MakeCell(Q(s.Name()), ConsoleUnit::kText);
  if (column >= 1 && column <= 12) {
    const ConsoleUnit unit = column == 1   ? ConsoleUnit::kText
                             : column == 2 ? ConsoleUnit::kTimestamp
                             : column == 3 ? ConsoleUnit::kSeconds
                                           : ConsoleUnit::kNumber;
    return Cell(s.values[SessionIndex(kColumns[column - 1])], unit);
  }
  if (column >= 13 && column <= 15) {
    const auto rate = rates_.Rate(s.Name() + "/" + kRates[column - 13]);
    return rate ? MakeCell(QString::number(*rate, 'f', 3), ConsoleUnit::kRate) : ConsoleCell{};
  }
  return {};
}

ConsoleCell ConsolePane::TopicCell(const ConsoleTopic& t, int column) const {
  if (column == 0) return MakeCell(Q(t.oid), ConsoleUnit::kText);
  return Cell(t.values[column == 1 ? ConsoleTopic::kSubscribers : ConsoleTopic::kHistory], ConsoleUnit::kNumber);
}

}  // namespace ondrelxb
