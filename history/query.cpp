// What the History window reads: outages, samples and totals of a span.
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "history/store.h"

namespace {

constexpr int64_t kMaxPoints = 1500;   // chart points per span, about a screen's width

// Rounded mean of `sum` over `n` readings; 0 when there are none.
int32_t Mean(int64_t sum, int64_t n) {
  if (n <= 0) return 0;
  // Adding half of n away from zero before the truncating division rounds to nearest: 7 over 2
  // gives (7 + 1) / 2 = 4, and -7 over 2 gives -4.
  int64_t m = (sum >= 0 ? sum + n / 2 : sum - n / 2) / n;
  return static_cast<int32_t>(std::clamp<int64_t>(m, INT32_MIN, INT32_MAX));
}

int32_t Narrow(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// `sql` prepared with the span bound: ?1 its start, ?2 its end, ?3 the step;
// null when it cannot be prepared.
sqlite3_stmt* PrepareSpan(sqlite3* db, const char* sql, int64_t from, int64_t to, int64_t step) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_int64(st, 1, from);
  sqlite3_bind_int64(st, 2, to);
  sqlite3_bind_int64(st, 3, step);
  return st;
}

// Seconds of [a_from, a_to) inside [b_from, b_to); 0 when they do not meet.
int64_t Overlap(int64_t a_from, int64_t a_to, int64_t b_from, int64_t b_to) {
  return std::max<int64_t>(0, std::min(a_to, b_to) - std::max(a_from, b_from));
}

// The first column of the first row of `sql` with ?1.. bound to `args`; `fallback` when NULL.
bool QueryInt(sqlite3* db, const char* sql, std::initializer_list<int64_t> args, int64_t fallback,
              int64_t* out) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return false;
  int i = 1;
  for (int64_t a : args) sqlite3_bind_int64(st, i++, a);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    *out = sqlite3_column_type(st, 0) == SQLITE_NULL ? fallback : sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  // No row counts as failure and leaves `out` untouched; the aggregates asked for here give one
  // row even on an empty table, where min() is NULL and yields `fallback`.
  return rc == SQLITE_ROW;
}

}  // namespace

int64_t HistorySpanSeconds(HistorySpan span) {
  switch (span) {
    case HistorySpan::kHour: return 3600;
    case HistorySpan::kDay: return 86400;
    case HistorySpan::kWeek: return 7 * 86400;
    case HistorySpan::kMonth: return 30 * 86400;
    case HistorySpan::kYear: return 365 * 86400;
  }
  return 3600;
}

int64_t HistoryResolution(int64_t seconds) {
  // Steps that fall on whole minutes and hours of the clock.
  static constexpr int64_t kSteps[] = {60,   120,  300,   600,   900,   1800,
                                       3600, 7200, 10800, 21600, 43200, 86400};
  for (int64_t step : kSteps) {
    // The first step that needs no more than 1500 points wins: a day (86400 s) fits 60 * 1500 =
    // 90000 and gets 60, a week gets 600, a year 21600.
    if (seconds <= step * kMaxPoints) return step;
  }
  // Beyond 1500 days the step is rounded up to whole days: 200000000 s needs 133333 s a point,
  // which becomes 2 days.
  int64_t days = (seconds / kMaxPoints + 86399) / 86400;
  return days * 86400;
}

namespace {

// HistoryOutages with h->db_lock held.
bool ReadOutages(History* h, int64_t from, int64_t to, int64_t now, std::vector<HistoryOutage>* out) {
  out->clear();
  if (!h->db) return false;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(h->db,
                              "SELECT started, ended, cause, uptime_before, ended_offline FROM outages"
                              " WHERE started < ?2 AND (ended IS NULL OR ended >= ?1)"
                              " ORDER BY started DESC, id DESC",
                              -1, &st, nullptr);
  if (rc != SQLITE_OK) return false;
  sqlite3_bind_int64(st, 1, from);
  sqlite3_bind_int64(st, 2, to);
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    HistoryOutage o{};
    o.start = sqlite3_column_int64(st, 0);
    bool open = sqlite3_column_type(st, 1) == SQLITE_NULL;
    o.end = open ? -1 : sqlite3_column_int64(st, 1);
    o.downtime = std::max<int64_t>(0, (open ? now : o.end) - o.start);
    int cause = sqlite3_column_int(st, 2);
    // A number this build does not know reads as watching trouble: never as a line outage.
    o.cause = cause >= 1 && cause <= kOutageCauseCount ? static_cast<OutageCause>(cause)
                                                       : OutageCause::kConnectionEnded;
    const unsigned char* up = sqlite3_column_text(st, 3);
    std::snprintf(o.uptime_before, sizeof o.uptime_before, "%s", up ? reinterpret_cast<const char*>(up) : "");
    o.ended_offline = sqlite3_column_int(st, 4) != 0;
    out->push_back(o);
  }
  sqlite3_finalize(st);
  return rc == SQLITE_DONE;
}

}  // namespace

