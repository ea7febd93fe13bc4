// The History record and the helpers history/'s files share. Internal to history/.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "history/history.h"

struct sqlite3;

// One minute's line quality figures as stored (table minute_figures): per figure
// the seconds it was shown and the sum of its readings (gauge) or its increase
// (counter). A figure with n == 0 has no row.
struct FigureSums {
  int64_t n[kFigureCount];
  int64_t total[kFigureCount];
};

// One minute (or hour) of samples as stored: sums, so that folding stays exact.
struct SampleRow {
  int64_t t;                            // start of the minute or hour
  int64_t n, up;                        // seconds with a reading, of those seconds Up
  int64_t tx_min, tx_sum, tx_max;
  int64_t rx_min, rx_sum, rx_max;
  FigureSums figures;                   // the figures beside them
};

struct PendingEvent {
  int64_t t;
  HistoryEventKind kind;
  char a[kTextSize];
  char b[kTextSize];
};

// An outage as kept in memory until written: the open one, and ended ones whose
// write has not gone through yet.
struct OutageRecord {
  int64_t db_id;                        // 0 until first written
  int64_t start, end;                   // end -1 while open
  int64_t seen_until;
  OutageCause cause;
  char    uptime_before[kTextSize];
  bool    dirty;                        // changed since last written
};

// What is kept while the file cannot be written: an hour of minutes, and events and
// outages enough for a flapping line; beyond that the oldest are let go and counted.
constexpr int kPendingMinutes = 60;
constexpr int kPendingEvents  = 256;
constexpr int kPendingOutages = 16;
constexpr int64_t kRetrySeconds = 60;   // how long after a failure the next attempt waits

// The journal's bounds. A commit of a minute writes one to three 4 KiB pages; after 64
// frames (64 x 4120 bytes, 258 KiB) the commit checkpoints them into the file, so the
// -wal stays at that size. 384 KiB is what a -wal grown larger by one big transaction
// (a first fold of many old minutes) is cut back to; both stay under 512 KiB.
constexpr int     kHistoryCheckpointPages = 64;
constexpr int64_t kHistoryJournalLimit = 384 * 1024;

// Threads: the writer (the thread that ticks) owns every field but `db`, which it
// sets and clears only while holding `db_lock`; a reader thread queries through
// `db` only while holding `db_lock`. The writer never waits for it: a tick that
// finds it held leaves what is pending for the next tick.
struct History {
  std::mutex  db_lock;                  // held by whoever uses `db` off the writer's fast path
  sqlite3*    db;                       // null when the file is not open
  std::string path;
  std::string problem;                  // why it is not open or not written; "" when fine
  std::string notice;                   // a damaged file set aside; kept for the run
  std::string side_note;                // another file's trouble to show with it (HistorySetSideNote)
  mutable std::string problem_line;     // what HistoryProblem gave last, kept for its pointer
  bool        give_up;                  // a newer schema: never touched by this build
  bool        viewer;                   // only looks: records no program start or stop
  int64_t     retry_at;                 // earliest time of the next open or write attempt
  int64_t     fold_hour;                // the hour the last fold ran in

  bool        have_minute;              // `minute` holds readings of the minute under way
  SampleRow   minute;
  int64_t     counter_last[kFigureCount];   // each counter's last reading; kFigureNone before one

  SampleRow    minutes[kPendingMinutes];
  int          n_minutes;
  PendingEvent events[kPendingEvents];
  int          n_events;
  OutageRecord outages[kPendingOutages];
  int          n_outages;
  int64_t      lost;                    // items let go because the file could not take them
};

// The file's name without its directory, for messages.
std::string HistoryBaseName(const std::string& path);
// One line saying why `what` ("open", "write") failed with SQLite result `rc` on the file.
std::string HistoryReason(History* h, sqlite3* db, int rc, const char* what);
// Whether `rc` says the file is not a sound database.
bool HistoryDamaged(int rc);
