#include "console/ConsolePane.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QChart>
#include <QChartView>
#include <pugixml.hpp>
#include <algorithm>
#include <sstream>

#include "FixedPitchFont.h"
#include "console/ConsoleExport.h"
#include "console/ConsoleTableModel.h"

namespace ondrelxb {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

ConsoleCell Cell(const ConsoleValue& v, ConsoleUnit unit) {
  return v.failed ? FailedCell(Q(v.raw)) : MakeCell(Q(v.raw), unit, v.na);
}

// Queries in flight at once: below the connection's own window, so a send never waits.
constexpr std::size_t kWindow = 48;
// Rows of a table not on screen whose values are asked, and rows beyond the screen's.
constexpr int kFirstPage = 40;
constexpr int kScrollAhead = 8;
// Answers are shown together at most this often.
constexpr int kFlushMs = 40;

const char* const kIntervals[] = {"Off", "1 s", "2 s", "5 s", "10 s"};
const int kIntervalSeconds[] = {0, 1, 2, 5, 10};

// Indented for reading; a text that is not XML stays as it came.
QString PrettyXml(const std::string& xml) {
  pugi::xml_document doc;
  if (xml.empty() || !doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_comments)) {
    return Q(xml);
  }
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration | pugi::format_attribute_single_quote);
  return Q(out.str()).trimmed();
}

std::size_t NodeIndex(std::string_view query) {
  for (std::size_t i = 0; i < kLiveNodeQueries.size(); ++i) {
    if (kLiveNodeQueries[i] == query) return i;
  }
  return 0;
}

}  // namespace

ConsolePane::ConsolePane(QWidget* parent) : QWidget(parent) {
  setObjectName("ConsolePane");
  NowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
  AskSavePath = [this](const QString& title, const QString& name, const QString& filter) {
    return QFileDialog::getSaveFileName(this, title, name, filter);
  };
  AskDirectory = [this](const QString& title) { return QFileDialog::getExistingDirectory(this, title); };
  CreateControls();
}

ConsolePane::~ConsolePane() {
  // A send may be waiting with the events running when the pane goes: nothing more of it runs.
  if (fetch_) fetch_->Stop();
}

QString ConsolePane::TableName(Table table) {
  static const char* const names[] = {"node", "clients", "sessions", "topics", "subscriptions"};
  return QString::fromLatin1(names[table]);
}

