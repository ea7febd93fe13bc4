// The history store on real files: what it records, minute and hourly samples,
// outages across runs, and the span queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/history.h"
#include "history/schema.h"
#include "history_fixture.h"

namespace {

using StoreTest = HistoryDir;

OutageEvent Outage(OutageEventKind kind, OutageCause cause, int64_t start, int64_t end,
                   const char* before = "") {
  OutageEvent e{};
  e.kind = kind;
  e.cause = cause;
  e.start = start;
  e.end = end;
  e.downtime = end - start;
  std::snprintf(e.uptime_before, sizeof e.uptime_before, "%s", before);
  return e;
}

TEST_F(StoreTest, MinuteRowsHoldMinMeanMaxAndSecondsUp) {
  History* h = HistoryOpen(Path().c_str(), kT0);
  ASSERT_TRUE(HistoryRecording(h)) << HistoryProblem(h);
  // Minute 0: three readings, one of them with the line down; minute 1: one reading
  // and a tick without one; minute 2: nothing read at all.
  TickReading(h, kT0 + 1, 100, 1000);
  TickReading(h, kT0 + 2, 300, 3000, false);
  TickReading(h, kT0 + 59, 200, 2001);
  TickReading(h, kT0 + 60, 50, 500);
  HistoryTick(h, kT0 + 61, nullptr);
  HistoryTick(h, kT0 + 125, nullptr);
  std::vector<HistorySample> s;
  ASSERT_TRUE(HistorySamples(h, kT0, kT0 + 3600, 60, &s));
  ASSERT_EQ(s.size(), 2u);   // minute 1 is written when minute 2 begins
  EXPECT_EQ(s[0].t, kT0);
  EXPECT_EQ(s[0].seconds, 3);
  EXPECT_EQ(s[0].up_seconds, 2);
  EXPECT_EQ(s[0].tx_min, 100);
  EXPECT_EQ(s[0].tx_mean, 200);
  EXPECT_EQ(s[0].tx_max, 300);
  EXPECT_EQ(s[0].rx_min, 1000);
  EXPECT_EQ(s[0].rx_mean, 2000);   // 6001 / 3 rounded
  EXPECT_EQ(s[0].rx_max, 3000);
  EXPECT_EQ(s[1].t, kT0 + 60);
  EXPECT_EQ(s[1].seconds, 1);
  EXPECT_EQ(s[1].tx_mean, 50);
  HistoryClose(h, kT0 + 130);
}

TEST_F(StoreTest, RestartWithinAMinuteMergesIt) {
  History* h = HistoryOpen(Path().c_str(), kT0);
  TickReading(h, kT0 + 10, 10, 100);
  HistoryClose(h, kT0 + 11);   // the partial minute is written at close
  h = HistoryOpen(Path().c_str(), kT0 + 20);
  TickReading(h, kT0 + 30, 30, 300);
  HistoryClose(h, kT0 + 31);
  h = HistoryOpen(Path().c_str(), kT0 + 40);
  std::vector<HistorySample> s;
  ASSERT_TRUE(HistorySamples(h, kT0, kT0 + 60, 60, &s));
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].seconds, 2);
  EXPECT_EQ(s[0].tx_min, 10);
  EXPECT_EQ(s[0].tx_mean, 20);
  EXPECT_EQ(s[0].tx_max, 30);
  HistoryClose(h, kT0 + 41);
}

