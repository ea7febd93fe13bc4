// The history's write path: what a tick brings is gathered in memory and written
// in one transaction at the tick (events, outages) or once a minute (samples).
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "history/store.h"
#include "history/write.h"
#include "settings/text.h"
#include "status/figure_count.h"

namespace {

// Turns readings, events and outage changes into rows of an SQLite file. HistoryTick adds a
// reading to the minute under way; when the clock enters another minute, HistoryEndMinute queues
// it, and HistoryFlush writes the queued events, outages and minutes, folding old minutes into
// hours when the hour has changed. Queued items leave memory after a successful commit or when a
// full queue gives up an old one, which adds to `lost`; a failed write is thus tried again with
// the same rows. Adding to the queues takes no lock, while the flush needs db_lock held.
constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;

// Floor of t / unit times unit, also for times before the epoch.
int64_t FloorTo(int64_t t, int64_t unit) {
  // Division truncates toward zero, so a negative remainder needs one step down: t = -61 with unit
  // 60 gives q = -1, then -2, so -120.
  int64_t q = t / unit;
  if (t % unit < 0) --q;
  return q * unit;
}

bool AnyOutageDirty(const History* h) {
  for (int i = 0; i < h->n_outages; ++i) {
    if (h->outages[i].dirty) return true;
  }
  return false;
}

// The open outage record, or null.
// The open outage that `ended` ends. The line's and the watching's may be open
// at once (a drop seen on coming back after a gap): it is the open one of its
// kind that started at its start, else the latest open one of its kind, else
// the latest open one.
OutageRecord* OpenOutageFor(History* h, const OutageEvent& ended) {
  OutageRecord* same_kind = nullptr;
  OutageRecord* any = nullptr;
  for (int i = h->n_outages - 1; i >= 0; --i) {
    OutageRecord* r = &h->outages[i];
    if (r->end >= 0) continue;
    if (!any) any = r;
    if (OutageCauseIsLine(r->cause) != OutageCauseIsLine(ended.cause)) continue;
    if (r->start == ended.start) return r;
    if (!same_kind) same_kind = r;
  }
  return same_kind ? same_kind : any;
}

// A free outage slot: at the end, or made by letting the oldest ended one go.
OutageRecord* NewOutage(History* h) {
  if (h->n_outages == kPendingOutages) {
    int victim = -1;
    for (int i = 0; i < h->n_outages && victim < 0; ++i) {
      if (h->outages[i].end >= 0) victim = i;
    }
    // With no ended record to give up, the oldest open one goes.
    if (victim < 0) victim = 0;
    // The later records move down one slot, so pointers into `outages` taken before this call no
    // longer fit.
    std::memmove(&h->outages[victim], &h->outages[victim + 1],
                 sizeof(OutageRecord) * static_cast<size_t>(h->n_outages - victim - 1));
    --h->n_outages;
    ++h->lost;
  }
  OutageRecord* r = &h->outages[h->n_outages++];
  std::memset(r, 0, sizeof *r);
  r->end = -1;
  return r;
}

// Binds and steps one prepared statement; returns the SQLite result (SQLITE_DONE on success).
int StepReset(sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  // A reset alone keeps the old bindings. WriteOutages leaves `ended` unbound for an open outage
  // and relies on this to get NULL, not the end time of the row before.
  sqlite3_clear_bindings(st);
  return rc;
}

int WriteEvents(History* h) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(h->db, "INSERT INTO events(t, kind, a, b) VALUES(?, ?, ?, ?)", -1, &st,
                              nullptr);
  for (int i = 0; rc == SQLITE_OK && i < h->n_events; ++i) {
    const PendingEvent& e = h->events[i];
    sqlite3_bind_int64(st, 1, e.t);
    sqlite3_bind_int(st, 2, static_cast<int>(e.kind));
    // SQLITE_STATIC makes no copy; the text stays put until StepReset has run and dropped the
    // binding.
    sqlite3_bind_text(st, 3, e.a, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, e.b, -1, SQLITE_STATIC);
    rc = StepReset(st);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(st);
  return rc;
}

// Writes the dirty outages; the row ids of new ones go to ids[i] (applied after the commit).
int WriteOutages(History* h, int64_t ids[kPendingOutages]) {
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* upd = nullptr;
  int rc = sqlite3_prepare_v2(h->db,
                              "INSERT INTO outages(started, ended, cause, uptime_before, seen_until)"
                              " VALUES(?1, ?2, ?3, ?4, ?5)",
                              -1, &ins, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(h->db,
                            "UPDATE outages SET started = ?1, ended = ?2, cause = ?3,"
                            " uptime_before = ?4, seen_until = ?5 WHERE id = ?6",
                            -1, &upd, nullptr);
  }
  for (int i = 0; rc == SQLITE_OK && i < h->n_outages; ++i) {
    const OutageRecord& r = h->outages[i];
    // Clean records need their id copied too, because ClearWritten assigns ids[i] to every record;
    // a zero there would make a known outage be inserted a second time.
    ids[i] = r.db_id;
    if (!r.dirty) continue;
    sqlite3_stmt* st = r.db_id ? upd : ins;
    sqlite3_bind_int64(st, 1, r.start);
    if (r.end >= 0) sqlite3_bind_int64(st, 2, r.end);
    sqlite3_bind_int(st, 3, static_cast<int>(r.cause));
    sqlite3_bind_text(st, 4, r.uptime_before, -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 5, r.seen_until);
    if (r.db_id) sqlite3_bind_int64(st, 6, r.db_id);
    rc = StepReset(st);
    if (rc == SQLITE_DONE) {
      rc = SQLITE_OK;
      // The new id stays out of the record until the commit: after a rollback the record would
      // otherwise name a row that does not exist, and later updates would change nothing.
      if (!r.db_id) ids[i] = sqlite3_last_insert_rowid(h->db);
    }
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(upd);
  return rc;
}

// A minute written twice (a restart within it, the clock set back) is merged.
constexpr const char kUpsertMerge[] =
    " ON CONFLICT(t) DO UPDATE SET n = n + excluded.n, up = up + excluded.up,"
    " tx_min = min(tx_min, excluded.tx_min), tx_sum = tx_sum + excluded.tx_sum,"
    " tx_max = max(tx_max, excluded.tx_max), rx_min = min(rx_min, excluded.rx_min),"
    " rx_sum = rx_sum + excluded.rx_sum, rx_max = max(rx_max, excluded.rx_max)";

int WriteMinutes(History* h) {
  std::string sql = "INSERT INTO minute_samples VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)";
  sql += kUpsertMerge;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(h->db, sql.c_str(), -1, &st, nullptr);
  for (int i = 0; rc == SQLITE_OK && i < h->n_minutes; ++i) {
    const SampleRow& m = h->minutes[i];
    // The INSERT names no columns, so this order must match the column order of minute_samples.
    const int64_t v[] = {m.t, m.n, m.up, m.tx_min, m.tx_sum, m.tx_max, m.rx_min, m.rx_sum, m.rx_max};
    for (int k = 0; k < 9; ++k) sqlite3_bind_int64(st, k + 1, v[k]);
    rc = StepReset(st);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(st);
  return rc;
}

// A minute's figures written twice are merged as its samples are.
constexpr const char kFigureUpsert[] =
    " ON CONFLICT(t, figure) DO UPDATE SET n = n + excluded.n, total = total + excluded.total";

int WriteFigures(History* h) {
  std::string sql = "INSERT INTO minute_figures(t, figure, n, total) VALUES(?, ?, ?, ?)";
  sql += kFigureUpsert;
  sqlite3_stmt* st = nullptr;
  int rc = SQLITE_OK;
  for (int i = 0; rc == SQLITE_OK && i < h->n_minutes; ++i) {
    const SampleRow& m = h->minutes[i];
    for (int k = 0; rc == SQLITE_OK && k < kFigureCount; ++k) {
      if (m.figures.n[k] <= 0) continue;
      if (!st) rc = sqlite3_prepare_v2(h->db, sql.c_str(), -1, &st, nullptr);
      if (rc != SQLITE_OK) break;
      sqlite3_bind_int64(st, 1, m.t);
      sqlite3_bind_text(st, 2, kFigures[k].name, -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 3, m.figures.n[k]);
      sqlite3_bind_int64(st, 4, m.figures.total[k]);
      rc = StepReset(st);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(st);
  return rc;
}

// Folds the figures of the minutes that Fold folds, with the same cutoff.
int FoldFigures(History* h, int64_t cutoff) {
  std::string sql =
      "INSERT INTO hour_figures(t, figure, n, total) SELECT (t / 3600) * 3600, figure, sum(n), sum(total)"
      " FROM minute_figures WHERE t < ?1 GROUP BY t / 3600, figure";
  sql += kFigureUpsert;
  for (const char* step : {sql.c_str(), "DELETE FROM minute_figures WHERE t < ?1"}) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(h->db, step, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_int64(st, 1, cutoff);
      rc = StepReset(st);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Adds the figures of one reading to the minute under way: a gauge's reading to
// its sum, a counter's increase since its last reading (FigureIncrease). A gauge
// is taken only while the line is up: a line out of sync has no margin or sync
// rate, and the 0 a router shows then would pull the minute's mean below any
// value the line had.
void AddFigures(History* h, const LineFigures& f, bool line_up) {
  FigureSums& m = h->minute.figures;
  for (const FigureTraits& t : kFigures) {
    const int i = static_cast<int>(t.figure);
    const int64_t v = f.value[i];
    if (v == kFigureNone || v > kHistoryFigureLimit || v < -kHistoryFigureLimit) continue;
    if (t.kind == FigureKind::kCounter) {
      if (v < 0) continue;   // no count is negative
      m.total[i] += FigureIncrease(h->counter_last[i], v);   // at most 60 x the limit a minute
      h->counter_last[i] = v;
    } else {
      if (!line_up) continue;
      m.total[i] += v;
    }
    ++m.n[i];
  }
}

// Folds the minutes of whole hours older than kHistoryMinuteDays into hourly rows.
int Fold(History* h, int64_t now) {
  int64_t cutoff = FloorTo(now - kHistoryMinuteDays * 86400, kHour);
  std::string sql =
      "INSERT INTO hour_samples SELECT (t / 3600) * 3600, sum(n), sum(up), min(tx_min), sum(tx_sum),"
      " max(tx_max), min(rx_min), sum(rx_sum), max(rx_max) FROM minute_samples WHERE t < ?1"
      " GROUP BY t / 3600";
  sql += kUpsertMerge;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(h->db, sql.c_str(), -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, cutoff);
    rc = StepReset(st);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_prepare_v2(h->db, "DELETE FROM minute_samples WHERE t < ?1", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, cutoff);
    rc = StepReset(st);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(st);
  if (rc == SQLITE_OK) rc = FoldFigures(h, cutoff);
  return rc;
}

// After a commit: drops what was written, keeps the open outage (now clean).
void ClearWritten(History* h, const int64_t ids[kPendingOutages]) {
  h->n_events = 0;
  h->n_minutes = 0;
  int kept = 0;
  for (int i = 0; i < h->n_outages; ++i) {
    OutageRecord r = h->outages[i];
    r.db_id = ids[i];
    r.dirty = false;
    // Ended outages are finished once stored; an open one stays with its row id, so its later
    // changes update the same row.
    if (r.end < 0) h->outages[kept++] = r;
  }
  h->n_outages = kept;
}

}  // namespace

void HistoryEndMinute(History* h) {
  if (!h->have_minute) return;
  if (h->n_minutes == kPendingMinutes) {
    std::memmove(&h->minutes[0], &h->minutes[1], sizeof(SampleRow) * (kPendingMinutes - 1));
    --h->n_minutes;
    ++h->lost;
  }
  h->minutes[h->n_minutes++] = h->minute;
  h->have_minute = false;
}

void HistoryFlush(History* h, int64_t now) {
  if (!h->db || now < h->retry_at) return;
  bool fold = FloorTo(now, kHour) != h->fold_hour;
  if (!fold && h->n_events == 0 && h->n_minutes == 0 && !AnyOutageDirty(h)) return;

  int64_t ids[kPendingOutages] = {};
  int rc = sqlite3_exec(h->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = WriteEvents(h);
  if (rc == SQLITE_OK) rc = WriteOutages(h, ids);
  if (rc == SQLITE_OK) rc = WriteMinutes(h);
  if (rc == SQLITE_OK) rc = WriteFigures(h);
  if (rc == SQLITE_OK && fold) rc = Fold(h, now);
  if (rc == SQLITE_OK) rc = sqlite3_exec(h->db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_exec(h->db, "ROLLBACK", nullptr, nullptr, nullptr);
    h->problem = HistoryReason(h, h->db, rc, "write");
    h->retry_at = now + kRetrySeconds;
    if (HistoryDamaged(rc)) HistoryCloseFile(h);   // the next attempt sets it aside
    return;
  }
  ClearWritten(h, ids);
  if (fold) h->fold_hour = FloorTo(now, kHour);
  h->problem.clear();
  if (h->lost > 0) {
    h->notice = "History incomplete: " + std::to_string(h->lost) +
                " records were let go while the file could not be written";
  }
}

void HistoryAddEvent(History* h, int64_t t, HistoryEventKind kind, const char* a, const char* b) {
  if (!h) return;
  if (h->n_events == kPendingEvents) {
    std::memmove(&h->events[0], &h->events[1], sizeof(PendingEvent) * (kPendingEvents - 1));
    --h->n_events;
    ++h->lost;
  }
  PendingEvent* e = &h->events[h->n_events++];
  e->t = t;
  e->kind = kind;
  SetText(e->a, a);
  SetText(e->b, b);
}

void HistoryAddOutage(History* h, const OutageEvent& ev) {
  if (!h) return;
  OutageRecord* r = ev.kind == OutageEventKind::kEnded ? OpenOutageFor(h, ev) : nullptr;
  if (!r) {
    r = NewOutage(h);
    r->start = ev.start;
  }
  r->end = ev.kind == OutageEventKind::kEnded ? std::max(ev.end, r->start) : -1;
  r->seen_until = ev.kind == OutageEventKind::kEnded ? r->end : ev.start;
  r->cause = ev.cause;
  SetText(r->uptime_before, ev.uptime_before);
  r->dirty = true;
}

void HistoryOutageSeen(History* h, int64_t now) {
  for (int i = 0; i < h->n_outages; ++i) {
    OutageRecord* open = &h->outages[i];
    if (open->end >= 0) continue;
    open->seen_until = std::max(open->seen_until, now);
    open->dirty = true;
  }
}

void HistoryTick(History* h, int64_t now, const HistoryReading* reading) {
  if (!h) return;
  int64_t minute = FloorTo(now, kMinute);
  bool new_minute = minute != h->minute.t;
  if (new_minute) {
    HistoryEndMinute(h);
    HistoryOutageSeen(h, now);   // once a minute
    h->minute = SampleRow{};
    h->minute.t = minute;
  }
  if (reading) {
    SampleRow& m = h->minute;
    int64_t tx = reading->tx_rate, rx = reading->rx_rate;
    if (!h->have_minute) {
      m.tx_min = m.tx_max = tx;
      m.rx_min = m.rx_max = rx;
      h->have_minute = true;
    }
    ++m.n;
    if (reading->line_up) ++m.up;
    m.tx_min = std::min(m.tx_min, tx);
    m.tx_max = std::max(m.tx_max, tx);
    m.tx_sum += tx;
    m.rx_min = std::min(m.rx_min, rx);
    m.rx_max = std::max(m.rx_max, rx);
    m.rx_sum += rx;
    if (reading->figures) AddFigures(h, *reading->figures, reading->line_up);
  }
  bool pending = h->n_events > 0 || h->n_minutes > 0 || AnyOutageDirty(h);
  if (!pending || now < h->retry_at) return;
  std::unique_lock<std::mutex> lock(h->db_lock, std::try_to_lock);
  if (!lock.owns_lock()) return;   // a query is reading: what is pending waits for the next tick
  if (!h->db) HistoryOpenFile(h, now);
  HistoryFlush(h, now);
}
