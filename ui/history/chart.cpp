// The History window's chart, with Qt Charts.
#include "ui/history/chart.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPen>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>

namespace {

// The time axis' labels: clock times for short spans, dates for long ones.
const char* TimeFormat(HistorySpan span) {
  switch (span) {
    case HistorySpan::kHour:
    case HistorySpan::kDay: return "HH:mm";
    case HistorySpan::kWeek: return "ddd HH:mm";
    case HistorySpan::kMonth: return "dd MMM";
    case HistorySpan::kYear: return "MMM yyyy";
  }
  return "HH:mm";
}

constexpr qsizetype kDotsBelow = 30;   // fewer points than this are drawn as dots too

qreal Ms(int64_t t) { return qreal(t) * 1000.0; }

}  // namespace

QWidget* HistoryChartCreate(HistoryChart* c, QWidget* parent) {
  c->chart = new QChart;
  c->tx = new QLineSeries;
  c->tx->setName(QCoreApplication::translate("History", "Tx [kb/s]"));
  c->tx->setPen(QPen(QColor(0x00, 0x90, 0x00), 1.5));
  c->rx = new QLineSeries;
  c->rx->setName(QCoreApplication::translate("History", "Rx [kb/s]"));
  c->rx->setPen(QPen(QColor(0x20, 0x50, 0xc0), 1.5));
  c->down_edge = new QLineSeries;
  c->down = new QAreaSeries(c->down_edge);
  c->down->setName(QCoreApplication::translate("History", "Outages"));
  c->down->setColor(QColor(0xd0, 0x20, 0x20, 0x60));
  c->down->setBorderColor(QColor(0xd0, 0x20, 0x20, 0xa0));
  c->ticks = new QLineSeries;
  c->ticks->setPen(QPen(QColor(0xd0, 0x20, 0x20, 0xc0), 1));
  c->chart->addSeries(c->down);
  c->chart->addSeries(c->ticks);
  c->chart->addSeries(c->rx);
  c->chart->addSeries(c->tx);

  c->time = new QDateTimeAxis;
  c->rate = new QValueAxis;
  c->rate->setLabelFormat("%d");
  c->rate->setMin(0);
  c->chart->addAxis(c->time, Qt::AlignBottom);
  c->chart->addAxis(c->rate, Qt::AlignLeft);
  for (QAbstractSeries* s : std::initializer_list<QAbstractSeries*>{c->down, c->ticks, c->rx, c->tx}) {
    s->attachAxis(c->time);
    s->attachAxis(c->rate);
  }
  c->chart->legend()->setAlignment(Qt::AlignTop);
  c->chart->legend()->markers(c->ticks).first()->setVisible(false);   // "Outages" names both
  c->chart->setMargins(QMargins(4, 4, 4, 4));
  c->view = new QChartView(c->chart, parent);
  c->view->setRenderHint(QPainter::Antialiasing, false);
  c->view->setMinimumHeight(160);
  return c->view;
}

void HistoryChartShow(HistoryChart* c, HistorySpan span, int64_t from, int64_t to,
                      const std::vector<HistorySample>& samples, const std::vector<HistoryOutage>& outages,
                      int64_t step) {
  QList<QPointF> tx, rx;
  tx.reserve(qsizetype(samples.size()));
  rx.reserve(qsizetype(samples.size()));
  int32_t top = 1;
  for (const HistorySample& s : samples) {
    tx.append(QPointF(Ms(s.t), s.tx_mean));
    rx.append(QPointF(Ms(s.t), s.rx_mean));
    top = std::max({top, s.tx_mean, s.rx_mean});
  }
  c->rate->setRange(0, top * 1.1);
  c->rate->applyNiceNumbers();
  qreal ceiling = c->rate->max();
  // Each outage a block from its start to its end (or the span's end), oldest first.
  // One narrower than two chart points would be a sliver: it is a line at its start
  // instead, which is much cheaper to draw (a year holds hundreds of them). The line
  // goes back below the axis between outages, where the chart does not draw.
  QList<QPointF> down, ticks;
  c->marks = 0;
  const qreal below = -ceiling;
  for (auto it = outages.rbegin(); it != outages.rend(); ++it) {
    int64_t s = std::max(it->start, from), e = std::min(it->end < 0 ? to : it->end, to);
    if (e < s) continue;
    if (e - s >= 2 * step) {
      down << QPointF(Ms(s), 0) << QPointF(Ms(s), ceiling) << QPointF(Ms(e), ceiling) << QPointF(Ms(e), 0);
    } else {
      ticks << QPointF(Ms(s), below) << QPointF(Ms(s), ceiling) << QPointF(Ms(s), below);
    }
    ++c->marks;
  }
  c->tx->replace(tx);
  c->rx->replace(rx);
  // A line needs two points; a few minutes of history show as dots.
  c->tx->setPointsVisible(tx.size() < kDotsBelow);
  c->rx->setPointsVisible(rx.size() < kDotsBelow);
  c->down_edge->replace(down);
  c->ticks->replace(ticks);
  c->time->setFormat(TimeFormat(span));
  c->time->setRange(QDateTime::fromSecsSinceEpoch(from), QDateTime::fromSecsSinceEpoch(to));
}

int HistoryChartPoints(const HistoryChart* c) { return int(c->tx->count()); }

int HistoryChartMarks(const HistoryChart* c) { return c->marks; }
