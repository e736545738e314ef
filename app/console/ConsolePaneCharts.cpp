#include "console/ConsolePane.h"

// The charts of the last ten minutes: memory, clients, topics and the selected session's rates.

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>

#include "console/ChartAxes.h"

namespace ondrelxb {

namespace {

constexpr int kTimeTicks = 3;

std::size_t NodeIndex(std::string_view query) {
  for (std::size_t i = 0; i < kLiveNodeQueries.size(); ++i) {
    if (kLiveNodeQueries[i] == query) return i;
  }
  return 0;
}

// Counts are whole; memory in MiB and rates are not.
bool WholeCounts(const QChart* chart) { return chart->property("wholeCounts").toBool(); }

QChart::ChartTheme ThemeFor(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < 128 ? QChart::ChartThemeDark : QChart::ChartThemeLight;
}

// The charts follow the desktop's palette when it turns dark or light.
class PaletteFollower : public QObject {
 public:
  PaletteFollower(QWidget* watched, std::vector<QChart*> charts) : QObject(watched), charts_(std::move(charts)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
      const QChart::ChartTheme theme = ThemeFor(static_cast<QWidget*>(watched)->palette());
      for (QChart* chart : charts_)
        if (chart->theme() != theme) chart->setTheme(theme);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::vector<QChart*> charts_;
};

}  // namespace

QWidget* ConsolePane::CreateCharts(QWidget* parent) {
  // Charts: memory, clients, topics, and the selected session's rates.
  auto* charts = new QWidget(parent);
  charts->setObjectName("ConsoleCharts");
  auto* grid = new QHBoxLayout(charts);
  const QString chartTitles[4] = {tr("Free Memory (MiB)"), tr("Clients"), tr("Topics"), tr("Selected Session (/s)")};
  const QString seriesNames[kSeriesCount] = {tr("Free memory"), tr("Clients"), tr("Topics"),
                                             tr("Updates/s"), tr("Publishes/s"), tr("Gets/s")};
  std::vector<QChart*> made;
  for (int c = 0; c < 4; ++c) {
    auto* chart = new QChart;
    chart->setTheme(ThemeFor(charts->palette()));
    chart->setTitle(chartTitles[c]);
    chart->setProperty("wholeCounts", c == 1 || c == 2);
    chart->legend()->setVisible(c == 3);
    auto* time = new QDateTimeAxis;
    time->setFormat(TimeAxisFormat(0, kTimeTicks));
    time->setTickCount(kTimeTicks);
    auto* values = new QValueAxis;
    values->setTickType(QValueAxis::TicksDynamic);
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
    const ValueTicks ticks = NiceTicks(0, 0, WholeCounts(chart));
    values->setRange(ticks.low, ticks.high);
    values->setTickAnchor(ticks.low);
    values->setTickInterval(ticks.step);
    values->setLabelFormat(QStringLiteral("%.%1f").arg(ticks.decimals));
    chartViews_[c] = new QChartView(chart, charts);
    chartViews_[c]->setObjectName(QStringLiteral("ConsoleChart%1").arg(c));
    chartViews_[c]->setRenderHint(QPainter::Antialiasing);
    // Small enough that the tree above keeps its room on a laptop screen.
    chartViews_[c]->setMinimumSize(240, 130);
    // Each chart saves itself from its own menu.
    auto* save = new QAction(tr("Save This Chart as PNG..."), chartViews_[c]);
    save->setObjectName(QStringLiteral("ConsoleSaveChart%1").arg(c));
    const Series shown = static_cast<Series>(first);
    connect(save, &QAction::triggered, this, [this, shown, title = chartTitles[c]] {
      const QString path = AskSavePath(tr("Save the chart %1").arg(title), "chart.png", tr("PNG (*.png)"));
      if (!path.isEmpty()) SaveChartPng(shown, path);
    });
    chartViews_[c]->addAction(save);
    chartViews_[c]->setContextMenuPolicy(Qt::ActionsContextMenu);
    grid->addWidget(chartViews_[c]);
    made.push_back(chart);
  }
  new PaletteFollower(charts, std::move(made));
  return charts;
}

void ConsolePane::FeedNodeSeries(long long now) {
  const auto number = [this](std::string_view q) { return QString::fromStdString(snapshot_.node[NodeIndex(q)].raw).toDouble(); };
  Feed(kFreeMem, now, number("?freeMem") / (1024.0 * 1024.0));
  Feed(kClientsSeries, now, number("?numClients"));
  Feed(kTopicsSeries, now, number("?numTopics"));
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
  const auto first = static_cast<qint64>(s->at(0).x());
  const qint64 last = std::max<qint64>(atMs, first + MinTimeSpanMs(kTimeTicks));
  for (QAbstractAxis* axis : axes) {
    if (auto* time = qobject_cast<QDateTimeAxis*>(axis)) {
      time->setFormat(TimeAxisFormat(last - first, time->tickCount()));
      time->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
    } else if (auto* values = qobject_cast<QValueAxis*>(axis)) {
      const ValueTicks ticks = NiceTicks(low, high, WholeCounts(s->chart()));
      values->setRange(ticks.low, ticks.high);
      values->setTickAnchor(ticks.low);
      values->setTickInterval(ticks.step);
      values->setLabelFormat(QStringLiteral("%.%1f").arg(ticks.decimals));
    }
  }
}

}  // namespace ondrelxb
