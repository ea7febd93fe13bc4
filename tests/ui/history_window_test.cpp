// The History window offscreen, on a generated year: each span's chart, table and
// totals, one window for two "History..." calls, closing it, CSV export, the
// store's problem line, and span switches that return before their query ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <cstdlib>
#include <semaphore>
#include <string>
#include <vector>

#include "history/year_fixture.h"
#include "test_support.h"
#include "ui/history/historywnd.h"

namespace {

constexpr int64_t kNow = kT0 + 12 * 3600;   // noon, a whole hour

class HistoryWindowTest : public HistoryDir {
 protected:
  void SetUp() override {
    HistoryDir::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    WriteYear(Path(), kNow);
    store_ = HistoryOpen(Path().c_str(), kNow);
    ASSERT_TRUE(HistoryRecording(store_)) << HistoryProblem(store_);
  }
  void TearDown() override {
    HistoryWindowClose(&window_);
    QApplication::processEvents();
    HistoryClose(store_, kNow + 1);
    HistoryDir::TearDown();
  }
  int HistoryWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->windowTitle() == kHistoryWindowTitle && w->isVisible()) ++n;
    }
    return n;
  }
  History* store_ = nullptr;
  HistoryWindow* window_ = nullptr;
};

constexpr int kWaitMs = 30000;   // a bound for a hung worker, never reached when all is well

struct SpanCase {
  HistorySpan span;
  int drops;            // outages and drops in the span
  int points;           // chart points
  const char* down;     // total downtime as shown
};

TEST_F(HistoryWindowTest, EachSpanShowsItsChartRowsAndTotals) {
  HistoryWindowShow(&window_, store_, nullptr, 0, kNow);
  ASSERT_NE(window_, nullptr);
  const SpanCase cases[] = {
      {HistorySpan::kHour, 0, 60, "0 s"},
      {HistorySpan::kDay, 1, 1440, "40 s"},
      {HistorySpan::kWeek, 7, 1008, "4 min 40 s"},
      {HistorySpan::kMonth, 30, 1440, "20 min 0 s"},
      {HistorySpan::kYear, 365, 1460, "4 h 03 min"},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.span));
    HistoryWindowSetSpan(window_, c.span, kNow);
    ASSERT_TRUE(HistoryWindowWait(window_, kWaitMs));
    HistoryWindowView v = HistoryWindowQuery(window_);
    EXPECT_FALSE(v.loading);
    EXPECT_EQ(v.span, c.span);
    EXPECT_EQ(v.chart_points, c.points);
    EXPECT_EQ(v.outage_marks, c.drops);
    ASSERT_EQ(v.rows.size(), static_cast<size_t>(c.drops));
    if (c.drops > 0) {
      // Newest first: yesterday's drop, then the day before.
      EXPECT_EQ(v.rows[0][0], "2026-12-20 12:30:00");
      EXPECT_EQ(v.rows[0][1], "2026-12-20 12:30:40");
      EXPECT_EQ(v.rows[0][2], "40 s");
      EXPECT_EQ(v.rows[0][3], "23:59:19");
      EXPECT_EQ(v.rows[0][4], "line drop");
      EXPECT_EQ(v.rows.back()[0] < v.rows[0][0], c.drops > 1);
    }
    double avail = 100.0 * (1.0 - double(c.drops) * kYearDropSeconds / double(HistorySpanSeconds(c.span)));
    char want[160];
    std::snprintf(want, sizeof want,
                  "Drops: %d    Outages: %d    Down: %s (longest %s)    Availability: %.3f %%    Unwatched: 0 s",
                  c.drops, c.drops, c.down, c.drops ? "40 s" : "0 s", avail);
    EXPECT_EQ(v.totals, want);
    EXPECT_EQ(v.problem, "");
  }
}

// A wrong password's ten minutes in the last hour: a row of the table as a gap
// of the watching, no red band, no line outage, and unwatched time beside an
// availability that it does not lower.
TEST_F(HistoryWindowTest, AWatchingGapIsShownApartFromTheLine) {
  HistoryClose(store_, kNow - 3600);
  {
    RawDb raw(Path());
    const std::string from = std::to_string(kNow - 1800), to = std::to_string(kNow - 1200);
    raw.Exec("INSERT INTO outages(started, ended, cause, seen_until) VALUES(" + from + ", " + to + ", 5, " + to +
             ");"
             "DELETE FROM minute_samples WHERE t >= " + from + " AND t < " + to + ";");
  }
  store_ = HistoryOpen(Path().c_str(), kNow, true);
  ASSERT_TRUE(HistoryRecording(store_)) << HistoryProblem(store_);
  HistoryWindowShow(&window_, store_, nullptr, 0, kNow);
  HistoryWindowSetSpan(window_, HistorySpan::kHour, kNow);
  ASSERT_TRUE(HistoryWindowWait(window_, kWaitMs));
  HistoryWindowView v = HistoryWindowQuery(window_);
  ASSERT_EQ(v.rows.size(), 1u);
  EXPECT_EQ(v.rows[0][0], "2026-12-21 11:30:00");
  EXPECT_EQ(v.rows[0][2], "10 min 0 s");
  EXPECT_EQ(v.rows[0][4], "not watched: wrong password");
  EXPECT_EQ(v.outage_marks, 0);
  EXPECT_EQ(v.totals,
            "Drops: 0    Outages: 0    Down: 0 s (longest 0 s)    Availability: 100.000 %    Unwatched: 10 min 0 s");
}