void ConsolePane::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  filter_ = new QLineEdit(this);
  filter_->setObjectName("ConsoleFilter");
  filter_->setPlaceholderText(tr("Filter (Ctrl+F)"));
  filter_->setAccessibleName(tr("Filter the tables"));
  filter_->setClearButtonEnabled(true);
  interval_ = new QComboBox(this);
  interval_->setObjectName("ConsoleInterval");
  interval_->setAccessibleName(tr("Refresh interval"));
  for (const char* text : kIntervals) interval_->addItem(tr(text));
  status_ = new QLabel(this);
  status_->setObjectName("ConsoleStatus");
  status_->setWordWrap(true);
  bar->addWidget(filter_, 1);
  bar->addWidget(new QLabel(tr("Refresh:"), this));
  bar->addWidget(interval_);
  bar->addWidget(status_, 1);
  layout->addLayout(bar);

  auto* split = new QSplitter(Qt::Vertical, this);
  tabs_ = new QTabWidget(split);
  tabs_->setObjectName("ConsoleTabs");
  const QStringList headers[kTableCount] = {
      {tr("Property"), tr("Value")},
      {tr("Client"), tr("Sessions")},
      {tr("Session"), tr("State"), tr("Login Date"), tr("Uptime"), tr("Callback Queue"), tr("Queue Max"),
       tr("Ping (ms)"), tr("Publish"), tr("Get"), tr("Subscribe"), tr("UnSubscribe"), tr("Erase"), tr("Update"),
       tr("Updates/s"), tr("Publishes/s"), tr("Gets/s")},
      {tr("Topic"), tr("Subscribers"), tr("History Entries")},
      {tr("Subscription")},
  };
  const QString captions[kTableCount] = {tr("Node"), tr("Clients"), tr("Sessions"), tr("Topics"), tr("Subscriptions")};
  for (int t = 0; t < kTableCount; ++t) {
    models_[t] = new ConsoleTableModel(headers[t], this);
    proxies_[t] = new ConsoleSortFilter(this);
    proxies_[t]->setSourceModel(models_[t]);
    auto* view = new QTableView(tabs_);
    view->setObjectName("Console" + QString(captions[t]).remove(' '));
    view->setAccessibleName(captions[t]);
    view->setModel(proxies_[t]);
    view->setSortingEnabled(true);
    view->sortByColumn(-1, Qt::AscendingOrder);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setTextElideMode(Qt::ElideMiddle);
    view->horizontalHeader()->setStretchLastSection(true);
    view->verticalHeader()->hide();
    // Rows of one height: a table of many rows is laid out without measuring each.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    auto* copy = new QAction(tr("Copy"), view);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this, view] { CopySelection(view); });
    view->addAction(copy);
    views_[t] = view;
    tabs_->addTab(view, captions[t]);
  }

  // Charts: memory, clients, topics, and the selected session's rates.
  auto* charts = new QWidget(tabs_);
  charts->setObjectName("ConsoleCharts");
  auto* grid = new QHBoxLayout(charts);
  const QString chartTitles[4] = {tr("Free Memory (MiB)"), tr("Clients"), tr("Topics"), tr("Selected Session (/s)")};
  const QString seriesNames[kSeriesCount] = {tr("Free memory"), tr("Clients"), tr("Topics"),
                                             tr("Updates/s"), tr("Publishes/s"), tr("Gets/s")};
  for (int c = 0; c < 4; ++c) {
    auto* chart = new QChart;
    chart->setTitle(chartTitles[c]);
    chart->legend()->setVisible(c == 3);
    auto* time = new QDateTimeAxis;
    time->setFormat("HH:mm");
    time->setTickCount(3);
    auto* values = new QValueAxis;
    values->setLabelFormat(c == 3 ? "%g" : "%.0f");
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(values, Qt::AlignLeft);
    const int first = c < 3 ? c : kUpdateRate;
    const int last = c < 3 ? c : kGetRate;
    for (int s = first; s <= last; ++s) {
      series_[s] = new QLineSeries;
      series_[s]->setName(seriesNames[s]);
      chart->addSeries(series_[s]);
      series_[s]->attachAxis(time);
      series_[s]->attachAxis(values);
    }
    chartViews_[c] = new QChartView(chart, charts);
    chartViews_[c]->setObjectName(QStringLiteral("ConsoleChart%1").arg(c));
    chartViews_[c]->setRenderHint(QPainter::Antialiasing);
    chartViews_[c]->setMinimumSize(320, 240);
    grid->addWidget(chartViews_[c]);
  }
  tabs_->addTab(charts, tr("Charts"));

  auto* detail = new QWidget(split);
  auto* detailLayout = new QVBoxLayout(detail);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  xmlFind_ = new QLineEdit(detail);
  xmlFind_->setObjectName("ConsoleXmlFind");
  xmlFind_->setPlaceholderText(tr("Find in the topic's XML (Enter: next)"));
  xmlFind_->setAccessibleName(tr("Find in the topic's XML"));
  xml_ = new QPlainTextEdit(detail);
  xml_->setObjectName("ConsoleTopicXml");
  xml_->setAccessibleName(tr("Topic XML"));
  xml_->setReadOnly(true);
  xml_->setLineWrapMode(QPlainTextEdit::NoWrap);
  xml_->setFont(FixedPitchFont());
  detailLayout->addWidget(xmlFind_);
  detailLayout->addWidget(xml_, 1);
  split->addWidget(tabs_);
  split->addWidget(detail);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);

  flush_ = new QTimer(this);
  flush_->setSingleShot(true);
  flush_->setInterval(kFlushMs);
  connect(flush_, &QTimer::timeout, this, [this] { Flush(); });
  // Rows that come on screen are asked for.
  for (const Table t : {kClients, kSessions, kTopics}) {
    connect(views_[t]->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ScheduleFlush(); });
    connect(proxies_[t], &QAbstractItemModel::layoutChanged, this, [this] { ScheduleFlush(); });
    connect(proxies_[t], &QAbstractItemModel::modelReset, this, [this] { ScheduleFlush(); });
    // A filter brings other rows on screen without a new layout.
    connect(proxies_[t], &QAbstractItemModel::rowsInserted, this, [this] { ScheduleFlush(); });
    connect(proxies_[t], &QAbstractItemModel::rowsRemoved, this, [this] { ScheduleFlush(); });
  }
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { ScheduleFlush(); });

  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { RefreshNow(); });
  connect(interval_, &QComboBox::currentIndexChanged, this, [this](int index) {
    const int seconds = index >= 0 && index < 5 ? kIntervalSeconds[index] : 0;
    if (seconds == 0) {
      timer_->stop();
    } else {
      timer_->start(seconds * 1000);
    }
  });
  interval_->setCurrentIndex(2);  // 2 s

  auto* refresh = new QAction(tr("Refresh"), this);
  refresh->setObjectName("ConsoleRefresh");
  refresh->setShortcut(QKeySequence::Refresh);
  refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(refresh, &QAction::triggered, this, [this] { RefreshNow(); });
  addAction(refresh);
  auto* find = new QAction(tr("Find"), this);
  find->setObjectName("ConsoleFind");
  find->setShortcut(QKeySequence::Find);
  find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(find, &QAction::triggered, this, [this] {
    filter_->setFocus();
    filter_->selectAll();
  });
  addAction(find);
  auto* exportJson = new QAction(tr("Export JSON..."), this);
  exportJson->setObjectName("ConsoleExportJson");
  connect(exportJson, &QAction::triggered, this, [this] {
    const QString path = AskSavePath(tr("Export the view as JSON"), "view.json", tr("JSON (*.json)"));
    if (!path.isEmpty()) ExportJson(path);
  });
  addAction(exportJson);
  auto* exportCsv = new QAction(tr("Export CSV..."), this);
  exportCsv->setObjectName("ConsoleExportCsv");
  connect(exportCsv, &QAction::triggered, this, [this] {
    const QString dir = AskDirectory(tr("Export the tables as CSV into"));
    if (!dir.isEmpty()) ExportCsv(dir);
  });
  addAction(exportCsv);
  auto* saveChart = new QAction(tr("Save Chart as PNG..."), this);
  saveChart->setObjectName("ConsoleSaveChart");
  connect(saveChart, &QAction::triggered, this, [this] {
    const QString path = AskSavePath(tr("Save the free memory chart"), "chart.png", tr("PNG (*.png)"));
    if (!path.isEmpty()) SaveChartPng(kFreeMem, path);
  });
  addAction(saveChart);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    for (ConsoleSortFilter* proxy : proxies_) proxy->SetFilterText(text);
  });
  connect(xmlFind_, &QLineEdit::returnPressed, this, [this] { FindInXml(); });
  connect(views_[kSessions]->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { RefreshNow(); });
  connect(views_[kTopics]->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
    if (ConsoleTopic* topic = SelectedTopic()) {
      ShowTopicXml(*topic);  // what is known until the answer comes
      AskSelectedTopic(true);
    }
  });
}

