#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeView>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

#include "explorer/Diff.h"
#include "explorer/ExplorerPane.h"
#include "explorer/PublishFormWidget.h"
#include "explorer/Series.h"
#include "explorer/TopicTreeModel.h"

namespace ondrelxb::explorer {
namespace {

enum HistoryColumn { kTime, kSender, kSize, kPriority, kPersistent, kState, kProperties, kHistoryColumns };

QString TimeText(std::chrono::system_clock::time_point t) {
  return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count())
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString PropertiesShown(const xb::Message& m) {
  QStringList parts;
  for (const auto& [name, value] : m.properties) parts << QString::fromStdString(name + "=" + value);
  return parts.join(QStringLiteral(", "));
}

}  // namespace

void ExplorerPane::BuildViews() {
  history_ = new QTableWidget(0, kHistoryColumns, tabs_);
  history_->setObjectName("ExplorerHistory");
  history_->setHorizontalHeaderLabels(
      {tr("Time"), tr("Sender"), tr("Size"), tr("Priority"), tr("Persistent"), tr("State"), tr("Client properties")});
  history_->setSelectionBehavior(QAbstractItemView::SelectRows);
  history_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  history_->horizontalHeader()->setStretchLastSection(true);
  auto* historyPage = new QWidget(tabs_);
  auto* hl = new QVBoxLayout(historyPage);
  hl->addWidget(history_, 1);
  auto* again = new QPushButton(tr("Publish again..."), historyPage);
  again->setObjectName("ExplorerPublishAgain");
  hl->addWidget(again, 0, Qt::AlignLeft);
  tabs_->addTab(historyPage, tr("History"));

  auto* contentPage = new QWidget(tabs_);
  auto* cl = new QVBoxLayout(contentPage);
  auto* cbar = new QHBoxLayout;
  viewerBox_ = new QComboBox(contentPage);
  viewerBox_->setObjectName("ExplorerViewer");
  viewerBox_->addItems({tr("Automatic"), tr("Text"), tr("JSON"), tr("XML"), tr("Hex")});
  more_ = new QPushButton(tr("Show more"), contentPage);
  more_->setObjectName("ExplorerShowMore");
  cbar->addWidget(new QLabel(tr("View as"), contentPage));
  cbar->addWidget(viewerBox_);
  cbar->addStretch(1);
  cbar->addWidget(more_);
  content_ = new QPlainTextEdit(contentPage);
  content_->setObjectName("ExplorerContent");
  content_->setReadOnly(true);
  content_->setLineWrapMode(QPlainTextEdit::NoWrap);
  cl->addLayout(cbar);
  cl->addWidget(content_, 1);
  tabs_->addTab(contentPage, tr("Content"));

  auto* diffPage = new QWidget(tabs_);
  auto* dl = new QVBoxLayout(diffPage);
  auto* dbar = new QHBoxLayout;
  diffFrom_ = new QSpinBox(diffPage);
  diffFrom_->setObjectName("ExplorerDiffFrom");
  diffTo_ = new QSpinBox(diffPage);
  diffTo_->setObjectName("ExplorerDiffTo");
  diffFrom_->setRange(0, 0);
  diffTo_->setRange(0, 0);
  dbar->addWidget(new QLabel(tr("Message"), diffPage));
  dbar->addWidget(diffFrom_);
  dbar->addWidget(new QLabel(tr("against"), diffPage));
  dbar->addWidget(diffTo_);
  dbar->addStretch(1);
  diff_ = new QPlainTextEdit(diffPage);
  diff_->setObjectName("ExplorerDiff");
  diff_->setReadOnly(true);
  diff_->setLineWrapMode(QPlainTextEdit::NoWrap);
  dl->addLayout(dbar);
  dl->addWidget(diff_, 1);
  tabs_->addTab(diffPage, tr("Diff"));

  auto* plotPage = new QWidget(tabs_);
  auto* pl = new QVBoxLayout(plotPage);
  auto* pbar = new QHBoxLayout;
  plotFieldBox_ = new QComboBox(plotPage);
  plotFieldBox_->setObjectName("ExplorerPlotField");
  plotFieldBox_->setEditable(true);
  plotFieldBox_->setMinimumContentsLength(20);
  pbar->addWidget(new QLabel(tr("Value"), plotPage));
  pbar->addWidget(plotFieldBox_);
  pbar->addStretch(1);
  chart_ = new QChartView(new QChart, plotPage);
  chart_->setObjectName("ExplorerPlot");
  chart_->setRenderHint(QPainter::Antialiasing);
  chart_->chart()->legend()->hide();
  pl->addLayout(pbar);
  pl->addWidget(chart_, 1);
  tabs_->addTab(plotPage, tr("Plot"));

  publish_ = new PublishFormWidget(tabs_);
  tabs_->addTab(publish_, tr("Publish"));
  publish_->OnPublish = [this](const explorer::PublishForm& form) {
    publish_->SetResult(tr("publishing..."));
    QPointer<PublishFormWidget> target(publish_);
    session_->Publish(form, [target](std::string error) {
      // Told on the client's thread, maybe after the pane has gone: posted to the
      // application, which outlives it, and the widget looked for on the window's thread.
      QCoreApplication* const app = QCoreApplication::instance();
      if (app == nullptr) return;
      QMetaObject::invokeMethod(app, [target, error] {
        if (target) target->SetResult(error.empty() ? tr("published") : tr("failed: %1").arg(QString::fromStdString(error)));
      }, Qt::QueuedConnection);
    });
  };

  connect(history_, &QTableWidget::currentCellChanged, this, [this] {
    renderLimit_ = kRenderLimit;
    ShowContent();
  });
  connect(again, &QPushButton::clicked, this, [this] {
    const int row = history_->currentRow();
    PublishAgain(row >= 0 ? row : history_->rowCount() - 1);
  });
  connect(viewerBox_, &QComboBox::activated, this, [this](int i) {
    SetViewer(i == 0 ? std::nullopt : std::optional<Viewer>(static_cast<Viewer>(i - 1)));
  });
  connect(more_, &QPushButton::clicked, this, [this] { ShowMore(); });
  connect(diffFrom_, &QSpinBox::valueChanged, this, [this] { ShowDiff(); });
  connect(diffTo_, &QSpinBox::valueChanged, this, [this] { ShowDiff(); });
  connect(plotFieldBox_, &QComboBox::currentTextChanged, this, [this](const QString& f) { SetPlotField(f); });
}

const Entry* ExplorerPane::SelectedEntry() const {
  const TopicNode* t = SelectedTopic();
  if (t == nullptr || t->history.empty()) return nullptr;
  const int row = history_->currentRow();
  if (row < 0 || static_cast<std::size_t>(row) >= t->history.size()) return &t->history.back();
  return &t->history[static_cast<std::size_t>(row)];
}

void ExplorerPane::ShowTopic() {
  const TopicNode* t = SelectedTopic();
  shownSeq_ = t != nullptr && !t->history.empty() ? t->history.back().seq : 0;
  FillHistory();
  ShowContent();
  const int last = t != nullptr ? static_cast<int>(t->history.size()) - 1 : -1;
  {
    const QSignalBlocker a(diffFrom_), b(diffTo_);
    const bool followed = diffTo_->value() >= diffTo_->maximum();  // was on the newest: stay there
    diffFrom_->setRange(0, std::max(last, 0));
    diffTo_->setRange(0, std::max(last, 0));
    if (followed || diffTo_->value() > last) {
      diffTo_->setValue(std::max(last, 0));
      diffFrom_->setValue(std::max(last - 1, 0));
    }
  }
  ShowDiff();
  if (t != nullptr && !t->history.empty()) {
    const QSignalBlocker block(plotFieldBox_);
    const QString keep = plotFieldBox_->currentText();
    plotFieldBox_->clear();
    plotFieldBox_->addItem(QString());
    for (const auto& f : NumericFields(t->history.back().message.content)) plotFieldBox_->addItem(QString::fromStdString(f));
    plotFieldBox_->setCurrentText(keep);
  }
  ShowPlot();
}

void ExplorerPane::FillHistory() {
  const TopicNode* t = SelectedTopic();
  const int keepRow = history_->currentRow();
  const bool atEnd = keepRow < 0 || keepRow == history_->rowCount() - 1;
  const QSignalBlocker block(history_);
  history_->setRowCount(t != nullptr ? static_cast<int>(t->history.size()) : 0);
  if (t == nullptr) return;
  int row = 0;
  for (const Entry& e : t->history) {
    const xb::Message& m = e.message;
    const QString cells[kHistoryColumns] = {
        TimeText(m.received) + (m.initial ? tr(" (stored)") : QString()),
        QString::fromStdString(m.sender),
        QString::number(m.content.size()),
        QString::number(m.priority),
        m.persistent ? tr("yes") : tr("no"),
        QString::fromStdString(m.state),
        PropertiesShown(m)};
    for (int c = 0; c < kHistoryColumns; ++c) {
      auto* item = history_->item(row, c);
      if (item == nullptr) history_->setItem(row, c, item = new QTableWidgetItem);
      item->setText(cells[c]);
      QFont font = item->font();
      font.setBold(m.initial);
      item->setFont(font);
    }
    ++row;
  }
  history_->setCurrentCell(atEnd ? row - 1 : std::min(keepRow, row - 1), 0);
}

Viewer ExplorerPane::CurrentViewer() const {
  if (viewer_) return *viewer_;
  const Entry* e = SelectedEntry();
  return e != nullptr ? ChooseViewer(e->message.content_type, e->message.content) : Viewer::text;
}

void ExplorerPane::SetViewer(std::optional<Viewer> viewer) {
  viewer_ = viewer;
  viewerBox_->setCurrentIndex(viewer ? static_cast<int>(*viewer) + 1 : 0);
  renderLimit_ = kRenderLimit;
  ShowContent();
}

void ExplorerPane::ShowContent() {
  const Entry* e = SelectedEntry();
  if (e == nullptr) {
    content_->clear();
    more_->setEnabled(false);
    return;
  }
  const Rendered r = Render(CurrentViewer(), e->message.content, renderLimit_);
  content_->setPlainText(QString::fromStdString(r.text) +
                         (r.truncated ? tr("\n... (%1 bytes in all: Show more)").arg(e->message.content.size()) : QString()));
  more_->setEnabled(r.truncated);
}

QString ExplorerPane::ContentText() const { return content_->toPlainText(); }

void ExplorerPane::ShowMore() {
  renderLimit_ *= 4;
  ShowContent();
}

QString ExplorerPane::DiffText(int from, int to) const {
  const TopicNode* t = SelectedTopic();
  if (t == nullptr || from < 0 || to < 0 || static_cast<std::size_t>(std::max(from, to)) >= t->history.size()) return {};
  const std::string& a = t->history[static_cast<std::size_t>(from)].message.content;
  const std::string& b = t->history[static_cast<std::size_t>(to)].message.content;
  if (a == b) return tr("(identical: %1 bytes)").arg(a.size());
  QString out;
  if (const auto fields = JsonDiff(a, b)) {
    if (fields->empty()) return tr("(the same JSON)");
    for (const FieldChange& c : *fields) {
      if (static_cast<std::size_t>(out.size()) > kRenderLimit) return out + tr("... (more changes)\n");
      const QString path = QString::fromStdString(c.path.empty() ? "/" : c.path);
      switch (c.kind) {
        case FieldChange::changed:
          out += QStringLiteral("~ %1: %2 -> %3\n").arg(path, QString::fromStdString(c.before), QString::fromStdString(c.after));
          break;
        case FieldChange::removed: out += QStringLiteral("- %1: %2\n").arg(path, QString::fromStdString(c.before)); break;
        case FieldChange::added: out += QStringLiteral("+ %1: %2\n").arg(path, QString::fromStdString(c.after)); break;
      }
    }
    return out;
  }
  if (a.size() > 4 * kParseLimit || b.size() > 4 * kParseLimit) {
    return tr("(too large to compare line by line: %1 and %2 bytes)").arg(a.size()).arg(b.size());
  }
  const auto lines = LineDiff(a, b);
  if (!lines) return tr("(too different to compare line by line)");
  // Unchanged lines only around a change, so that changes far apart all fit.
  constexpr std::size_t kContext = 3;
  std::vector<std::size_t> sinceChange(lines->size()), untilChange(lines->size());
  for (std::size_t i = 0, n = kContext + 1; i < lines->size(); ++i) {
    n = (*lines)[i].kind == DiffLine::same ? n + 1 : 0;
    sinceChange[i] = n;
  }
  for (std::size_t i = lines->size(), n = kContext + 1; i-- > 0;) {
    n = (*lines)[i].kind == DiffLine::same ? n + 1 : 0;
    untilChange[i] = n;
  }
  std::size_t skipped = 0;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    if (sinceChange[i] > kContext && untilChange[i] > kContext) {
      ++skipped;
      continue;
    }
    if (skipped > 0) out += tr("  ... %1 lines the same\n").arg(skipped);
    skipped = 0;
    if (static_cast<std::size_t>(out.size()) > kRenderLimit) return out + tr("... (more changes)\n");
    const DiffLine& l = (*lines)[i];
    const char* mark = l.kind == DiffLine::added ? "+ " : l.kind == DiffLine::removed ? "- " : "  ";
    out += QString::fromLatin1(mark) + QString::fromStdString(l.text) + QLatin1Char('\n');
  }
  if (skipped > 0) out += tr("  ... %1 lines the same\n").arg(skipped);
  return out;
}

