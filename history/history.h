// The link history: events, outages and per-minute rate samples of one router,
// kept in an SQLite database (Kestrow.History beside Kestrow.INI). No Qt.
//
// One writer: the thread that ticks (the window thread), through one History.
// The span queries (HistoryOutages, HistorySamples, HistoryTotalsOf) and
// HistoryReleaseMemory may be called from one other thread while it ticks: they
// wait for a write under way, and a tick never waits for them (what it has pending
// is written at the next tick after the query). Everything else is the writer's.
// Another process that opens the same file finds it in use and runs without a
// history. A history that cannot be opened or written never stops the caller:
// every function here returns normally and HistoryProblem says why, in one line.
// A damaged file is renamed aside as NAME.corrupt-YYYYMMDD-HHMMSS (local time)
// and a new one is started; nothing is deleted.
//
// Durability: events and outages are committed at the tick that brings them;
// samples once a minute. A crash loses at most the minute under way. The journal
// beside the file (NAME-wal) is checkpointed into it about once an hour and stays
// under 512 KiB while running; it is removed when the history is closed.
//
// Times are seconds since the epoch; rates kilobits per second.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "status/figures.h"
#include "status/outage.h"

constexpr const char* kHistoryFileName = "Kestrow.History";

// Minute rows older than this are folded into hourly rows.
constexpr int64_t kHistoryMinuteDays = 30;

struct History;

enum class HistoryEventKind : int32_t {
  kLinkDrop = 1,            // a: the uptime before the drop
  kStatusChange = 2,        // a: the old status text, b: the new one
  kRouterUnreachable = 3,   // a: what the reader said ("No Router", ...)
  kConnectionEnded = 4,     // a: what the reader said ("Router Closed", ...)
  kConnectedAgain = 5,
  kProgramStart = 6,
  kProgramStop = 7,
};

// What one tick read from the router; pass null to HistoryTick when it read nothing live.
struct HistoryReading {
  int32_t tx_rate;
  int32_t rx_rate;
  bool    line_up;          // the status text says the line is up (LinkUp, status/line.h)
  // The line quality figures the router showed; null or kFigureNone: not shown.
  // A reading beyond kHistoryFigureLimit either way is none.
  const LineFigures* figures = nullptr;
};

// The largest figure reading the history keeps (far beyond any line's), so that
// its sums never overflow a 64-bit integer in any span.
constexpr int64_t kHistoryFigureLimit = 1000000000000;

// Opens the history at `path`: creates it, brings an older schema up to date, or sets
// a damaged file aside and starts a new one; closes an outage left open by the last
// run at its best known end. Records a program start at `now` unless `viewer` (a
// program that only looks at the history). Never null; when the file cannot be
// used the History records nothing and says why.
History* HistoryOpen(const char* path, int64_t now, bool viewer = false);
// Writes what is pending and, unless opened as a viewer, a program stop at `now`
// (an open outage stays open, seen until `now`), closes the file and frees `h`.
// Null does nothing.
void HistoryClose(History* h, int64_t now);

// One line for people: why the history is not kept or not complete, and the
// side note on a line of its own after it; "" when all is well. The text
// stays valid until the next call on `h` (window thread only).
const char* HistoryProblem(const History* h);
// Sets a note about a file kept beside the history (the disconnect log that
// cannot be written), shown with HistoryProblem; null or "" removes it.
void HistorySetSideNote(History* h, const char* note);
// Whether the file is open for writing.
bool HistoryRecording(const History* h);
// Gives back the page cache the queries filled (the History window calls it when it closes).
void HistoryReleaseMemory(History* h);

// Records an event at `t` (texts may be null; each is cut to 19 bytes). Written at
// the next HistoryTick.
void HistoryAddEvent(History* h, int64_t t, HistoryEventKind kind, const char* a = nullptr,
                     const char* b = nullptr);
// Records what the outage tracker reported. Written at the next HistoryTick.
void HistoryAddOutage(History* h, const OutageEvent& ev);
// The once-a-second call: adds the tick's reading to its minute, writes the minute
// when `now` has moved on to the next one, and writes the events and outages added
// since the last tick.
void HistoryTick(History* h, int64_t now, const HistoryReading* reading);

// ---- what the window shows -----------------------------------------------------

enum class HistorySpan : int32_t { kHour, kDay, kWeek, kMonth, kYear };

// The span's length in seconds (a month is 30 days, a year 365).
int64_t HistorySpanSeconds(HistorySpan span);
// Seconds per chart point for a span of `seconds`: at most about 1500 points, never
// finer than a minute.
int64_t HistoryResolution(int64_t seconds);

struct HistoryOutage {
  int64_t start;
  int64_t end;                          // -1 while still open
  int64_t downtime;                     // seconds; for an open one, until the query's `now`
  OutageCause cause;                    // OutageCauseIsLine: of the line; else a watching gap
  char    uptime_before[kTextSize];
  bool    ended_offline;                // ended while Kestrow was not running
};

struct HistorySample {
  int64_t t;                            // start of the point's interval
  int32_t seconds;                      // seconds with a reading in it
  int32_t up_seconds;                   // of those, seconds the status was "Up"
  int32_t tx_min, tx_mean, tx_max;
  int32_t rx_min, rx_mean, rx_max;
};

// One line quality figure over one chart point: kept only where the router showed it.
struct HistoryFigurePoint {
  int64_t t;                            // start of the point's interval
  Figure  figure;
  int32_t seconds;                      // seconds the router showed it in the point
  int64_t value;                        // a gauge: its mean (rounded); a counter: its increase
                                        // (a reading lower than the one before counts as a
                                        // restart from 0, status/figure_count.h)
};

// The line and the watching kept apart: the line's figures count only the time
// Kestrow saw the status screen (the watched time); the rest of the span since
// the history began is unwatched: no router, refused, wrong password, stale, or
// Kestrow not running.
struct HistoryTotals {
  int32_t drops;                        // link drops seen in the span
  int32_t outages;                      // line outages overlapping it (line drop, line down)
  int64_t downtime;                     // their downtime inside the span
  int64_t longest;                      // the longest of those, inside the span
  int32_t gaps;                         // watching gaps overlapping it (unreachable, ended, wrong password)
  int64_t observed;                     // seconds of the span since the history began, up to the
                                        // start of the minute under way (its readings are not written yet)
  int64_t watched;                      // seconds of it with a live reading (the samples' seconds)
  int64_t watched_up;                   // of those, seconds the line was up: seen up, and in no
                                        // line outage (one that fell between two readings too)
  int64_t unwatched;                    // observed - watched (never negative)
  double  availability;                 // per cent of `watched` the line was up; -1 when nothing watched
};

// Outages of the line and gaps of the watching overlapping [from, to), newest
// first. False when nothing could be read.
bool HistoryOutages(History* h, int64_t from, int64_t to, int64_t now,
                    std::vector<HistoryOutage>* out);
// Samples of [from, to) in points of `step` seconds (see HistoryResolution), oldest first.
bool HistorySamples(History* h, int64_t from, int64_t to, int64_t step,
                    std::vector<HistorySample>* out);
// The line quality figures of [from, to) in points of `step` seconds, oldest
// first, each point's figures in the order of kFigures; empty when the router
// showed none. A figure stored by a later build under a name this one does not
// know is left out.
bool HistoryFigures(History* h, int64_t from, int64_t to, int64_t step,
                    std::vector<HistoryFigurePoint>* out);
// Totals of [from, to) as of `now`.
bool HistoryTotalsOf(History* h, int64_t from, int64_t to, int64_t now, HistoryTotals* out);