// Half an hour of SNR margin both ways and attenuation down beside the rates: the
// chart can show each instead of the rates, and the samples' CSV has their columns.
// The year without figures offers no such choice, and asking for one keeps the rates.
TEST_F(HistoryWindowTest, ChartsTheFiguresStoredBesideTheRates) {
  HistoryWindowShow(&window_, store_, nullptr, 0, kNow);
  HistoryWindowSetSpan(window_, HistorySpan::kHour, kNow);
  ASSERT_TRUE(HistoryWindowWait(window_, kWaitMs));
  HistoryWindowSetChart(window_, HistoryChartOf::kSnrMargin);
  HistoryWindowView none = HistoryWindowQuery(window_);
  EXPECT_FALSE(none.chart_choice);
  EXPECT_EQ(none.chart_of, HistoryChartOf::kRates);
  EXPECT_EQ(none.chart_lines, "Tx [kb/s]; Rx [kb/s]");
  HistoryWindowSetChart(window_, HistoryChartOf::kRates);
  HistoryWindowClose(&window_);
  QApplication::processEvents();

  HistoryClose(store_, kNow - 3600);
  {
    RawDb raw(Path());
    std::string sql = "BEGIN;";
    for (int m = 30; m < 60; ++m) {
      const std::string t = std::to_string(kNow - 3600 + m * 60);
      sql += "INSERT INTO minute_figures VALUES(" + t + ", 'snr_margin_down', 60, " + std::to_string(60 * (60 + m)) + ");";
      sql += "INSERT INTO minute_figures VALUES(" + t + ", 'snr_margin_up', 60, -300);";
      sql += "INSERT INTO minute_figures VALUES(" + t + ", 'attenuation_down', 60, 14100);";
    }
    raw.Exec(sql + "COMMIT;");
  }
  store_ = HistoryOpen(Path().c_str(), kNow, true);
  ASSERT_TRUE(HistoryRecording(store_)) << HistoryProblem(store_);
  HistoryWindowShow(&window_, store_, nullptr, 0, kNow);
  HistoryWindowSetSpan(window_, HistorySpan::kHour, kNow);
  ASSERT_TRUE(HistoryWindowWait(window_, kWaitMs));
  const struct {
    HistoryChartOf of;
    int points;
    const char* lines;
  } cases[] = {
      {HistoryChartOf::kSnrMargin, 30, "SNR margin down [dB]; SNR margin up [dB]"},
      {HistoryChartOf::kAttenuation, 30, "Attenuation down [dB]; Attenuation up [dB]"},
      {HistoryChartOf::kRates, 60, "Tx [kb/s]; Rx [kb/s]"},
  };
  for (const auto& c : cases) {
    HistoryWindowSetChart(window_, c.of);
    HistoryWindowView v = HistoryWindowQuery(window_);
    EXPECT_TRUE(v.chart_choice);
    EXPECT_EQ(v.chart_of, c.of);
    EXPECT_EQ(v.chart_points, c.points);
    EXPECT_EQ(v.chart_lines, c.lines);
  }
  const std::string csv = Path("samples.csv");
  std::string error;
  ASSERT_TRUE(HistoryWindowExport(window_, HistoryExport::kSamples, csv.c_str(), &error)) << error;
  const std::string text = ReadFileText(csv);
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "time,step_s,seconds,up_seconds,tx_min,tx_mean,tx_max,rx_min,rx_mean,rx_max,snr_margin_down,"
            "snr_margin_up,attenuation_down");
  EXPECT_NE(text.find(",9.0,-0.5,23.5\r\n"), std::string::npos) << text;   // the first minute with them
  EXPECT_NE(text.find(",11.9,-0.5,23.5\r\n"), std::string::npos) << text;  // the last
}