void ConsolePane::SetIntervalSeconds(int seconds) {
  for (int i = 0; i < 5; ++i) {
    if (kIntervalSeconds[i] == seconds) interval_->setCurrentIndex(i);
  }
}

int ConsolePane::IntervalSeconds() const {
  return timer_->isActive() ? timer_->interval() / 1000 : 0;
}

QString ConsolePane::LastError() const { return lastError_; }

void ConsolePane::ShowError(const QString& text) {
  lastError_ = text;
  status_->setText(text);
  status_->setToolTip(text);
}

bool ConsolePane::RunGuarded(const std::function<void()>& work) {
  if (busy_) return false;
  busy_ = true;
  try {
    work();
    busy_ = false;
    return true;
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
  } catch (...) {
    ShowError(tr("The console's request failed"));
  }
  busy_ = false;
  return false;
}

bool ConsolePane::Busy() const { return loading_ || (fetch_ && !fetch_->Stopped() && !fetch_->Idle()); }

void ConsolePane::LoadFailed(const QString& reason) {
  loading_ = false;
  if (fetch_) fetch_->Stop();
  ShowError(reason);
}

void ConsolePane::Failed(std::exception_ptr error) {
  // The fetcher has stopped; the next refresh loads anew.
  loading_ = false;
  refreshLeft_ = 0;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
  } catch (...) {
    ShowError(tr("The console's request failed"));
  }
}

