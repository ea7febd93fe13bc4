// Keeping the panel's window wholly on a screen. Qt-free, no window services:
// the screens' work areas come in as rectangles (WinQueryScreenAreas).
#pragma once

#include "ui/pm/winsys.h"

// The lower-left corner that puts a window of cx x cy pixels, now at (x, y),
// wholly inside one of the `count` areas, moved the least (the smallest sum of
// the moves across and up; the first area on a tie). A window already wholly
// inside one stays. One wider or taller than every area keeps its left or top
// edge on the area's. No areas: (x, y) as given. Desktop coordinates, bottom-up.
POINTL FitOnScreens(LONG x, LONG y, LONG cx, LONG cy, const RECTL* areas, int count);

// FitOnScreens over the screens there are now.
POINTL FitOnScreensNow(LONG x, LONG y, LONG cx, LONG cy);
