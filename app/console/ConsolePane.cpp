#include "console/ConsolePane.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QChart>
#include <QChartView>
#include <pugixml.hpp>
#include <sstream>

#include "console/ConsoleExport.h"
#include "console/ConsoleTableModel.h"

namespace ondrelxb {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

ConsoleCell Cell(const ConsoleValue& v, ConsoleUnit unit) { return MakeCell(Q(v.raw), unit, v.na); }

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

ConsolePane::~ConsolePane() = default;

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
    values->setLabelFormat("%.0f");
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
  xml_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  detailLayout->addWidget(xmlFind_);
  detailLayout->addWidget(xml_, 1);
  split->addWidget(tabs_);
  split->addWidget(detail);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);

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
    if (ConsoleTopic* topic = SelectedTopic()) ShowTopicXml(*topic);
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

void ConsolePane::Load() {
  const ConsoleSource source = Source ? Source() : ConsoleSource{};
  RunGuarded([&] {
    // Until a load succeeds the old view stays and every refresh tries again.
    ConsoleSnapshot loaded = source.get ? LoadConsole(source.get, source.host) : ConsoleSnapshot{};
    identity_ = source.identity;
    get_ = source.get;
    snapshot_ = std::move(loaded);
    rates_.Clear();
    for (QLineSeries* s : series_) s->clear();
    FillNode();
    FillClients();
    FillSessions();
    FillTopics();
    FillSubscriptions();
    xml_->clear();
    ShowError({});
    const long long now = NowMs();
    if (get_) {
      const auto number = [this](std::string_view q) { return QString::fromStdString(snapshot_.node[NodeIndex(q)].raw).toDouble(); };
      Feed(kFreeMem, now, number("?freeMem") / (1024.0 * 1024.0));
      Feed(kClientsSeries, now, number("?numClients"));
      Feed(kTopicsSeries, now, number("?numTopics"));
    }
  });
}

void ConsolePane::RefreshNow() {
  if (busy_) return;
  const ConsoleSource source = Source ? Source() : ConsoleSource{};
  if (source.identity != identity_ || !source.get != !get_) {
    Load();
    return;
  }
  if (!get_) return;
  ConsoleSession* session = SelectedSession();
  const std::string sessionName = session ? session->Name() : std::string();
  ConsoleTopic* topic = SelectedTopic();
  RunGuarded([&] {
    const long long now = NowMs();
    snapshot_.node = LoadNodeValues(get_);
    FillNode();
    const auto number = [this](std::string_view q) { return QString::fromStdString(snapshot_.node[NodeIndex(q)].raw).toDouble(); };
    Feed(kFreeMem, now, number("?freeMem") / (1024.0 * 1024.0));
    Feed(kClientsSeries, now, number("?numClients"));
    Feed(kTopicsSeries, now, number("?numTopics"));
    if (session != nullptr) {
      RefreshSession(get_, *session);
      PatchView(snapshot_.view, *session);
      for (const char* counter : {"?numUpdate", "?numPublish", "?numGet"}) {
        const ConsoleValue& v = session->values[SessionIndex(counter)];
        if (!v.na) rates_.Add(sessionName + "/" + counter, QString::fromStdString(v.raw).toDouble(), now);
      }
      const Series rateSeries[] = {kUpdateRate, kPublishRate, kGetRate};
      const char* counters[] = {"?numUpdate", "?numPublish", "?numGet"};
      for (int i = 0; i < 3; ++i) {
        if (const auto rate = rates_.Rate(sessionName + "/" + counters[i])) Feed(rateSeries[i], now, *rate);
      }
      const auto row = static_cast<int>(session - snapshot_.sessions.data());
      models_[kSessions]->SetRow(row, SessionCells(*session));
    }
    if (topic != nullptr) {
      RefreshTopic(get_, *topic);
      const auto row = static_cast<int>(topic - snapshot_.topics.data());
      models_[kTopics]->SetRow(row, TopicCells(*topic));
      ShowTopicXml(*topic);
    }
    ShowError({});
  });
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
      const double pad = std::max(1.0, (high - low) * 0.1);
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
  for (const TAdminRow& row : snapshot_.view.node) {
    const bool live = std::find(kLiveNodeQueries.begin(), kLiveNodeQueries.end(), row.query) != kLiveNodeQueries.end();
    if (live) continue;
    const ConsoleUnit unit = row.query == "?uptime" ? ConsoleUnit::kSeconds
                             : row.query == "?startupDate" ? ConsoleUnit::kTimestamp
                                                           : ConsoleUnit::kText;
    rows.push_back({MakeCell(Q(row.query), ConsoleUnit::kText), MakeCell(Q(row.value), unit)});
  }
  // Keep the selection across a refresh: rows are replaced in place when their count holds.
  if (models_[kNode]->rowCount() == static_cast<int>(rows.size())) {
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) models_[kNode]->SetRow(r, rows[static_cast<std::size_t>(r)]);
  } else {
    models_[kNode]->SetRows(std::move(rows));
  }
}

