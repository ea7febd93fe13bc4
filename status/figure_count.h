// The router's error counters as counters that never go back: a router counts
// CRC errors, FEC corrections, errored seconds and resyncs from its last resync
// or reboot, so its figure drops to (near) 0 now and then. A reading lower than
// the one before is taken as the counter started again from 0: what it shows
// then is all new. No Qt.
#pragma once

#include <cstdint>

#include "status/figures.h"

// What counter reading `value` adds to the one before, `last`: value - last,
// or all of `value` when it went down (started again from 0); 0 when either is
// not a reading (kFigureNone or negative: nothing can be said).
int64_t FigureIncrease(int64_t last, int64_t value);

// A watcher's own totals of the router's counters since it started watching.
// All zero (value-initialised) is the start state: no counter read.
struct FigureTotals {
  bool     seen[kFigureCount];    // the counter has been read
  int64_t  last[kFigureCount];    // its last reading, when seen
  uint64_t total[kFigureCount];   // the first reading, and every increase since (held at UINT64_MAX)
};

// Puts `t` in its start state: no counter read (as value-initialised).
void FigureTotalsInit(FigureTotals* t);
// Adds the counters of `figures` that the router shows (gauges are left alone):
// the first reading of each as it stands, later ones by FigureIncrease.
void FigureTotalsStep(FigureTotals* t, const LineFigures& figures);
// Whether the counter of `figure` has been read since the start.
inline bool FigureTotalsSeen(const FigureTotals& t, Figure figure) {
  return t.seen[static_cast<int>(figure)];
}
