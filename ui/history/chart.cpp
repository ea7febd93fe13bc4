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

// The time between two ticks of the time axis: 10 minutes, 3 hours, a day,
// 5 days; 0 for a year, whose months are not of one length.
int64_t TickSeconds(HistorySpan span) {
  switch (span) {
    case HistorySpan::kHour: return 600;
    case HistorySpan::kDay: return 3 * 3600;
    case HistorySpan::kWeek: return 86400;
    case HistorySpan::kMonth: return 5 * 86400;
    case HistorySpan::kYear: return 0;
  }
  return 0;
}
constexpr int kMaxTimeTicks = 12;   // a span's round range has at most 9 intervals; a bound all the same
constexpr int kYearTicks = 7;

// `t` rounded down to a whole `unit` of local time (its offset from UTC then).
int64_t FloorLocal(int64_t t, int64_t unit) {
  const int64_t off = QDateTime::fromSecsSinceEpoch(t).offsetFromUtc();
  const int64_t local = t + off;
  const int64_t floored = local - ((local % unit) + unit) % unit;
  return floored - off;
}

constexpr qsizetype kDotsBelow = 30;   // fewer points than this are drawn as dots too

qreal Ms(int64_t t) { return qreal(t) * 1000.0; }

constexpr qreal kMinBandPx = 3;          // the narrowest outage band, in pixels of the plot
constexpr qreal kFallbackPlotPx = 600;   // the plot's width before the chart was first laid out
constexpr qreal kMinCeiling = 5;         // the rate axis reaches at least this far

// A whole-number tick interval of 1, 2 or 5 times a power of ten that gives at
// most six intervals up to `ceiling`.
qreal WholeTickInterval(qreal ceiling) {
  qreal step = 1;
  for (int i = 0; i < 24 && ceiling / step > 6; i++) {
    const qreal next[] = {step * 2, step * 5 / 2, step * 2};   // 1 -> 2 -> 5 -> 10 ...
    step = next[i % 3];
  }
  return step;
}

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
  c->chart->addSeries(c->down);
  c->chart->addSeries(c->rx);
  c->chart->addSeries(c->tx);

  c->time = new QDateTimeAxis;
  c->rate = new QValueAxis;
  c->rate->setLabelFormat("%d");
  c->rate->setMin(0);
  c->chart->addAxis(c->time, Qt::AlignBottom);
  c->chart->addAxis(c->rate, Qt::AlignLeft);
  for (QAbstractSeries* s : std::initializer_list<QAbstractSeries*>{c->down, c->rx, c->tx}) {
    s->attachAxis(c->time);
    s->attachAxis(c->rate);
  }
  c->chart->legend()->setAlignment(Qt::AlignTop);
  c->chart->setMargins(QMargins(4, 4, 4, 4));
  c->view = new QChartView(c->chart, parent);
  c->view->setRenderHint(QPainter::Antialiasing, false);
  c->view->setMinimumHeight(160);
  return c->view;
}

