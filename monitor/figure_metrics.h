// The line quality figures on /metrics and in the JSON lines: one family per
// figure of status/figures.h, the direction as a label, in base units (dB,
// bytes per second); the router's counters as the monitor's own totals
// (status/figure_count.h), which never go back while the monitor runs.
#pragma once

#include <string>
#include <vector>

struct NamedSample;
struct WatchSample;

// Appends the figure families of `routers` (labels[i]: router i's name escaped
// for a label value) to `out`: a gauge only while the router's status screen is
// live and shows it, a counter once the router has shown it. A family no router
// has a series of is left out whole, so that a page without figures is as it was.
void AppendFigureMetrics(std::string* out, const std::vector<NamedSample>& routers,
                         const std::vector<std::string>& labels);

// One figure for the JSON line: its key ("snr_margin_down_db", "sync_down_kbps",
// "crc_down_total") and value as JSON number text.
struct FigureJsonField {
  std::string key;
  std::string number;
};
// The figures of `s` for its JSON line, shown under the same rule as the metrics.
std::vector<FigureJsonField> FigureJsonFields(const WatchSample& s);