void ConsolePane::Load() {
  if (busy_) return;
  const ConsoleSource source = Source ? Source() : ConsoleSource{};
  if (fetch_) fetch_->Stop();
  fetch_.reset();
  loading_ = false;
  refreshLeft_ = 0;
  AdminGetAsync get = source.getAsync ? source.getAsync
                      : source.get    ? ConsoleFetcher::Immediate(source.get)
                                      : AdminGetAsync();
  if (!get) {
    Loaded(ConsoleSnapshot{}, source);
    return;
  }
  // Until the node values and the lists are in, the old view stays.
  fetch_ = ConsoleFetcher::Create(get, kWindow);
  const std::weak_ptr<ConsoleFetcher> fetch = fetch_;
  fetch_->OnFailure = [this](std::exception_ptr error) { Failed(std::move(error)); };
  fetch_->OnIdle = [this] { Flush(); };
  loading_ = true;
  loadingIdentity_ = source.identity;
  auto next = std::make_shared<ConsoleSnapshot>();
  next->view.host = source.host;
  auto left = std::make_shared<std::size_t>(kNodeQueries.size() + kLiveNodeQueries.size());
  auto failure = std::make_shared<QString>();
  next->view.node.resize(kNodeQueries.size());
  const auto finish = [this, next, left, failure, source, get] {
    if (--*left > 0) return;
    if (!failure->isEmpty()) {
      LoadFailed(*failure);
      return;
    }
    get_ = get;
    Loaded(std::move(*next), source);
  };
  for (std::size_t i = 0; i < kNodeQueries.size(); ++i) {
    fetch_->Ask(std::string(kNodeQueries[i].query), [next, i, failure, finish](const ConsoleValue& v) {
      const TAdminQuery& q = kNodeQueries[i];
      if (q.list != lkNone && (v.na || v.failed) && failure->isEmpty()) *failure = QString::fromStdString(v.raw);
      if (q.list == lkClients) {
        for (std::string& name : SplitAdminList(v.raw)) next->clients.push_back({std::move(name), {}});
      } else if (q.list == lkTopics) {
        for (std::string& oid : SplitAdminList(v.raw)) next->topics.push_back({std::move(oid), {}, {}, {}});
      } else if (q.list == lkSubscriptions) {
        next->view.subscriptions = SplitAdminList(v.raw);
      }
      next->view.node[i] = {std::string(q.caption), std::string(q.query),
                            q.list != lkNone || v.na || v.failed ? std::string() : v.raw};
      if (q.list != lkNone) next->view.node[i].value = v.raw;
      next->nodeAnswers[i] = v;
      finish();
    });
  }
  for (std::size_t i = 0; i < kLiveNodeQueries.size(); ++i) {
    fetch_->Ask(std::string(kLiveNodeQueries[i]), [next, i, finish](const ConsoleValue& v) {
      next->node[i] = v;
      finish();
    });
  }
}

void ConsolePane::Loaded(ConsoleSnapshot loaded, const ConsoleSource& source) {
  loading_ = false;
  identity_ = source.identity;
  if (!fetch_) get_ = nullptr;
  snapshot_ = std::move(loaded);
  listCursor_ = 0;
  appended_ = 0;
  rates_.Clear();
  for (QLineSeries* s : series_) s->clear();
  xml_->clear();
  ShowError({});
  ShowTables();
  FillNode();
  if (!get_) return;
  const long long now = NowMs();
  const auto number = [this](std::string_view q) { return QString::fromStdString(snapshot_.node[NodeIndex(q)].raw).toDouble(); };
  Feed(kFreeMem, now, number("?freeMem") / (1024.0 * 1024.0));
  Feed(kClientsSeries, now, number("?numClients"));
  Feed(kTopicsSeries, now, number("?numTopics"));
  // Every client's sessions, in the background; rows on screen go first.
  snapshot_.sessions.reserve(snapshot_.clients.size());
  fetch_->Background = [this](std::string& query, ConsoleFetcher::Done& done) {
    if (listCursor_ >= snapshot_.clients.size()) return false;
    const std::size_t client = listCursor_++;
    query = SessionListQuery(snapshot_.clients[client].name);
    done = [this, client](const ConsoleValue& v) {
      if (v.na || v.failed) return;  // gone meanwhile
      for (std::string& id : SplitAdminList(v.raw)) {
        ConsoleSession session;
        session.client = snapshot_.clients[client].name;
        session.id = std::move(id);
        snapshot_.sessions.push_back(std::move(session));
        ++appended_;
      }
      ScheduleFlush();
    };
    return true;
  };
  AskVisible(false, now);
  fetch_->Resume();
}

