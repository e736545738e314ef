#include "console/ConsolePane.h"

// The charts of the last ten minutes: memory, clients, topics and the selected session's rates.

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>

namespace ondrelxb {

namespace {

std::size_t NodeIndex(std::string_view query) {
  for (std::size_t i = 0; i < kLiveNodeQueries.size(); ++i) {
    if (kLiveNodeQueries[i] == query) return i;
  }
  return 0;
}

}  // namespace

QWidget* ConsolePane::CreateCharts(QWidget* parent) {
  // Charts: memory, clients, topics, and the selected session's rates.
  auto* charts = new QWidget(parent);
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

}  // namespace ondrelxb