bool HistoryOutages(History* h, int64_t from, int64_t to, int64_t now,
                    std::vector<HistoryOutage>* out) {
  out->clear();
  if (!h) return false;
  std::lock_guard<std::mutex> lock(h->db_lock);
  return ReadOutages(h, from, to, now, out);
}

bool HistorySamples(History* h, int64_t from, int64_t to, int64_t step,
                    std::vector<HistorySample>* out) {
  out->clear();
  if (!h || step <= 0) return false;
  std::lock_guard<std::mutex> lock(h->db_lock);
  if (!h->db) return false;
  sqlite3_stmt* st = PrepareSpan(
      h->db,
      "SELECT (t / ?3) * ?3 AS b, sum(n), sum(up), min(tx_min), sum(tx_sum), max(tx_max),"
      " min(rx_min), sum(rx_sum), max(rx_max) FROM ("
      "  SELECT * FROM hour_samples WHERE t >= ?1 AND t < ?2"
      "  UNION ALL SELECT * FROM minute_samples WHERE t >= ?1 AND t < ?2)"
      " GROUP BY b ORDER BY b",
      from, to, step);
  if (!st) return false;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    int64_t n = sqlite3_column_int64(st, 1);
    HistorySample s{};
    s.t = sqlite3_column_int64(st, 0);
    s.seconds = Narrow(n);
    s.up_seconds = Narrow(sqlite3_column_int64(st, 2));
    s.tx_min = Narrow(sqlite3_column_int64(st, 3));
    s.tx_mean = Mean(sqlite3_column_int64(st, 4), n);
    s.tx_max = Narrow(sqlite3_column_int64(st, 5));
    s.rx_min = Narrow(sqlite3_column_int64(st, 6));
    s.rx_mean = Mean(sqlite3_column_int64(st, 7), n);
    s.rx_max = Narrow(sqlite3_column_int64(st, 8));
    out->push_back(s);
  }
  sqlite3_finalize(st);
  return rc == SQLITE_DONE;
}

bool HistoryFigures(History* h, int64_t from, int64_t to, int64_t step, std::vector<HistoryFigurePoint>* out) {
  out->clear();
  if (!h || step <= 0) return false;
  std::lock_guard<std::mutex> lock(h->db_lock);
  if (!h->db) return false;
  sqlite3_stmt* st = PrepareSpan(
      h->db,
      "SELECT (t / ?3) * ?3 AS b, figure, sum(n), sum(total) FROM ("
      "  SELECT * FROM hour_figures WHERE t >= ?1 AND t < ?2"
      "  UNION ALL SELECT * FROM minute_figures WHERE t >= ?1 AND t < ?2)"
      " GROUP BY b, figure ORDER BY b",
      from, to, step);
  if (!st) return false;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    HistoryFigurePoint p{};
    const unsigned char* name = sqlite3_column_text(st, 1);
    const FigureTraits* traits = name ? FigureTraitsNamed(reinterpret_cast<const char*>(name)) : nullptr;
    if (!traits) continue;   // a figure this build does not know
    p.figure = traits->figure;
    p.t = sqlite3_column_int64(st, 0);
    const int64_t n = sqlite3_column_int64(st, 2);
    if (n <= 0) continue;
    p.seconds = Narrow(n);
    const int64_t total = sqlite3_column_int64(st, 3);
    if (FigureTraitsOf(p.figure).kind == FigureKind::kCounter) {
      p.value = total;
    } else {
      p.value = (total >= 0 ? total + n / 2 : total - n / 2) / n;
    }
    out->push_back(p);
  }
  sqlite3_finalize(st);
  // Each point's figures in the order of kFigures (SQLite orders the names as text).
  for (size_t i = 0; i < out->size();) {
    size_t j = i;
    while (j < out->size() && (*out)[j].t == (*out)[i].t) ++j;
    std::sort(out->begin() + static_cast<std::ptrdiff_t>(i), out->begin() + static_cast<std::ptrdiff_t>(j),
              [](const HistoryFigurePoint& a, const HistoryFigurePoint& b) { return a.figure < b.figure; });
    i = j;
  }
  return rc == SQLITE_DONE;
}

