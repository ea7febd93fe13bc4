// The history's schema, step by step. A step is never changed once released: a new
// column or table is a new step at the end, so that a database of any earlier version
// is brought up to date by running the steps after its version in order.
#include "history/schema.h"

#include <sqlite3.h>

#include <cstdio>

namespace {

// Step k brings version k - 1 to version k.
constexpr const char* kSteps[] = {
    // 1: events as seen, outages derived from them.
    "CREATE TABLE events("
    "  t INTEGER NOT NULL,"                 // seconds since the epoch
    "  kind INTEGER NOT NULL,"              // HistoryEventKind
    "  a TEXT NOT NULL DEFAULT '',"
    "  b TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE outages("
    "  id INTEGER PRIMARY KEY,"
    "  started INTEGER NOT NULL,"
    "  ended INTEGER,"                      // NULL while open
    "  cause INTEGER NOT NULL,"             // OutageCause
    "  uptime_before TEXT NOT NULL DEFAULT '');",

    // 2: rate samples, per minute and folded per hour. Sums rather than means, so
    // that folding is exact: mean = sum / n.
    "CREATE TABLE minute_samples("
    "  t INTEGER PRIMARY KEY,"              // start of the minute
    "  n INTEGER NOT NULL,"                 // seconds with a reading
    "  up INTEGER NOT NULL,"                // of those, seconds the status was Up
    "  tx_min INTEGER NOT NULL, tx_sum INTEGER NOT NULL, tx_max INTEGER NOT NULL,"
    "  rx_min INTEGER NOT NULL, rx_sum INTEGER NOT NULL, rx_max INTEGER NOT NULL);"
    "CREATE TABLE hour_samples("
    "  t INTEGER PRIMARY KEY,"              // start of the hour
    "  n INTEGER NOT NULL, up INTEGER NOT NULL,"
    "  tx_min INTEGER NOT NULL, tx_sum INTEGER NOT NULL, tx_max INTEGER NOT NULL,"
    "  rx_min INTEGER NOT NULL, rx_sum INTEGER NOT NULL, rx_max INTEGER NOT NULL);",

    // 3: how long an open outage is known to have lasted, outages closed at the next
    // start, and the indexes the span queries use.
    "ALTER TABLE outages ADD COLUMN seen_until INTEGER;"
    "UPDATE outages SET seen_until = coalesce(ended, started);"
    "ALTER TABLE outages ADD COLUMN ended_offline INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX events_t ON events(t);"
    "CREATE INDEX outages_started ON outages(started);",

    // 4: the line quality figures beside the rate samples, one row per minute (or
    // hour) and figure the router showed; the rate rows are untouched. `figure` is
    // the figure's stable name (status/figures.h); `n` the seconds it was shown;
    // `total` the sum of its readings for a gauge (mean = total / n) and its
    // increase for a counter, so that folding stays exact for both.
    "CREATE TABLE minute_figures("
    "  t INTEGER NOT NULL,"                 // start of the minute
    "  figure TEXT NOT NULL,"
    "  n INTEGER NOT NULL,"
    "  total INTEGER NOT NULL,"
    "  PRIMARY KEY(t, figure)) WITHOUT ROWID;"
    "CREATE TABLE hour_figures("
    "  t INTEGER NOT NULL,"                 // start of the hour
    "  figure TEXT NOT NULL,"
    "  n INTEGER NOT NULL,"
    "  total INTEGER NOT NULL,"
    "  PRIMARY KEY(t, figure)) WITHOUT ROWID;",
};
constexpr int kLatest = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);

}  // namespace

int HistorySchemaLatest() { return kLatest; }

int HistoryMigrate(sqlite3* db, int from, int to) {
  if (from < 0 || to > kLatest || from >= to) return SQLITE_MISUSE;
  for (int v = from + 1; v <= to; ++v) {
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_exec(db, kSteps[v - 1], nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      char pragma[40];   // "PRAGMA user_version = " and a small number
      std::snprintf(pragma, sizeof pragma, "PRAGMA user_version = %d", v);
      rc = sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return rc;
    }
  }
  return SQLITE_OK;
}
