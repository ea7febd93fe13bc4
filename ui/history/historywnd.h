// The "Kestrow History" window: a chart of the Tx and Rx rates over a chosen span
// with the outages marked, a table of the outages newest first, the span's totals,
// and "Export CSV...". Non-modal, on the window thread; Qt stays inside this
// module (ui/history/), the header speaks the layer's terms.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "history/history.h"
#include "ui/pm/winsys.h"

struct HistoryWindow;

constexpr const char* kHistoryWindowTitle = "Kestrow History";

// Opens the window on `store` with the spans ending at `now`, or brings the one
// in `*slot` to the front. `*slot` holds the open window and is set back to null
// when it closes. `module` supplies the frame icon (resource `icon`).
void HistoryWindowShow(HistoryWindow** slot, History* store, HMODULE module, ULONG icon, int64_t now);
// Closes the window in `*slot`, if there is one.
void HistoryWindowClose(HistoryWindow** slot);
// Shows span `span` ending at `now` (what choosing it in the window does).
void HistoryWindowSetSpan(HistoryWindow* w, HistorySpan span, int64_t now);

enum class HistoryExport { kOutages, kSamples };
// Writes the span's outages or samples as CSV to `path` (what "Export CSV..."
// does once the file chooser has a name). False with `error` set on failure.
bool HistoryWindowExport(HistoryWindow* w, HistoryExport what, const char* path, std::string* error);

// What the window shows, as texts.
struct HistoryWindowView {
  HistorySpan span;
  std::vector<std::array<std::string, 5>> rows;   // start, end, downtime, uptime before, cause
  std::string totals;                             // the totals line
  std::string problem;                            // the store's problem line; "" when none
  int chart_points;                               // points of each rate line
  int outage_marks;                               // outages marked on the chart
  bool visible;
};
HistoryWindowView HistoryWindowQuery(const HistoryWindow* w);

// A duration as people read it: "45 s", "2 min 13 s", "3 h 05 min", "2 d 4 h".
std::string HistoryDurationText(int64_t seconds);