TEST_F(StoreTest, MinutesOlderThanThirtyDaysFoldIntoHours) {
  const int64_t old = kT0 - 40 * 86400;   // a whole hour, 40 days back
  History* h = HistoryOpen(Path().c_str(), old);
  // Two hours of one reading a minute: tx = minute index, rx = 1000 + minute index.
  for (int m = 0; m < 120; ++m) TickReading(h, old + m * 60, m, 1000 + m, m % 2 == 0);
  HistoryClose(h, old + 120 * 60);
  {
    RawDb raw(Path());
    EXPECT_EQ(raw.Int("SELECT count(*) FROM minute_samples"), 120);
  }
  // A run today folds them; a recent minute stays a minute.
  h = HistoryOpen(Path().c_str(), kT0);
  TickReading(h, kT0 + 5, 7, 8);
  HistoryClose(h, kT0 + 6);
  {
    RawDb raw(Path());
    EXPECT_EQ(raw.Int("SELECT count(*) FROM minute_samples"), 1);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM hour_samples"), 2);
  }
  h = HistoryOpen(Path().c_str(), kT0 + 10);
  std::vector<HistorySample> s;
  ASSERT_TRUE(HistorySamples(h, old, old + 7200, 3600, &s));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].t, old);
  EXPECT_EQ(s[0].seconds, 60);
  EXPECT_EQ(s[0].up_seconds, 30);
  EXPECT_EQ(s[0].tx_min, 0);
  EXPECT_EQ(s[0].tx_max, 59);
  EXPECT_EQ(s[0].tx_mean, 30);   // 0..59 sum 1770 / 60 = 29.5, rounded up
  EXPECT_EQ(s[1].tx_min, 60);
  EXPECT_EQ(s[1].rx_max, 1119);
  EXPECT_EQ(s[1].rx_mean, 1090);
  HistoryClose(h, kT0 + 11);
}

TEST_F(StoreTest, EventsAndOutagesAreWrittenAtTheirTick) {
  History* h = HistoryOpen(Path().c_str(), kT0);
  HistoryAddEvent(h, kT0 + 5, HistoryEventKind::kLinkDrop, "5:12:40");
  HistoryAddEvent(h, kT0 + 5, HistoryEventKind::kStatusChange, "Up", "Down");
  HistoryAddOutage(h, Outage(OutageEventKind::kStarted, OutageCause::kLineDrop, kT0 + 5, kT0 + 5, "5:12:40"));
  HistoryTick(h, kT0 + 5, nullptr);
  {
    // Another connection cannot read while the history holds the file: look after
    // the events through the queries instead.
    std::vector<HistoryOutage> o;
    ASSERT_TRUE(HistoryOutages(h, kT0, kT0 + 100, kT0 + 9, &o));
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].end, -1);
    EXPECT_EQ(o[0].downtime, 4);
    EXPECT_STREQ(o[0].uptime_before, "5:12:40");
  }
  HistoryAddOutage(h, Outage(OutageEventKind::kEnded, OutageCause::kLineDrop, kT0 + 5, kT0 + 8, "5:12:40"));
  HistoryTick(h, kT0 + 8, nullptr);
  HistoryClose(h, kT0 + 9);
  RawDb raw(Path());
  EXPECT_EQ(raw.Text("SELECT group_concat(kind || ':' || a || ':' || b, ' ') FROM events ORDER BY rowid"),
            "6:: 1:5:12:40: 2:Up:Down 7::");
  EXPECT_EQ(raw.Text("SELECT started || '-' || ended || ' ' || cause || ' ' || ended_offline FROM outages"),
            std::to_string(kT0 + 5) + "-" + std::to_string(kT0 + 8) + " 1 0");
}

// A reboot: the connection ends (a watching gap), the drop is seen on coming
// back (a line drop while the gap is open), and both end at the same update,
// the gap first. Each end closes its own outage, whichever order they come in.
struct OverlapCase {
  const char* name;
  bool line_ends_first;
};
void PrintTo(const OverlapCase& c, std::ostream* os) { *os << c.name; }

class OverlappingOutages : public HistoryDir, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(OverlappingOutages, EachEndClosesItsOwnOutage) {
  History* h = HistoryOpen(Path().c_str(), kT0);
  const OutageEvent gap = Outage(OutageEventKind::kEnded, OutageCause::kConnectionEnded, kT0 + 5, kT0 + 9);
  const OutageEvent drop = Outage(OutageEventKind::kEnded, OutageCause::kLineDrop, kT0 + 8, kT0 + 9, "1:23:25");
  HistoryAddOutage(h, Outage(OutageEventKind::kStarted, OutageCause::kConnectionEnded, kT0 + 5, kT0 + 5));
  HistoryTick(h, kT0 + 5, nullptr);
  HistoryAddOutage(h, Outage(OutageEventKind::kStarted, OutageCause::kLineDrop, kT0 + 8, kT0 + 8, "1:23:25"));
  HistoryTick(h, kT0 + 8, nullptr);
  HistoryAddOutage(h, GetParam().line_ends_first ? drop : gap);
  HistoryAddOutage(h, GetParam().line_ends_first ? gap : drop);
  HistoryTick(h, kT0 + 9, nullptr);
  HistoryClose(h, kT0 + 10);
  RawDb raw(Path());
  const std::string t0 = std::to_string(kT0);
  EXPECT_EQ(raw.Text("SELECT group_concat((started - " + t0 + ") || '-' || (ended - " + t0 +
                     ") || ' ' || cause || ' ' || uptime_before, ', ') FROM (SELECT * FROM outages ORDER BY started)"),
            "5-9 3 , 8-9 1 1:23:25");
}