void ConsolePane::ShowTables() {
  for (int t = kClients; t <= kSubscriptions; ++t) {
    rowState_[t].clear();
    dirty_[t].clear();
  }
  rowState_[kClients].assign(snapshot_.clients.size(), kNever);
  rowState_[kTopics].assign(snapshot_.topics.size(), kNever);
  models_[kClients]->SetSource(static_cast<int>(snapshot_.clients.size()), [this](int row, int column) {
    const ConsoleClient& c = snapshot_.clients[static_cast<std::size_t>(row)];
    return column == 0 ? MakeCell(Q(c.name), ConsoleUnit::kText) : Cell(c.numSessions, ConsoleUnit::kNumber);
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
    rowState_[kSessions].resize(snapshot_.sessions.size(), kNever);
    models_[kSessions]->AppendRows(appended_);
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

void ConsolePane::AskRow(Table table, int row, long long now) {
  auto& state = rowState_[table][static_cast<std::size_t>(row)];
  if (state == kAsked) return;
  state = kAsked;
  const auto r = static_cast<std::size_t>(row);
  if (table == kClients) {
    fetch_->Ask("client/" + snapshot_.clients[r].name + "/?numSessions", [this, r](const ConsoleValue& v) {
      snapshot_.clients[r].numSessions = v;
      rowState_[kClients][r] = kKnown;
      MarkDirty(kClients, static_cast<int>(r));
    });
  } else if (table == kTopics) {
    const std::string prefix = "topic/" + snapshot_.topics[r].oid + "/";
    auto left = std::make_shared<int>(2);
    const auto done = [this, r, left] {
      if (--*left > 0) return;
      rowState_[kTopics][r] = kKnown;
      MarkDirty(kTopics, static_cast<int>(r));
    };
    fetch_->Ask(prefix + "?numSubscribers", [this, r, done](const ConsoleValue& v) {
      snapshot_.topics[r].subscribers = v;
      done();
    });
    fetch_->Ask(prefix + "?numOfHistoryEntries", [this, r, done](const ConsoleValue& v) {
      snapshot_.topics[r].history = v;
      done();
    });
  } else if (table == kSessions) {
    const std::string prefix = "client/" + snapshot_.sessions[r].Name() + "/";
    auto left = std::make_shared<std::size_t>(kSessionPropertyCount);
    for (std::size_t i = 0; i < kSessionPropertyCount; ++i) {
      fetch_->Ask(prefix + std::string(kLiveSessionQueries[i]), [this, r, i, left, now](const ConsoleValue& v) {
        ConsoleSession& session = snapshot_.sessions[r];
        session.values[i] = v;
        if (--*left > 0) return;
        rowState_[kSessions][r] = kKnown;
        const std::string name = session.Name();
        for (const char* counter : {"?numUpdate", "?numPublish", "?numGet"}) {
          const ConsoleValue& c = session.values[SessionIndex(counter)];
          if (!c.na && !c.failed) rates_.Add(name + "/" + counter, QString::fromStdString(c.raw).toDouble(), now);
        }
        if (static_cast<int>(r) == SelectedRow(kSessions)) {
          const Series rateSeries[] = {kUpdateRate, kPublishRate, kGetRate};
          const char* counters[] = {"?numUpdate", "?numPublish", "?numGet"};
          for (int k = 0; k < 3; ++k) {
            if (const auto rate = rates_.Rate(name + "/" + counters[k])) Feed(rateSeries[k], now, *rate);
          }
        }
        MarkDirty(kSessions, static_cast<int>(r));
      });
    }
  }
}

void ConsolePane::AskVisible(bool again, long long now) {
  for (const Table table : {kClients, kSessions, kTopics}) {
    QTableView* view = views_[table];
    const ConsoleSortFilter* proxy = proxies_[table];
    const int count = proxy->rowCount();
    if (count == 0) continue;
    int first = 0;
    int last = std::min(count, kFirstPage) - 1;
    if (view->isVisible() && view->viewport()->height() > 0) {
      first = std::max(0, view->rowAt(0));
      const int bottom = view->rowAt(view->viewport()->height() - 1);
      last = bottom < 0 ? count - 1 : bottom;
    }
    // A few more, so that a short scroll finds them filled.
    last = std::min(count - 1, last + kScrollAhead);
    for (int p = first; p <= last; ++p) {
      const int row = proxy->mapToSource(proxy->index(p, 0)).row();
      if (row < 0 || row >= static_cast<int>(rowState_[table].size())) continue;
      if (again || rowState_[table][static_cast<std::size_t>(row)] == kNever) AskRow(table, row, now);
    }
  }
  const int selected = SelectedRow(kSessions);
  if (again && selected >= 0) AskRow(kSessions, selected, now);
}

void ConsolePane::AskSelectedTopic(bool withXml) {
  const int row = SelectedRow(kTopics);
  if (row < 0 || loading_ || !fetch_ || fetch_->Stopped()) return;
  if (withXml) {
    const auto r = static_cast<std::size_t>(row);
    fetch_->Ask(TopicQuery(snapshot_.topics[r].oid), [this, r](const ConsoleValue& v) {
      ConsoleTopic& topic = snapshot_.topics[r];
      topic.xml = v.na || v.failed ? std::string() : v.raw;
      if (SelectedRow(kTopics) == static_cast<int>(r)) ShowTopicXml(topic);
    });
  }
}

void ConsolePane::RefreshNow() {
  if (busy_) return;
  const ConsoleSource source = Source ? Source() : ConsoleSource{};
  const bool has = source.get || source.getAsync;
  // A load of this server on its way is not begun again.
  if (loading_ && source.identity == loadingIdentity_) return;
  if (source.identity != identity_ || has != static_cast<bool>(get_) || (has && (!fetch_ || fetch_->Stopped()))) {
    Load();
    return;
  }
  // A refresh still on its way is not asked again.
  if (!get_ || loading_ || refreshLeft_ > 0) return;
  const long long now = NowMs();
  refreshLeft_ = static_cast<int>(kLiveNodeQueries.size());
  for (std::size_t i = 0; i < kLiveNodeQueries.size(); ++i) {
    fetch_->Ask(std::string(kLiveNodeQueries[i]), [this, i, now](const ConsoleValue& v) {
      snapshot_.node[i] = v;
      if (--refreshLeft_ > 0) return;
      FillNode();
      const auto number = [this](std::string_view q) { return QString::fromStdString(snapshot_.node[NodeIndex(q)].raw).toDouble(); };
      Feed(kFreeMem, now, number("?freeMem") / (1024.0 * 1024.0));
      Feed(kClientsSeries, now, number("?numClients"));
      Feed(kTopicsSeries, now, number("?numTopics"));
      ShowError({});
    });
  }
  if (fetch_->Stopped()) return;
  AskVisible(true, now);
  const int topic = SelectedRow(kTopics);
  if (topic >= 0 && rowState_[kTopics][static_cast<std::size_t>(topic)] != kAsked) {
    AskRow(kTopics, topic, now);
  }
  AskSelectedTopic(true);
}

void ConsolePane::Feed(Series series, long long atMs, double value) {
  QLineSeries* s = series_[series];
  s->append(static_cast<qreal>(atMs), value);
  while (s->count() > 0 && s->at(0).x() < static_cast<qreal>(atMs - kChartWindowMs)) s->remove(0);
  // Axes follow the data of their chart.
  const auto axes = s->attachedAxes();
  double low = s->at(0).y(), high = low;
  for (QLineSeries* other : series_) {
    if (other->chart() != s->chart()) continue;
    for (const QPointF& p : other->points()) {
      low = std::min(low, p.y());
      high = std::max(high, p.y());
    }
  }
  for (QAbstractAxis* axis : axes) {
    if (auto* time = qobject_cast<QDateTimeAxis*>(axis)) {
      time->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(s->at(0).x())),
                     QDateTime::fromMSecsSinceEpoch(std::max<qint64>(atMs, static_cast<qint64>(s->at(0).x()) + 1000)));
    } else if (auto* values = qobject_cast<QValueAxis*>(axis)) {
      // Five ticks on whole numbers for a flat line of counts.
      const double pad = std::max(2.0, (high - low) * 0.1);
      values->setRange(std::max(0.0, low - pad), high + pad);
    }
  }
}

void ConsolePane::FillNode() {
  std::vector<std::vector<ConsoleCell>> rows;
  const ConsoleUnit units[] = {ConsoleUnit::kTimestamp, ConsoleUnit::kBytes, ConsoleUnit::kBytes, ConsoleUnit::kBytes,
                               ConsoleUnit::kBytes, ConsoleUnit::kNumber, ConsoleUnit::kNumber, ConsoleUnit::kNumber};
  for (std::size_t i = 0; i < kLiveNodeQueries.size(); ++i) {
    const QString query = QString::fromLatin1(kLiveNodeQueries[i].data(), static_cast<qsizetype>(kLiveNodeQueries[i].size()));
    rows.push_back({MakeCell(query, ConsoleUnit::kText), Cell(snapshot_.node[i], units[i])});
  }
  for (std::size_t j = 0; j < snapshot_.view.node.size(); ++j) {
    const TAdminRow& row = snapshot_.view.node[j];
    const bool live = std::find(kLiveNodeQueries.begin(), kLiveNodeQueries.end(), row.query) != kLiveNodeQueries.end();
    if (live) continue;
    const ConsoleUnit unit = row.query == "?uptime" ? ConsoleUnit::kSeconds
                             : row.query == "?startupDate" ? ConsoleUnit::kTimestamp
                                                           : ConsoleUnit::kText;
    const ConsoleValue* answer = j < snapshot_.nodeAnswers.size() ? &snapshot_.nodeAnswers[j] : nullptr;
    rows.push_back({MakeCell(Q(row.query), ConsoleUnit::kText),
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
  return Cell(column == 1 ? t.subscribers : t.history, ConsoleUnit::kNumber);
}

void ConsolePane::ShowTopicXml(const ConsoleTopic& topic) {
  const QString text = PrettyXml(topic.xml);
  if (xml_->toPlainText() != text) xml_->setPlainText(text);
}

void ConsolePane::FindInXml() {
  const QString text = xmlFind_->text();
  if (text.isEmpty()) return;
  if (!xml_->find(text)) {
    xml_->moveCursor(QTextCursor::Start);
    xml_->find(text);
  }
}

int ConsolePane::SelectedRow(Table table) const {
  const QModelIndex current = views_[table]->selectionModel()->currentIndex();
  if (!current.isValid()) return -1;
  const int row = proxies_[table]->mapToSource(current).row();
  return row >= 0 && row < static_cast<int>(rowState_[table].size()) ? row : -1;
}

ConsoleTopic* ConsolePane::SelectedTopic() {
  const int row = SelectedRow(kTopics);
  return row >= 0 ? &snapshot_.topics[static_cast<std::size_t>(row)] : nullptr;
}

bool ConsolePane::Select(Table table, const QString& key) {
  for (int r = 0; r < proxies_[table]->rowCount(); ++r) {
    const QModelIndex index = proxies_[table]->index(r, 0);
    if (index.data(ConsoleTableModel::kRawRole).toString() == key) {
      views_[table]->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                  QItemSelectionModel::Rows);
      return true;
    }
  }
  return false;
}

void ConsolePane::CopySelection(QTableView* view) {
  QStringList lines;
  for (const QModelIndex& row : view->selectionModel()->selectedRows()) {
    QStringList fields;
    for (int c = 0; c < view->model()->columnCount(); ++c) {
      fields << view->model()->index(row.row(), c).data(ConsoleTableModel::kRawRole).toString();
    }
    lines << fields.join('\t');
  }
  QApplication::clipboard()->setText(lines.join('\n'));
}

bool ConsolePane::ExportJson(const QString& path) {
  // The whole view as the console client writes it, asked anew with every query in flight.
  // The wait runs the events, and a load finishing in it replaces get_: keep this server's.
  TAdminView view = snapshot_.view;
  const AdminGetAsync get = get_;
  if (get && !RunGuarded([&] { view = LoadAdminView(get, view.host); })) return false;
  QString error;
  if (!WriteTextFile(path, QByteArray::fromStdString(FormatAdminViewJson(view)), error)) {
    ShowError(tr("Could not write %1: %2").arg(path, error));
    return false;
  }
  return true;
}

bool ConsolePane::ExportCsv(const QString& directory) {
  for (int t = 0; t < kTableCount; ++t) {
    const QString path = QDir(directory).filePath(TableName(Table(t)) + ".csv");
    QString error;
    if (!WriteTextFile(path, ModelCsv(*proxies_[t]).toUtf8(), error)) {
      ShowError(tr("Could not write %1: %2").arg(path, error));
      return false;
    }
  }
  return true;
}

bool ConsolePane::SaveChartPng(Series series, const QString& path) {
  QChartView* view = nullptr;
  for (QChartView* v : chartViews_) {
    if (v->chart() == series_[series]->chart()) view = v;
  }
  if (view == nullptr) return false;
  if (!view->grab().save(path, "PNG")) {
    ShowError(tr("Could not write %1").arg(path));
    return false;
  }
  return true;
}

}  // namespace ondrelxb