namespace {

// Puts the two lines `first` and `second` (drawn as tx and rx), reaching from
// `low` to `top`, and the shaded `outages` on the chart of [from, to).
void ShowLines(HistoryChart* c, HistorySpan span, int64_t from, int64_t to, const QList<QPointF>& first,
               const QList<QPointF>& second, qreal low, qreal top, const std::vector<HistoryOutage>& outages) {
  c->rate->setRange(low, top * 1.1);
  c->rate->applyNiceNumbers();
  // Ticks at whole numbers only: an empty or nearly empty chart reads 0, 1, 2, ...,
  // not 0, 0, 1, 1.
  const qreal floor = std::min<qreal>(c->rate->min(), 0);
  const qreal ceiling = std::max<qreal>(c->rate->max(), kMinCeiling);
  c->rate->setRange(floor, ceiling);
  c->rate->setTickType(QValueAxis::TicksDynamic);
  c->rate->setTickAnchor(0);
  c->rate->setTickInterval(WholeTickInterval(ceiling - floor));
  // Each outage a band from its start to its end (or the span's end), oldest
  // first, at least kMinBandPx wide so that a short one shows as well as a
  // long one. One that ended where the span starts is not in it.
  const qreal plot_px = c->chart->plotArea().width() > 0 ? c->chart->plotArea().width() : kFallbackPlotPx;
  const int64_t min_band = std::max<int64_t>(1, int64_t(qreal(to - from) * kMinBandPx / plot_px + 0.5));
  QList<QPointF> down;
  c->marks = 0;
  for (auto it = outages.rbegin(); it != outages.rend(); ++it) {
    int64_t s = std::max(it->start, from), e = std::min(it->end < 0 ? to : it->end, to);
    if (e < s || (e == s && it->start < from)) continue;
    if (e - s < min_band) {
      e = std::min(to, s + min_band);
      s = std::max(from, e - min_band);
    }
    down << QPointF(Ms(s), floor) << QPointF(Ms(s), ceiling) << QPointF(Ms(e), ceiling) << QPointF(Ms(e), floor);
    ++c->marks;
  }
  c->tx->replace(first);
  c->rx->replace(second);
  // A line needs two points; a few minutes of history show as dots.
  c->tx->setPointsVisible(first.size() < kDotsBelow);
  c->rx->setPointsVisible(second.size() < kDotsBelow);
  c->down_edge->replace(down);
  c->time->setFormat(TimeFormat(span));
  // The time axis from and to round local times, so that each tick falls on one.
  const int64_t unit = TickSeconds(span);
  if (unit > 0 && to > from) {
    const int64_t lo = FloorLocal(from, unit), hi = FloorLocal(to - 1, unit) + unit;
    c->time->setTickCount(int(std::min<int64_t>((hi - lo) / unit, kMaxTimeTicks - 1)) + 1);
    c->time->setRange(QDateTime::fromSecsSinceEpoch(lo), QDateTime::fromSecsSinceEpoch(hi));
  } else {
    c->time->setTickCount(kYearTicks);
    c->time->setRange(QDateTime::fromSecsSinceEpoch(from), QDateTime::fromSecsSinceEpoch(to));
  }
}

}  // namespace

void HistoryChartShow(HistoryChart* c, HistorySpan span, int64_t from, int64_t to,
                      const std::vector<HistorySample>& samples, const std::vector<HistoryOutage>& outages) {
  QList<QPointF> tx, rx;
  tx.reserve(qsizetype(samples.size()));
  rx.reserve(qsizetype(samples.size()));
  int32_t top = 1;
  for (const HistorySample& s : samples) {
    tx.append(QPointF(Ms(s.t), s.tx_mean));
    rx.append(QPointF(Ms(s.t), s.rx_mean));
    top = std::max({top, s.tx_mean, s.rx_mean});
  }
  c->tx->setName(QCoreApplication::translate("History", "Tx [kb/s]"));
  c->rx->setName(QCoreApplication::translate("History", "Rx [kb/s]"));
  ShowLines(c, span, from, to, tx, rx, 0, top, outages);
}

void HistoryChartShowFigures(HistoryChart* c, HistorySpan span, int64_t from, int64_t to,
                             const std::vector<HistoryFigurePoint>& figures, Figure down, Figure up,
                             const char* down_name, const char* up_name, const std::vector<HistoryOutage>& outages) {
  QList<QPointF> first, second;
  qreal low = 0, top = 1;
  for (const HistoryFigurePoint& p : figures) {
    if (p.figure != down && p.figure != up) continue;
    const qreal db = qreal(p.value) / 10.0;
    (p.figure == down ? first : second).append(QPointF(Ms(p.t), db));
    low = std::min(low, db);
    top = std::max(top, db);
  }
  c->tx->setName(QString::fromUtf8(down_name));
  c->rx->setName(QString::fromUtf8(up_name));
  ShowLines(c, span, from, to, first, second, low, top, outages);
}

void HistoryChartLineNames(const HistoryChart* c, std::string* first, std::string* second) {
  *first = c->tx->name().toStdString();
  *second = c->rx->name().toStdString();
}

int HistoryChartPoints(const HistoryChart* c) { return int(c->tx->count()); }

int HistoryChartMarks(const HistoryChart* c) { return c->marks; }