namespace {

// Seconds of [from, to) inside a line outage of `outages` and outside every
// watching gap of it (an outage under way ends at `now`). Neither kind overlaps
// its own kind.
int64_t WatchedLineDown(const std::vector<HistoryOutage>& outages, int64_t from, int64_t to, int64_t now) {
  int64_t down = 0;
  for (const HistoryOutage& line : outages) {
    if (!OutageCauseIsLine(line.cause)) continue;
    const int64_t a = std::max(line.start, from), b = std::min(line.end < 0 ? now : line.end, to);
    if (b <= a) continue;
    down += b - a;
    for (const HistoryOutage& gap : outages) {
      if (!OutageCauseIsLine(gap.cause)) down -= Overlap(gap.start, gap.end < 0 ? now : gap.end, a, b);
    }
  }
  return std::max<int64_t>(down, 0);
}

}  // namespace

bool HistoryTotalsOf(History* h, int64_t from, int64_t to, int64_t now, HistoryTotals* out) {
  *out = HistoryTotals{};
  out->availability = -1;
  if (!h) return false;
  std::lock_guard<std::mutex> lock(h->db_lock);
  std::vector<HistoryOutage> outages;
  if (!ReadOutages(h, from, to, now, &outages)) return false;
  int64_t drops = 0, first = 0, watched = 0, up = 0;
  if (!QueryInt(h->db, "SELECT count(*) FROM events WHERE kind = 1 AND t >= ?1 AND t < ?2",
                {from, to}, 0, &drops) ||
      !QueryInt(h->db, "SELECT min(t) FROM events", {}, now, &first) ||
      !QueryInt(h->db,
                "SELECT sum(n) FROM (SELECT n FROM hour_samples WHERE t >= ?1 AND t < ?2"
                " UNION ALL SELECT n FROM minute_samples WHERE t >= ?1 AND t < ?2)",
                {from, to}, 0, &watched) ||
      !QueryInt(h->db,
                "SELECT sum(up) FROM (SELECT up FROM hour_samples WHERE t >= ?1 AND t < ?2"
                " UNION ALL SELECT up FROM minute_samples WHERE t >= ?1 AND t < ?2)",
                {from, to}, 0, &up)) {
    return false;
  }
  int64_t upto = std::min(to, now);
  for (const HistoryOutage& o : outages) {
    first = std::min(first, o.start);
    if (!OutageCauseIsLine(o.cause)) {
      ++out->gaps;
      continue;
    }
    int64_t d = Overlap(o.start, o.end < 0 ? now : o.end, from, upto);
    ++out->outages;
    out->downtime += d;
    out->longest = std::max(out->longest, d);
  }
  out->drops = Narrow(drops);
  // Up to the minute under way, whose readings are written when it ends.
  const int64_t written = std::min(upto, now >= 0 ? now - now % 60 : now);
  out->observed = Overlap(first, written, from, written);
  out->watched = std::clamp<int64_t>(watched, 0, out->observed);
  // The line's outages in the written, watched time: a router read every few
  // seconds can be out between two readings that both showed it up, and its
  // outage then tells what the readings' seconds could not.
  const int64_t line_down = WatchedLineDown(outages, from, written, now);
  out->watched_up = std::clamp<int64_t>(std::min(up, out->watched - line_down), 0, out->watched);
  out->unwatched = out->observed - out->watched;
  if (out->watched > 0) {
    out->availability = 100.0 * static_cast<double>(out->watched_up) / static_cast<double>(out->watched);
  }
  return true;
}
