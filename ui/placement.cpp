// Keeping the panel's window wholly on a screen.
#include "ui/placement.h"

#include <cstdint>

namespace {

constexpr int kMaxScreens = 16;   // areas asked of the layer; more screens than this are not looked at

// The start of a span of `size` moved the least to lie within [lo, hi); one
// larger than the range starts at `lo`. 64-bit, so no sum overflows.
int64_t Clamp(int64_t at, int64_t size, int64_t lo, int64_t hi) {
  if (size >= hi - lo) return lo;
  if (at < lo) return lo;
  if (at + size > hi) return hi - size;
  return at;
}

int64_t Distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

POINTL FitOnScreens(LONG x, LONG y, LONG cx, LONG cy, const RECTL* areas, int count) {
  POINTL best{x, y};
  int64_t best_move = INT64_MAX;
  for (int i = 0; i < count; i++) {
    const RECTL& a = areas[i];
    if (a.xRight <= a.xLeft || a.yTop <= a.yBottom) continue;
    int64_t nx = Clamp(x, cx, a.xLeft, a.xRight);
    // Too tall: the top edge on the area's top, where a title or the first row shows.
    int64_t ny = int64_t{cy} >= int64_t{a.yTop} - a.yBottom ? int64_t{a.yTop} - cy
                                                            : Clamp(y, cy, a.yBottom, a.yTop);
    int64_t move = Distance(nx, x) + Distance(ny, y);
    if (move < best_move) {
      best_move = move;
      best = POINTL{LONG(nx), LONG(ny)};
    }
  }
  return best;
}

POINTL FitOnScreensNow(LONG x, LONG y, LONG cx, LONG cy) {
  RECTL areas[kMaxScreens];
  int n = WinQueryScreenAreas(areas, kMaxScreens);
  if (n > kMaxScreens) n = kMaxScreens;
  return FitOnScreens(x, y, cx, cy, areas, n);
}
