// The History window's chart on its own: every outage a band wide enough to
// see, none for one that ended where the span starts, whole-number rate ticks
// on an empty chart, and time ticks on round local times.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QWidget>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "ui/history/chart.h"

namespace {

constexpr int64_t kNoon = 1797854400;   // 2026-12-21 12:00:00 UTC

// Each test gets a fresh parent widget and chart. The tests feed the chart through
// HistoryChartShow, then read back its axes and the points of its red edge line.
class HistoryChartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set again before each test, so a zone left behind by a TimeTicks case does not reach the
    // next one.
    setenv("TZ", "UTC", 1);
    tzset();
    parent_.resize(800, 400);
    HistoryChartCreate(&chart_, &parent_);
    chart_.view->resize(800, 400);
    // Shown and its events run, so that the plot area is laid out before BandWidthsPx divides by
    // the span to get a scale.
    parent_.show();
    QApplication::processEvents();
  }
  static HistoryOutage Outage(int64_t start, int64_t end) {
    HistoryOutage o{};
    o.start = start;
    o.end = end;
    o.downtime = end - start;
    o.cause = OutageCause::kLineDrop;
    return o;
  }
  // The bands' widths in pixels of the plot, oldest first.
  std::vector<double> BandWidthsPx(int64_t from, int64_t to) {
    std::vector<double> out;
    const double px_per_ms = chart_.chart->plotArea().width() / (double(to - from) * 1000.0);
    const QList<QPointF> pts = chart_.down_edge->points();
    // Each band is four points in a row, the first at its left edge and the third at its right,
    // with x in milliseconds. An empty list gives no widths.
    for (qsizetype i = 0; i + 3 < pts.size(); i += 4) out.push_back((pts[i + 2].x() - pts[i].x()) * px_per_ms);
    return out;
  }
  QWidget parent_;
  HistoryChart chart_;
};

TEST_F(HistoryChartTest, EveryOutageIsABandYouCanSee) {
  const int64_t from = kNoon - 86400, to = kNoon;
  // 1 min 45 s, 4 min and a second, on a day at 60-second steps.
  const std::vector<HistoryOutage> outages = {Outage(from + 7200, from + 7201), Outage(from + 3600, from + 3840),
                                              Outage(from + 600, from + 705)};
  // The outages go in newest first, while the widths come back oldest first: 105 s, 240 s, 1 s.
  // Across 800 pixels a day gives 240 s only about 2.2 pixels, so drawn to scale all three would
  // fail the 2.5 below.
  HistoryChartShow(&chart_, HistorySpan::kDay, from, to, {}, outages);
  EXPECT_EQ(HistoryChartMarks(&chart_), 3);
  const std::vector<double> widths = BandWidthsPx(from, to);
  ASSERT_EQ(widths.size(), 3u);
  for (double w : widths) EXPECT_GE(w, 2.5) << "a hairline";
  // Both may be widened to the same minimum, hence the half pixel of tolerance.
  EXPECT_GT(widths[1], widths[0] - 0.5) << "the longer is no narrower";
}

TEST_F(HistoryChartTest, AnOutageThatEndedWhereTheSpanStartsIsNotInIt) {
  const int64_t from = kNoon - 3600, to = kNoon;
  HistoryChartShow(&chart_, HistorySpan::kHour, from, to, {}, {Outage(from - 600, from)});
  EXPECT_EQ(HistoryChartMarks(&chart_), 0);
  EXPECT_TRUE(chart_.down_edge->points().isEmpty()) << "a red line at the left edge";
  // One that runs on into the span is in it, from its left edge.
  HistoryChartShow(&chart_, HistorySpan::kHour, from, to, {}, {Outage(from - 600, from + 300)});
  EXPECT_EQ(HistoryChartMarks(&chart_), 1);
}

TEST_F(HistoryChartTest, AnEmptyChartsRateTicksAreWholeNumbers) {
  HistoryChartShow(&chart_, HistorySpan::kDay, kNoon - 86400, kNoon, {}, {});
  EXPECT_EQ(chart_.rate->min(), 0);
  EXPECT_GE(chart_.rate->max(), 5);
  // QValueAxis uses tickInterval only with dynamic ticks; with fixed ones the checks below would
  // say nothing about the labels.
  EXPECT_EQ(chart_.rate->tickType(), QValueAxis::TicksDynamic);
  const double interval = chart_.rate->tickInterval();
  EXPECT_GE(interval, 1);
  EXPECT_EQ(interval, std::floor(interval));
  EXPECT_LE(chart_.rate->max() / interval, 6.0);
}

struct TickCase {
  const char* name;
  HistorySpan span;
  int64_t seconds;       // the span
  int64_t unit;          // seconds between ticks
  const char* tz;
};
// GoogleTest finds this by its name and prints the case with it, instead of the struct's raw
// bytes.
void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class TimeTicks : public HistoryChartTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(TimeTicks, FallOnRoundLocalTimes) {
  const TickCase& c = GetParam();
  // Replaces the UTC of SetUp, and has to come before the chart is shown, as the ticks depend on
  // the local zone.
  setenv("TZ", c.tz, 1);
  tzset();
  const int64_t to = kNoon + 27 * 60 + 13, from = to - c.seconds;   // now at an odd time, 12:27:13
  HistoryChartShow(&chart_, c.span, from, to, {}, {});
  const QDateTime lo = chart_.time->min(), hi = chart_.time->max();
  EXPECT_LE(lo.toSecsSinceEpoch(), from);
  EXPECT_GE(hi.toSecsSinceEpoch(), to);
  // The offset turns UTC into local clock seconds. At UTC+5:30 a tick at 15:00 local is 09:30 UTC,
  // which is no multiple of three hours until the 19800 s are added.
  const int64_t local_lo = lo.toSecsSinceEpoch() + lo.offsetFromUtc();
  EXPECT_EQ(local_lo % c.unit, 0) << lo.toString(Qt::ISODate).toStdString();
  const int64_t range = hi.toSecsSinceEpoch() - lo.toSecsSinceEpoch();
  ASSERT_GT(chart_.time->tickCount(), 1);
  // An hour's axis from 11:20 to 12:30 would be 4200 s: eight ticks, seven steps of 600.
  EXPECT_EQ(range, int64_t(chart_.time->tickCount() - 1) * c.unit) << "each tick a whole unit from the last";
}

// POSIX zone strings count west as positive, so IST-5:30 is UTC+5:30 and NST3:30 is UTC-3:30. The
// month's five-day unit counts from 1970-01-01, not from the first of a month.
INSTANTIATE_TEST_SUITE_P(Spans, TimeTicks, ::testing::Values(
    TickCase{"Hour", HistorySpan::kHour, 3600, 600, "UTC"},
    TickCase{"Day", HistorySpan::kDay, 86400, 3 * 3600, "UTC"},
    TickCase{"DayHalfHourZone", HistorySpan::kDay, 86400, 3 * 3600, "IST-5:30"},
    TickCase{"Week", HistorySpan::kWeek, 7 * 86400, 86400, "UTC"},
    TickCase{"WeekHalfHourZone", HistorySpan::kWeek, 7 * 86400, 86400, "NST3:30"},
    TickCase{"Month", HistorySpan::kMonth, 30 * 86400, 5 * 86400, "UTC"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
