// Keeping the panel's window wholly on a screen.
#include "ui/placement.h"

#include <algorithm>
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
  bool best_fits = false;
  int64_t best_move = INT64_MAX;
  for (int i = 0; i < count; i++) {
    const RECTL& a = areas[i];
    if (a.xRight <= a.xLeft || a.yTop <= a.yBottom) continue;
    const bool fits = int64_t{cx} <= int64_t{a.xRight} - a.xLeft && int64_t{cy} <= int64_t{a.yTop} - a.yBottom;
    int64_t nx = Clamp(x, cx, a.xLeft, a.xRight);
    // Too tall: the top edge on the area's top, where the first row shows.
    int64_t ny = fits || int64_t{cy} < int64_t{a.yTop} - a.yBottom ? Clamp(y, cy, a.yBottom, a.yTop)
                                                                     : int64_t{a.yTop} - cy;
    int64_t move = Distance(nx, x) + Distance(ny, y);
    // An area that holds the whole window wins over any that cannot.
    if ((fits && !best_fits) || (fits == best_fits && move < best_move)) {
      best_fits = fits;
      best_move = move;
      best = POINTL{LONG(nx), LONG(ny)};
    }
  }
  return best;
}

bool FitsOnAScreen(LONG cx, LONG cy, const RECTL* areas, int count) {
  for (int i = 0; i < count; i++)
    if (int64_t{cx} <= int64_t{areas[i].xRight} - areas[i].xLeft &&
        int64_t{cy} <= int64_t{areas[i].yTop} - areas[i].yBottom)
      return true;
  return count == 0;
}

double ScaleToFit(LONG cx, LONG cy, const RECTL* areas, int count) {
  double best = 0;
  for (int i = 0; i < count; i++) {
    double w = double(areas[i].xRight - areas[i].xLeft), h = double(areas[i].yTop - areas[i].yBottom);
    if (w <= 0 || h <= 0 || cx <= 0 || cy <= 0) continue;
    double s = std::min(w / cx, h / cy);
    if (s > best) best = s;
  }
  return best;
}

// The screens' work areas there are now into `areas`; returns how many.
static int AreasNow(RECTL (&areas)[kMaxScreens]) {
  int n = WinQueryScreenAreas(areas, kMaxScreens);
  return n > kMaxScreens ? kMaxScreens : n;
}

POINTL FitOnScreensNow(LONG x, LONG y, LONG cx, LONG cy) {
  RECTL areas[kMaxScreens];
  int n = AreasNow(areas);
  return FitOnScreens(x, y, cx, cy, areas, n);
}

double ScaleToFitNow(LONG cx, LONG cy) {
  RECTL areas[kMaxScreens];
  int n = AreasNow(areas);
  return FitsOnAScreen(cx, cy, areas, n) ? 1.0 : ScaleToFit(cx, cy, areas, n);
}

static_assert(kPlaceSize == SWP_SIZE && kPlaceMove == SWP_MOVE && kPlaceShow == SWP_SHOW,
              "the stored place's flags are the layer's");
static_assert(sizeof(WindowPlace) == sizeof(SWP), "a stored place holds every word of the layer's record");

WindowPlace PlaceFromSwp(const SWP& swp) {
  return WindowPlace{swp.fl, swp.cy, swp.cx, swp.y, swp.x,
                     {swp.hwndInsertBehind, swp.hwnd, swp.ulReserved1, swp.ulReserved2}};
}

SWP SwpFromPlace(const WindowPlace& place) {
  return SWP{place.flags, place.cy,      place.cx,      place.y,      place.x,
             place.kept[0], place.kept[1], place.kept[2], place.kept[3]};
}
