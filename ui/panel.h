// The status panel: seven rows of text and two rate bars, sized to its font.
#pragma once

#include <cstdint>
#include <mutex>

#include "settings/settings.h"
#include "status/status.h"
#include "ui/pm/winsys.h"

struct KestrowApp;

constexpr LONG kPanelTextMargin = 2;   // pixels between a text and the client's left or right edge
constexpr LONG kPanelBaseline = 3;     // the bottom row's baseline above the client's bottom, at least
constexpr LONG kPanelInkClear = 1;     // black pixels at least between any text's ink and the border

struct PanelSize {
  LONG line_height;   // L: pixels between rows
  LONG value_column;  // V: x where values start
  LONG cx, cy;        // the frame's size
  LONG baseline;      // B: the bottom row's baseline above the client's bottom
  LONG ink_above;     // rows a text's ink may reach above its baseline (the font's ascent or more)
  LONG ink_below;     // and below it (its descent or more)
};

// Where the ink of the panel's texts reaches, in pixels (GpiQueryTextInk).
struct PanelInk {
  LONG value_right;    // past V, the last column of any value's ink plus one
  LONG bottom_depth;   // rows of the bottom row's ink below its baseline
  LONG top_height;     // rows of the top row's ink from its baseline up
};

// L = 6 * lEmHeight / 5 (the same as lEmHeight * 1.2 truncated), V = 13 *
// lAveCharWidth, B = kPanelBaseline, cy = 2b + 7L, cx = 9 * lEmInc + V, for a
// border of b pixels; cx grows when a value `widest_value` (> 0) pixels wide
// would not end kPanelTextMargin inside the border: then cx = V + widest_value
// + margin + 2b. With `ink`, no ink comes nearer the border than
// kPanelInkClear: B rises over a deep bottom row (and cy with it, the rows
// keeping their L), cy grows under a tall top row, cx past a value's overhang.
PanelSize ComputePanelSize(const FONTMETRICS& fm, LONG border, LONG widest_value = 0, const PanelInk* ink = nullptr);

// The widest value the panel can show ("255.255.255.255", the longest rate,
// the reader's texts "Connect Router...", "Send Pass...", "No Router" and
// "Router Closed", and in a translated language every translated reader text
// and the longest stale count), in pixels in the font of `hps`; with `ink`,
// also where those values' and the labels' ink reaches.
LONG WidestPanelValue(HPS hps, PanelInk* ink = nullptr);
// The panel's size for the font of `client`: its metrics, widest value and ink.
PanelSize MeasurePanel(HWND client);

// The reader's own status texts (status/state.h: every text of kReaderStates
// and the keyring's), marked for translation in the context "Status"; the stale
// count is shown by the pattern kStaleStatusPattern in that context.
constexpr int kShownStatusTexts = 15;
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

// What the panel shows, group by group: the Tx rate and its bar, the Rx rate
// and its bar, the uptime, the address, the status. A tick repaints only the
// groups whose text or bar changed.
constexpr int kPanelGroups = 5;
struct PanelShown {
  bool known = false;                          // false: nothing is on the screen yet, or not known
  char text[kPanelGroups][kShownStatusSize];   // each group's value as drawn (a rate in decimal)
  int32_t fill[2];                             // the Tx and Rx bars' fill widths; 0 when not filled
};
// What DrawPanel draws of `v` with the bars reaching to `right` and full at
// `tx_max` and `rx_max` (each already at least its rate).
PanelShown ShowPanel(const LinkValues& v, LONG right, int32_t tx_max, int32_t rx_max);
// Bit g set for each group g whose text or fill differs between `on_screen`
// and `now`; every bit while `on_screen` is not known.
unsigned ChangedPanelGroups(const PanelShown& on_screen, const PanelShown& now);
// The rectangle of a client `cx` by `cy` that holds the ink of every group in
// `groups` (bits as ChangedPanelGroups sets them; at least one), for rows `size`
// lays out: full width, from the lowest group's ink to the highest's.
RECTL PanelGroupsRect(unsigned groups, const PanelSize& size, LONG cx, LONG cy);

// Draws the panel on `hps` (height of its window known to it): black, then
// green labels, values and bars, the bottom row's baseline at `baseline`. A
// rate above its maximum in `s` raises the maximum (under `lock`); the bars
// reach to the frame width in `s`, less its borders. With `drawn`, what was
// drawn goes there. With `reach` (the ink reach of the rows, PanelSize), the
// groups whose rectangle (PanelGroupsRect) misses `update` are left undrawn.
void DrawPanel(HPS hps, const RECTL& update, const LinkValues& v, Settings* s, std::mutex* lock,
               LONG line_height, LONG value_column, LONG baseline = kPanelBaseline, PanelShown* drawn = nullptr,
               const PanelSize* reach = nullptr);

// WM_PAINT of the client. A paint of the whole client draws the values now
// and keeps them as what is on the screen; a paint of a part draws what is
// kept, so that the part matches the rest.
void PaintPanel(KestrowApp* app, HWND client);
// The tick's repaint: marks the groups of the panel whose values changed
// against what is on the screen, and keeps `v` as what the paint draws.
void RepaintChangedGroups(KestrowApp* app, HWND client, const LinkValues& v);
// WM_PRESPARAMCHANGED of the client: font into the settings, L and V from its
// metrics, the frame resized and moved the least needed to lie wholly on a
// screen, the client invalidated. A font too large for every screen is
// replaced by the largest smaller size of it that fits one.
void ResizeToFont(KestrowApp* app, HWND client);

// The panel's tooltip: the router's address, the local time of the last
// update (`now_s` wall-clock seconds less its age; "none yet" without one) and
// the rates at which each bar is full, then a line for each line quality
// figure the router shows (AppendFigureLines), into `out` (cut to `cap` - 1
// bytes, always NUL-terminated).
void FormatPanelTip(const char* address, const LinkValues& v, int64_t now_s, int32_t tx_max, int32_t rx_max,
                    char* out, size_t cap);
// Sets the client's tooltip from the settings and the values now.
void UpdatePanelTip(KestrowApp* app, HWND client, const LinkValues& v, int64_t now_s);