// CTest runs this one on a 640x480 screen too: the window fits its screen,
// with room for a frame, at its usual 760x560 where that fits, never below 480x360.
TEST_F(HistoryWindowTest, OpensAtASizeThatFitsItsScreen) {
  HistoryWindowShow(&window_, store_, nullptr, 0, kNow);
  QWidget* top = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == kHistoryWindowTitle && w->isVisible()) top = w;
  ASSERT_NE(top, nullptr);
  const QRect area = top->screen()->availableGeometry();
  const QRect g = top->geometry();
  // Wholly on the screen, with room left for a window manager's frame and title bar.
  EXPECT_TRUE(area.contains(top->frameGeometry()))
      << g.width() << "x" << g.height() << " at " << g.x() << "," << g.y() << " on " << area.width() << "x"
      << area.height();
  EXPECT_LE(g.width(), std::max(480, area.width() - 16));
  EXPECT_LE(g.height(), std::max(360, area.height() - 48));
  EXPECT_GE(g.width(), 480);
  EXPECT_GE(g.height(), 360);
  if (area.width() >= 760 + 16 && area.height() >= 560 + 48) {
    EXPECT_EQ(g.size(), QSize(760, 560));
  }
}

TEST_F(HistoryWindowTest, SecondOpenBringsTheFirstToTheFrontAndCloseForgetsIt) {
  HistoryWindowShow(&window_, store_, nullptr, 0, kNow);
  HistoryWindow* first = window_;
  HistoryWindowSetSpan(window_, HistorySpan::kWeek, kNow);
  HistoryWindowShow(&window_, store_, nullptr, 0, kNow);
  EXPECT_EQ(window_, first);
  EXPECT_EQ(HistoryWindowQuery(window_).span, HistorySpan::kWeek);   // the same window, as it was
  EXPECT_EQ(HistoryWindows(), 1);

  // Closed from its title bar: it goes, the program does not.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == kHistoryWindowTitle) w->close();
  }
  EXPECT_TRUE(PollUntil([&] { QApplication::processEvents(); return window_ == nullptr; }, 5000));
  EXPECT_EQ(HistoryWindows(), 0);
  HistoryWindowShow(&window_, store_, nullptr, 0, kNow);
  EXPECT_NE(window_, nullptr);
  EXPECT_EQ(HistoryWindows(), 1);
}

TEST_F(HistoryWindowTest, ExportsTheOutagesAndSamplesOfTheSpan) {
  HistoryWindowShow(&window_, store_, nullptr, 0, kNow);
  HistoryWindowSetSpan(window_, HistorySpan::kWeek, kNow);
  ASSERT_TRUE(HistoryWindowWait(window_, kWaitMs));
  std::string error;
  std::string outages = Path("outages.csv"), samples = Path("samples.csv");
  ASSERT_TRUE(HistoryWindowExport(window_, HistoryExport::kOutages, outages.c_str(), &error)) << error;
  ASSERT_TRUE(HistoryWindowExport(window_, HistoryExport::kSamples, samples.c_str(), &error)) << error;
  std::string text = ReadFileText(outages);
  EXPECT_EQ(text.substr(0, text.find("\r\n", 60) + 2),
            "start,end,downtime_s,uptime_before,cause,note,of\r\n"
            "2026-12-20 12:30:00+00:00,2026-12-20 12:30:40+00:00,40,23:59:19,line drop,,line\r\n");
  size_t lines = 0;
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 1u + 7u);
  text = ReadFileText(samples);
  size_t first = text.find("\r\n") + 2;
  EXPECT_EQ(text.substr(first, text.find("\r\n", first) - first),
            "2026-12-14 12:00:00+00:00,600,600,600,480,500,520,7900,8000,8100");
  std::string bad = Path("missing/dir.csv");
  EXPECT_FALSE(HistoryWindowExport(window_, HistoryExport::kOutages, bad.c_str(), &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos);
}