INSTANTIATE_TEST_SUITE_P(Orders, OverlappingOutages, ::testing::Values(
    OverlapCase{"GapEndsFirst", false}, OverlapCase{"LineEndsFirst", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, OutageOpenAtExitEndsAtTheNextStartAsSeenLast) {
  History* h = HistoryOpen(Path().c_str(), kT0);
  HistoryAddOutage(h, Outage(OutageEventKind::kStarted, OutageCause::kRouterUnreachable, kT0 + 10, kT0 + 10));
  for (int64_t t = kT0 + 10; t <= kT0 + 200; ++t) HistoryTick(h, t, nullptr);
  HistoryClose(h, kT0 + 250);   // still out when Kestrow stops
  h = HistoryOpen(Path().c_str(), kT0 + 5000);
  std::vector<HistoryOutage> o;
  ASSERT_TRUE(HistoryOutages(h, kT0, kT0 + 6000, kT0 + 5001, &o));
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].end, kT0 + 250);
  EXPECT_EQ(o[0].downtime, 240);
  EXPECT_TRUE(o[0].ended_offline);
  EXPECT_EQ(o[0].cause, OutageCause::kRouterUnreachable);
  HistoryClose(h, kT0 + 5002);
}

// Outages newest first; the line's totals over the watched time, the watching's
// gaps beside them, and availability as the share of watched time the line was up.
TEST_F(StoreTest, SpanQueriesGiveOutagesNewestFirstAndTotals) {
  History* h = HistoryOpen(Path().c_str(), kT0);
  struct { OutageCause cause; int64_t start, end; } rows[] = {
      {OutageCause::kLineDrop, kT0 + 100, kT0 + 160},           // 60 s of the line
      {OutageCause::kWrongPassword, kT0 + 1000, kT0 + 1005},    // 5 s not watched
      {OutageCause::kRouterUnreachable, kT0 + 3500, kT0 + 3700},// 100 s not watched inside the first hour
  };
  for (const auto& r : rows) {
    HistoryAddOutage(h, Outage(OutageEventKind::kStarted, r.cause, r.start, r.start));
    HistoryAddOutage(h, Outage(OutageEventKind::kEnded, r.cause, r.start, r.end));
  }
  HistoryAddEvent(h, kT0 + 100, HistoryEventKind::kLinkDrop, "1:00:00");
  HistoryAddEvent(h, kT0 + 4000, HistoryEventKind::kLinkDrop, "0:05:00");
  // A reading every second the status screen was seen; the line down in its outage.
  auto in = [](int64_t t, int64_t from, int64_t to) { return t >= from && t < to; };
  for (int64_t t = kT0; t < kT0 + 4000; ++t) {
    if (in(t, kT0 + 1000, kT0 + 1005) || in(t, kT0 + 3500, kT0 + 3700)) {
      HistoryTick(h, t, nullptr);
    } else {
      TickReading(h, t, 100, 1000, !in(t, kT0 + 100, kT0 + 160));
    }
  }
  HistoryTick(h, kT0 + 4000, nullptr);

  std::vector<HistoryOutage> o;
  ASSERT_TRUE(HistoryOutages(h, kT0, kT0 + 3600, kT0 + 7200, &o));
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].start, kT0 + 3500);
  EXPECT_EQ(o[1].start, kT0 + 1000);
  EXPECT_EQ(o[1].cause, OutageCause::kWrongPassword);
  EXPECT_EQ(o[2].start, kT0 + 100);
  EXPECT_EQ(o[0].downtime, 200);   // the whole outage, not clipped

  HistoryTotals t;
  ASSERT_TRUE(HistoryTotalsOf(h, kT0, kT0 + 3600, kT0 + 7200, &t));
  EXPECT_EQ(t.drops, 1);
  EXPECT_EQ(t.outages, 1);         // the line's only
  EXPECT_EQ(t.downtime, 60);
  EXPECT_EQ(t.longest, 60);
  EXPECT_EQ(t.gaps, 2);
  EXPECT_EQ(t.observed, 3600);
  EXPECT_EQ(t.watched, 3600 - 5 - 100);
  EXPECT_EQ(t.watched_up, 3600 - 5 - 100 - 60);
  EXPECT_EQ(t.unwatched, 105);
  EXPECT_NEAR(t.availability, 100.0 * (3600 - 165) / (3600 - 105), 1e-9);

  // A span reaching back before the history began counts only what was observed.
  ASSERT_TRUE(HistoryTotalsOf(h, kT0 - 86400, kT0 + 3600, kT0 + 3600, &t));
  EXPECT_EQ(t.observed, 3600);
  // Nothing observed yet: no availability.
  ASSERT_TRUE(HistoryTotalsOf(h, kT0 - 86400, kT0 - 3600, kT0 + 3600, &t));
  EXPECT_EQ(t.observed, 0);
  EXPECT_LT(t.availability, 0);
  HistoryClose(h, kT0 + 7200);
}

