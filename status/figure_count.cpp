// The router's counters as counters that never go back.
#include "status/figure_count.h"

int64_t FigureIncrease(int64_t last, int64_t value) {
  if (last == kFigureNone || value == kFigureNone || last < 0 || value < 0) return 0;
  return value >= last ? value - last : value;   // both non-negative: no overflow
}

void FigureTotalsInit(FigureTotals* t) {
  for (int i = 0; i < kFigureCount; ++i) {
    t->seen[i] = false;
    t->last[i] = 0;
    t->total[i] = 0;
  }
}

void FigureTotalsStep(FigureTotals* t, const LineFigures& figures) {
  for (const FigureTraits& f : kFigures) {
    if (f.kind != FigureKind::kCounter) continue;
    const int i = static_cast<int>(f.figure);
    const int64_t v = figures.value[i];
    if (v == kFigureNone || v < 0) continue;   // not shown now: the total holds
    const uint64_t add = static_cast<uint64_t>(t->seen[i] ? FigureIncrease(t->last[i], v) : v);
    t->total[i] = t->total[i] > UINT64_MAX - add ? UINT64_MAX : t->total[i] + add;
    t->last[i] = v;
    t->seen[i] = true;
  }
}