// The totals follow the panel's tick: a drop written at a tick is counted at that
// tick, and the open outage's downtime grows with the ticks after it, while the
// chart and the table keep the span they showed until the minute's refresh.
TEST_F(HistoryWindowTest, TotalsFollowTheTick) {
  HistoryWindowShow(&window_, store_, nullptr, 0, kNow);
  ASSERT_TRUE(HistoryWindowWait(window_, kWaitMs));
  const std::string before = HistoryWindowQuery(window_).totals;
  ASSERT_EQ(before.rfind("Drops: 1    Outages: 1    Down: 40 s (longest 40 s)", 0), 0u) << before;

  const int64_t drop = kNow + 20;
  HistoryAddEvent(store_, drop, HistoryEventKind::kLinkDrop, "01:02:03");
  OutageEvent started{};
  started.kind = OutageEventKind::kStarted;
  started.cause = OutageCause::kLineDrop;
  started.start = started.end = drop;
  std::snprintf(started.uptime_before, sizeof started.uptime_before, "01:02:03");
  HistoryAddOutage(store_, started);
  struct Step {
    int64_t t;
    const char* totals;   // how the totals line begins
  };
  const Step steps[] = {
      {drop, "Drops: 2    Outages: 2    Down: 40 s (longest 40 s)"},
      {drop + 30, "Drops: 2    Outages: 2    Down: 1 min 10 s (longest 40 s)"},
      {drop + 75, "Drops: 2    Outages: 2    Down: 1 min 55 s (longest 1 min 15 s)"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.t - drop);
    HistoryTick(store_, s.t, nullptr);
    HistoryWindowTick(window_, s.t);
    ASSERT_TRUE(HistoryWindowWait(window_, kWaitMs));
    HistoryWindowView v = HistoryWindowQuery(window_);
    EXPECT_EQ(v.totals.rfind(s.totals, 0), 0u) << v.totals;
    EXPECT_EQ(v.rows.size(), 1u);   // the table as it was
    EXPECT_EQ(v.chart_points, 1440);
  }
}

// A span switch asks the worker and returns: while the worker's query is held the
// window thread runs its events and shows the span it had; switches made meanwhile
// replace the one not started, and only the last is shown.
TEST_F(HistoryWindowTest, SpanSwitchReturnsBeforeItsQueryEnds) {
  HistoryWindowShow(&window_, store_, nullptr, 0, kNow);
  ASSERT_TRUE(HistoryWindowWait(window_, kWaitMs));
  ASSERT_EQ(HistoryWindowQuery(window_).chart_points, 1440);   // the day

  std::binary_semaphore entered(0), gate(0);
  std::atomic<int> jobs{0};
  std::atomic<bool> hold{true};
  HistoryWindowSetWorkerHook(window_, [&] {
    jobs.fetch_add(1);
    if (!hold.load()) return;
    entered.release();
    // Held until the test lets it go; the bound only ends a test that failed.
    gate.try_acquire_for(std::chrono::milliseconds(kWaitMs));
  });
  HistoryWindowSetSpan(window_, HistorySpan::kMonth, kNow);
  ASSERT_TRUE(entered.try_acquire_for(std::chrono::milliseconds(kWaitMs)));   // the month's query is under way
  hold.store(false);
  HistoryWindowSetSpan(window_, HistorySpan::kWeek, kNow);
  HistoryWindowSetSpan(window_, HistorySpan::kYear, kNow);
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  HistoryWindowView held = HistoryWindowQuery(window_);
  EXPECT_TRUE(held.loading);
  EXPECT_EQ(held.span, HistorySpan::kYear);   // the choice shows at once
  EXPECT_EQ(held.chart_points, 1440);         // the day's data until the year's comes
  EXPECT_EQ(held.rows.size(), 1u);

  gate.release();
  ASSERT_TRUE(HistoryWindowWait(window_, kWaitMs));
  HistoryWindowView v = HistoryWindowQuery(window_);
  EXPECT_FALSE(v.loading);
  EXPECT_EQ(v.span, HistorySpan::kYear);
  EXPECT_EQ(v.chart_points, 1460);
  EXPECT_EQ(v.rows.size(), 365u);
  EXPECT_EQ(jobs.load(), 2);   // the month's and the year's; the week's was replaced before it began
}

TEST(HistoryWindowProblem, ShowsWhyTheHistoryIsNotKept) {
  History* store = HistoryOpen("/nonexistent-kestrow-dir/Kestrow.History", kNow);
  HistoryWindow* window = nullptr;
  HistoryWindowShow(&window, store, nullptr, 0, kNow);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(HistoryWindowWait(window, kWaitMs));
  HistoryWindowView v = HistoryWindowQuery(window);
  EXPECT_EQ(v.problem, "History off: cannot open Kestrow.History (No such file or directory)");
  EXPECT_TRUE(v.rows.empty());
  EXPECT_EQ(v.chart_points, 0);
  HistoryWindowClose(&window);
  QApplication::processEvents();
  EXPECT_EQ(window, nullptr);
  HistoryClose(store, kNow);
}

TEST(HistoryDuration, ReadsAsPeopleSayIt) {
  struct { int64_t s; const char* text; } cases[] = {
      {-5, "0 s"}, {0, "0 s"}, {59, "59 s"}, {60, "1 min 0 s"}, {133, "2 min 13 s"},
      {3599, "59 min 59 s"}, {3600, "1 h 00 min"}, {11100, "3 h 05 min"}, {86399, "23 h 59 min"},
      {86400, "1 d 0 h"}, {187200, "2 d 4 h"},
  };
  for (const auto& c : cases) EXPECT_EQ(HistoryDurationText(c.s), c.text) << c.s;
}

}  // namespace