// A router read every few seconds: each reading showed the line up, but its
// uptime said it was out for 3 s between two of them. The line was not up in
// those seconds, whatever the readings' seconds say; a line outage's seconds in a
// watching gap were not watched and are not taken off twice.
TEST_F(StoreTest, ALineOutageBetweenTwoUpReadingsIsNotAvailable) {
  History* h = HistoryOpen(Path().c_str(), kT0);
  struct { OutageCause cause; int64_t start, end; } rows[] = {
      {OutageCause::kLineDrop, kT0 + 20, kT0 + 23},               // between two readings
      {OutageCause::kLineDrop, kT0 + 150, kT0 + 190},             // 30 s of it unwatched
      {OutageCause::kRouterUnreachable, kT0 + 160, kT0 + 200},    // the watching's gap
  };
  for (const auto& r : rows) {
    HistoryAddOutage(h, Outage(OutageEventKind::kStarted, r.cause, r.start, r.start));
    HistoryAddOutage(h, Outage(OutageEventKind::kEnded, r.cause, r.start, r.end));
  }
  for (int64_t t = kT0; t < kT0 + 240; ++t) {
    if (t >= kT0 + 160 && t < kT0 + 200) {
      HistoryTick(h, t, nullptr);
    } else {
      TickReading(h, t, 100, 1000, !(t >= kT0 + 150 && t < kT0 + 160));
    }
  }
  HistoryTick(h, kT0 + 240, nullptr);
  HistoryTotals t;
  ASSERT_TRUE(HistoryTotalsOf(h, kT0, kT0 + 240, kT0 + 240, &t));
  EXPECT_EQ(t.downtime, 3 + 40);
  EXPECT_EQ(t.watched, 240 - 40);
  EXPECT_EQ(t.watched_up, 240 - 40 - 3 - 10);
  EXPECT_NEAR(t.availability, 100.0 * (240 - 53) / (240 - 40), 1e-9);
  HistoryClose(h, kT0 + 240);
}