void ConsolePane::FillClients() {
  std::vector<std::vector<ConsoleCell>> rows;
  for (const ConsoleClient& c : snapshot_.clients) {
    rows.push_back({MakeCell(Q(c.name), ConsoleUnit::kText), Cell(c.numSessions, ConsoleUnit::kNumber)});
  }
  models_[kClients]->SetRows(std::move(rows));
}

std::vector<ConsoleCell> ConsolePane::SessionCells(const ConsoleSession& s) const {
  const auto v = [&s](const char* q) -> const ConsoleValue& { return s.values[SessionIndex(q)]; };
  std::vector<ConsoleCell> cells{MakeCell(Q(s.Name()), ConsoleUnit::kText),
                                 Cell(v("?connectionState"), ConsoleUnit::kText),
                                 Cell(v("?loginDate"), ConsoleUnit::kTimestamp),
                                 Cell(v("?uptime"), ConsoleUnit::kSeconds),
                                 Cell(v("?cbQueueNumMsgs"), ConsoleUnit::kNumber),
                                 Cell(v("?cbQueueMaxMsgs"), ConsoleUnit::kNumber),
                                 Cell(v("?pingRoundTripDelay"), ConsoleUnit::kNumber)};
  for (const char* q : {"?numPublish", "?numGet", "?numSubscribe", "?numUnSubscribe", "?numErase", "?numUpdate"}) {
    cells.push_back(Cell(v(q), ConsoleUnit::kNumber));
  }
  for (const char* q : {"?numUpdate", "?numPublish", "?numGet"}) {
    const auto rate = rates_.Rate(s.Name() + "/" + q);
    cells.push_back(rate ? MakeCell(QString::number(*rate, 'f', 3), ConsoleUnit::kRate) : ConsoleCell{});
  }
  return cells;
}

void ConsolePane::FillSessions() {
  std::vector<std::vector<ConsoleCell>> rows;
  for (const ConsoleSession& s : snapshot_.sessions) rows.push_back(SessionCells(s));
  models_[kSessions]->SetRows(std::move(rows));
}

std::vector<ConsoleCell> ConsolePane::TopicCells(const ConsoleTopic& t) const {
  return {MakeCell(Q(t.oid), ConsoleUnit::kText), Cell(t.subscribers, ConsoleUnit::kNumber),
          Cell(t.history, ConsoleUnit::kNumber)};
}

void ConsolePane::FillTopics() {
  std::vector<std::vector<ConsoleCell>> rows;
  for (const ConsoleTopic& t : snapshot_.topics) rows.push_back(TopicCells(t));
  models_[kTopics]->SetRows(std::move(rows));
}

void ConsolePane::FillSubscriptions() {
  std::vector<std::vector<ConsoleCell>> rows;
  for (const std::string& id : snapshot_.view.subscriptions) rows.push_back({MakeCell(Q(id), ConsoleUnit::kText)});
  models_[kSubscriptions]->SetRows(std::move(rows));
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

ConsoleSession* ConsolePane::SelectedSession() {
  const QModelIndex current = views_[kSessions]->selectionModel()->currentIndex();
  if (!current.isValid()) return nullptr;
  const int row = proxies_[kSessions]->mapToSource(current).row();
  return row >= 0 && row < static_cast<int>(snapshot_.sessions.size()) ? &snapshot_.sessions[static_cast<std::size_t>(row)]
                                                                         : nullptr;
}

ConsoleTopic* ConsolePane::SelectedTopic() {
  const QModelIndex current = views_[kTopics]->selectionModel()->currentIndex();
  if (!current.isValid()) return nullptr;
  const int row = proxies_[kTopics]->mapToSource(current).row();
  return row >= 0 && row < static_cast<int>(snapshot_.topics.size()) ? &snapshot_.topics[static_cast<std::size_t>(row)]
                                                                       : nullptr;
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
  QString error;
  if (!WriteTextFile(path, QByteArray::fromStdString(FormatAdminViewJson(snapshot_.view)), error)) {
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
