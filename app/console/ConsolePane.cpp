#include "console/ConsolePane.h"

// The pane: its controls and how they are wired, the refresh interval, errors, selection and copying.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "console/ConsoleTableModel.h"

namespace ondrelxb {

namespace {

// Answers are shown together at most this often.
constexpr int kFlushMs = 40;

const char* const kIntervals[] = {"Off", "1 s", "2 s", "5 s", "10 s"};
// Runs parallel to kIntervals, entry by entry; 0 means no timer. The code that uses it counts on
// five entries.
const int kIntervalSeconds[] = {0, 1, 2, 5, 10};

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

// Also the base name of the CSV files. The names stand in the order of the Table values, as do the
// headers and captions in CreateControls.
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

  tabs_->addTab(CreateCharts(tabs_), tr("Charts"));

  QWidget* detail = CreateTopicXml(split);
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
  // From anywhere in the window: the tree's lists come with the console's refresh.
  refresh->setShortcutContext(Qt::WindowShortcut);
  connect(refresh, &QAction::triggered, this, [this] { RefreshNow(); });
  addAction(refresh);
  auto* find = new QAction(tr("Find"), this);
  find->setObjectName("ConsoleFind");
  find->setShortcut(QKeySequence::Find);
  // From anywhere in the window, as in a browser's find.
  find->setShortcutContext(Qt::WindowShortcut);
  connect(find, &QAction::triggered, this, [this] {
    if (auto* dock = qobject_cast<QDockWidget*>(parentWidget())) {
      dock->show();
      dock->raise();
    }
    filter_->setFocus(Qt::ShortcutFocusReason);
    filter_->selectAll();
  });
  addAction(find);
  CreateExportActions();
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

// Goes through the combo box, whose change starts or stops the timer. A number of seconds it does
// not offer, such as 3, changes nothing.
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

// For work that waits with the events running: while busy_ is set, Load and RefreshNow return at
// once and a second call gets false. An exception ends up in the status line, and busy_ is cleared
// on that path too.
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

// The model row behind the table's current row, or -1 when there is none. The check against
// rowState_ lets callers index the states and snapshot_ with the result; a table without row
// states gives -1.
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

// Compares the key with the server's text in the first column, which is client/id for a session. A
// row hidden by the filter is not found. Selecting a session or topic this way sets off the same
// queries as a click.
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

QString ConsolePane::SelectedKey(Table table) const {
  const QModelIndex current = views_[table]->selectionModel()->currentIndex();
  if (!current.isValid() || !views_[table]->selectionModel()->isRowSelected(current.row(), current.parent()))
    return {};
  return proxies_[table]->index(current.row(), 0).data(ConsoleTableModel::kRawRole).toString();
}

ConsolePane::Table ConsolePane::ShownTable() const {
  for (int t = 0; t < kTableCount; ++t)
    if (tabs_->currentWidget() == views_[t]) return static_cast<Table>(t);
  return kTableCount;
}

void ConsolePane::KeepHistory(const void* server) {
  if (server == historyOf_) return;
  if (historyOf_ != nullptr) {
    History& kept = histories_[historyOf_];
    kept.rates = rates_;
    for (int s = 0; s < kSeriesCount; ++s) kept.points[s] = series_[s]->points();
  }
  historyOf_ = server;
  const auto found = server != nullptr ? histories_.find(server) : histories_.end();
  if (found == histories_.end()) {
    rates_.Clear();
    for (QLineSeries* s : series_) s->clear();
    return;
  }
  rates_ = found->second.rates;
  for (int s = 0; s < kSeriesCount; ++s) series_[s]->replace(found->second.points[s]);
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

}  // namespace ondrelxb
