// The status panel: seven rows of text and two rate bars, sized to its font.
#pragma once

#include <cstdint>
#include <mutex>

#include "settings/settings.h"
#include "status/status.h"
#include "ui/pm/winsys.h"

struct KestrowApp;

struct PanelSize {
  LONG line_height;   // L: pixels between rows
  LONG value_column;  // V: x where values start
  LONG cx, cy;        // the frame's size
};

// L = 6 * lEmHeight / 5 (the same as lEmHeight * 1.2 truncated), V = 13 *
// lAveCharWidth, cy = 2b + 7L, cx = 9 * lEmInc + V, for a border of b pixels;
// cx grows when a value `widest_value` (> 0) pixels wide would not end
// inside the border: then cx = V + widest_value + 2b.
PanelSize ComputePanelSize(const FONTMETRICS& fm, LONG border, LONG widest_value = 0);

// The widest value the panel can show ("255.255.255.255", the longest rate,
// the reader's texts "Connect Router...", "Send Pass...", "No Router" and
// "Router Closed", and in a translated language every translated reader text
// and the longest stale count), in pixels in the font of `hps`.
LONG WidestPanelValue(HPS hps);
// The panel's size for the font of `client`: its metrics and widest value.
PanelSize MeasurePanel(HWND client);

// The reader's own status texts (status/state.h: every text of kReaderStates
// and the keyring's), marked for translation in the context "Status"; the stale
// count is shown by the pattern kStaleStatusPattern in that context.
constexpr int kShownStatusTexts = 12;
extern const char* const kShownStatusSources[kShownStatusTexts];
extern const char* const kStaleStatusPattern;   // "No Update %1s": %1 the seconds
// Room for a status text as shown: a translation may be longer than the
// reader's 19 characters, and its characters take up to 4 bytes.
constexpr int kShownStatusSize = 96;
// The status text of `v` as the panel shows it, into `out`: the router's own
// text while live (never translated), the stale count and the reader's own texts
// in the user's language.
void ShownStatus(const LinkValues& v, char (&out)[kShownStatusSize]);

// Width of a bar's fill: R * rate / max, truncated; the product is 64-bit, so
// no rate overflows it. `max` must be positive.
int32_t BarFillWidth(int32_t right, int32_t rate, int32_t max);

// Draws the panel on `hps` (height of its window known to it): black, then
// green labels, values and bars. A rate above its maximum in `s` raises the
// maximum (under `lock`); the bars reach to the frame width in `s`, less its borders.
void DrawPanel(HPS hps, const RECTL& update, const LinkValues& v, Settings* s, std::mutex* lock,
               LONG line_height, LONG value_column);

// WM_PAINT of the client.
void PaintPanel(KestrowApp* app, HWND client);
// WM_PRESPARAMCHANGED of the client: font into the settings, L and V from its
// metrics, the frame resized and moved the least needed to lie wholly on a
// screen, the client invalidated. A font too large for every screen is
// replaced by the largest smaller size of it that fits one.
void ResizeToFont(KestrowApp* app, HWND client);
