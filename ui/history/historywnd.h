// The "Kestrow History" window: a chart of the Tx and Rx rates over a chosen span
// with the outages marked, a table of the outages newest first, the span's totals,
// and "Export CSV...". Non-modal, on the window thread; its queries and exports
// run on a worker thread of its own, so that a span switch never holds the window
// thread for the store's reading. Qt stays inside this module (ui/history/), the
// header speaks the layer's terms.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "history/history.h"
#include "ui/history/worker.h"
#include "ui/pm/winsys.h"

struct HistoryWindow;

// The frame's title; the layer shows it translated in the program's text context.
constexpr const char* kHistoryWindowTitle = WIN_TEXT_NOOP("Kestrow", "Kestrow History");

// Opens the window on `store` with the spans ending at `now` (the day's span is
// asked of the worker and shown when it comes), or brings the one
// in `*slot` to the front. `*slot` holds the open window and is set back to null
// when it closes. `module` supplies the frame icon (resource `icon`).
void HistoryWindowShow(HistoryWindow** slot, History* store, HMODULE module, ULONG icon, int64_t now);
// Closes the window in `*slot`, if there is one.
void HistoryWindowClose(HistoryWindow** slot);
// Shows span `span` ending at `now` (what choosing it in the window does): asks
// the worker for it and returns at once; the chart, table and totals change when
// the worker's result reaches the window thread.
void HistoryWindowSetSpan(HistoryWindow* w, HistorySpan span, int64_t now);
// The panel's once-a-second call: asks the worker for the shown span's totals
// ending at `now` (the chart and table stay until the minute's refresh), so that
// a drop or an outage's downtime shows in them at the tick that brings it.
// Nothing while a span switch is under way.
void HistoryWindowTick(HistoryWindow* w, int64_t now);
// Whether a span asked for is not on screen yet.
bool HistoryWindowLoading(const HistoryWindow* w);
// Runs the window thread's events until the span asked for last, and the totals
// of the last tick, are on screen, at
// most `timeout_ms`; false when it is not by then. The window must not be closed
// meanwhile (tests and kestrow-history-shot use it).
bool HistoryWindowWait(HistoryWindow* w, int timeout_ms);
// For tests: `hook` runs on the worker's thread before each query or export.
void HistoryWindowSetWorkerHook(HistoryWindow* w, std::function<void()> hook);

// What the chart shows: the rates, or one of the line quality figures (down and
// up) that the router showed in the span.
enum class HistoryChartOf { kRates, kSnrMargin, kAttenuation };
// Shows `what` on the chart (what choosing it in the window does); a figure not
// stored in the span shown leaves the rates on it. The choice is offered only
// when the span holds SNR margin or attenuation figures.
void HistoryWindowSetChart(HistoryWindow* w, HistoryChartOf what);

// Writes the shown span's outages or samples as CSV to `path`, here and now (the
// "Export CSV..." menu has the worker do the same). False with `error` set on failure.
bool HistoryWindowExport(HistoryWindow* w, HistoryExport what, const char* path, std::string* error);

// What the window shows, as texts.
struct HistoryWindowView {
  HistorySpan span;
  std::vector<std::array<std::string, 5>> rows;   // start, end, downtime, uptime before, cause
  std::string totals;                             // the totals line
  std::string problem;                            // the store's problem line; "" when none
  int chart_points;                               // points of the chart's first line
  bool chart_choice;                              // the choice of rates or figures is offered
  HistoryChartOf chart_of;                        // what the chart shows
  std::string chart_lines;                        // the names of its two lines, "; " between
  int outage_marks;                               // outages marked on the chart
  bool visible;
  bool loading;                                   // the span asked for is not on screen yet
};
HistoryWindowView HistoryWindowQuery(const HistoryWindow* w);

// A duration as people read it: "45 s", "2 min 13 s", "3 h 05 min", "2 d 4 h".
std::string HistoryDurationText(int64_t seconds);