void ExplorerPane::ShowDiff() {
  const TopicNode* t = SelectedTopic();
  if (t == nullptr || t->history.size() < 2) {
    diff_->setPlainText(tr("(two messages are needed)"));
    return;
  }
  diff_->setPlainText(DiffText(diffFrom_->value(), diffTo_->value()));
}

void ExplorerPane::SetPlotField(const QString& field) {
  plotField_ = field;
  if (plotFieldBox_->currentText() != field) {
    const QSignalBlocker block(plotFieldBox_);
    plotFieldBox_->setCurrentText(field);
  }
  ShowPlot();
}

std::size_t ExplorerPane::PlotPoints() const { return plotPoints_; }

void ExplorerPane::ShowPlot() {
  QChart* chart = chart_->chart();
  chart->removeAllSeries();
  for (QAbstractAxis* axis : chart->axes()) {
    chart->removeAxis(axis);
    delete axis;
  }
  const TopicNode* t = SelectedTopic();
  plotPoints_ = 0;
  if (t == nullptr) return;
  const auto points = PlotSeries(t->history, plotField_.trimmed().toStdString());
  plotPoints_ = points.size();
  if (points.empty()) return;
  auto* series = new QLineSeries;
  QList<QPointF> data;
  data.reserve(static_cast<qsizetype>(points.size()));
  double lo = points.front().value, hi = lo;
  for (const Point& p : points) {
    data.append({p.ms, p.value});
    lo = std::min(lo, p.value);
    hi = std::max(hi, p.value);
  }
  series->replace(data);
  chart->addSeries(series);
  auto* x = new QDateTimeAxis;
  x->setFormat(QStringLiteral("HH:mm:ss"));
  x->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(points.front().ms)),
              QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(points.back().ms) + 1));
  auto* y = new QValueAxis;
  y->setRange(lo - (hi == lo ? 1 : 0), hi + (hi == lo ? 1 : 0));
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  series->attachAxis(x);
  series->attachAxis(y);
}

void ExplorerPane::PublishAgain(int historyIndex) {
  const TopicNode* t = SelectedTopic();
  if (t == nullptr || historyIndex < 0 || static_cast<std::size_t>(historyIndex) >= t->history.size()) return;
  publish_->SetForm(FormOf(t->history[static_cast<std::size_t>(historyIndex)].message));
  tabs_->setCurrentWidget(publish_);
}

}  // namespace ondrelxb::explorer