// A file as the schema of version 3 holds it, written before the line and the
// watching were told apart: causes 2 and 3 read as watching gaps, 1 as the line;
// the time between a program stop and the next start is unwatched, not available.
TEST_F(StoreTest, AStoredHistoryKeepsItsMeaning) {
  {
    RawDb raw(Path());
    ASSERT_EQ(HistoryMigrate(raw.get(), 0, 3), SQLITE_OK);
    std::string sql = "BEGIN;";
    auto at = [](int64_t s) { return std::to_string(kT0 + s); };
    sql += "INSERT INTO events(t, kind) VALUES(" + at(0) + ", 6);";
    sql += "INSERT INTO events(t, kind) VALUES(" + at(1800) + ", 7);";   // stopped for 20 min
    sql += "INSERT INTO events(t, kind) VALUES(" + at(3000) + ", 6);";
    sql += "INSERT INTO events(t, kind, a) VALUES(" + at(300) + ", 1, '2:00:00');";
    // A wrong password's 10 minutes, once taken for the line, and a refused port.
    sql += "INSERT INTO outages(started, ended, cause, seen_until) VALUES(" + at(600) + ", " + at(1200) + ", 3, " +
           at(1200) + ");";
    sql += "INSERT INTO outages(started, ended, cause, seen_until) VALUES(" + at(3000) + ", " + at(3060) + ", 2, " +
           at(3060) + ");";
    sql += "INSERT INTO outages(started, ended, cause, uptime_before, seen_until) VALUES(" + at(300) + ", " + at(360) +
           ", 1, '2:00:00', " + at(360) + ");";
    // Minutes watched: 0-10 (its minute 5 with the line down), 20-30 and 51-60.
    for (int m = 0; m < 60; ++m) {
      if (m >= 10 && m < 20) continue;
      if (m >= 30 && m < 51) continue;
      sql += "INSERT INTO minute_samples VALUES(" + at(m * 60) + ", 60, " + (m == 5 ? "0" : "60") +
             ", 100, 6000, 100, 1000, 60000, 1000);";
    }
    sql += "PRAGMA user_version = 3; COMMIT;";
    raw.Exec(sql);
  }
  History* h = HistoryOpen(Path().c_str(), kT0 + 3600, true);
  ASSERT_TRUE(HistoryRecording(h)) << HistoryProblem(h);
  HistoryTotals t;
  ASSERT_TRUE(HistoryTotalsOf(h, kT0, kT0 + 3600, kT0 + 3600, &t));
  EXPECT_EQ(t.drops, 1);
  EXPECT_EQ(t.outages, 1);
  EXPECT_EQ(t.downtime, 60);
  EXPECT_EQ(t.gaps, 2);
  EXPECT_EQ(t.observed, 3600);
  EXPECT_EQ(t.watched, 29 * 60);
  EXPECT_EQ(t.unwatched, 3600 - 29 * 60);
  EXPECT_NEAR(t.availability, 100.0 * 28 / 29, 1e-9);
  std::vector<HistoryOutage> o;
  ASSERT_TRUE(HistoryOutages(h, kT0, kT0 + 3600, kT0 + 3600, &o));
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].cause, OutageCause::kRouterUnreachable);
  EXPECT_EQ(o[1].cause, OutageCause::kConnectionEnded);
  EXPECT_EQ(o[2].cause, OutageCause::kLineDrop);
  HistoryClose(h, kT0 + 3600);
}

TEST(HistoryResolution, FitsEachSpanInAboutAScreenOfPoints) {
  struct { HistorySpan span; int64_t step; } cases[] = {
      {HistorySpan::kHour, 60},   {HistorySpan::kDay, 60},      {HistorySpan::kWeek, 600},
      {HistorySpan::kMonth, 1800}, {HistorySpan::kYear, 21600},
  };
  for (const auto& c : cases) {
    int64_t secs = HistorySpanSeconds(c.span);
    EXPECT_EQ(HistoryResolution(secs), c.step) << secs;
    EXPECT_LE(secs / HistoryResolution(secs), 1500) << secs;
  }
  EXPECT_EQ(HistoryResolution(10 * 365 * 86400) % 86400, 0);
  EXPECT_LE(10 * 365 * 86400 / HistoryResolution(10 * 365 * 86400), 1500);
}

TEST_F(StoreTest, SamplesOfASpanAreGroupedAtItsResolution) {
  History* h = HistoryOpen(Path().c_str(), kT0);
  for (int m = 0; m < 30; ++m) TickReading(h, kT0 + m * 60, 100 + m, 200);
  HistoryTick(h, kT0 + 30 * 60, nullptr);
  std::vector<HistorySample> s;
  ASSERT_TRUE(HistorySamples(h, kT0, kT0 + 3600, 600, &s));
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1].t, kT0 + 600);
  EXPECT_EQ(s[1].seconds, 10);
  EXPECT_EQ(s[1].tx_min, 110);
  EXPECT_EQ(s[1].tx_max, 119);
  // The span's edges: only minutes inside [from, to).
  ASSERT_TRUE(HistorySamples(h, kT0 + 60, kT0 + 120, 60, &s));
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].tx_min, 101);
  HistoryClose(h, kT0 + 30 * 60 + 1);
}

}  // namespace
