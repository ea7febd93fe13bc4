// Keeping the panel's window wholly on a screen. Qt-free, no window services:
// the screens' work areas come in as rectangles (WinQueryScreenAreas).
#pragma once

#include "settings/settings.h"
#include "ui/pm/winsys.h"

// The stored place of a frame the layer reports, every word as it is (the
// flags' kPlace* bits are the layer's SWP_* bits).
WindowPlace PlaceFromSwp(const SWP& swp);
// The layer's record of a stored place, every word as it is.
SWP SwpFromPlace(const WindowPlace& place);

// The lower-left corner that puts a window of cx x cy pixels, now at (x, y),
// wholly inside one of the `count` areas, moved the least (the smallest sum of
// the moves across and up; the first area on a tie). A window already wholly
// inside one stays. Areas large enough for the window come first; on one too
// small the window keeps its left or top edge on the area's. No areas: (x, y)
// as given. Desktop coordinates, bottom-up.
POINTL FitOnScreens(LONG x, LONG y, LONG cx, LONG cy, const RECTL* areas, int count);
// True when one of the areas is large enough for cx x cy (or there are none).
bool FitsOnAScreen(LONG cx, LONG cy, const RECTL* areas, int count);
// The largest factor (at most what the largest area allows) by which cx x cy
// would have to shrink to fit an area; 0 when no area has a size.
double ScaleToFit(LONG cx, LONG cy, const RECTL* areas, int count);

// FitOnScreens over the screens there are now.
POINTL FitOnScreensNow(LONG x, LONG y, LONG cx, LONG cy);
// 1 when cx x cy fits a screen there is now; else ScaleToFit over them.
double ScaleToFitNow(LONG cx, LONG cy);
