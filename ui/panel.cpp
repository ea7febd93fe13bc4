// Painting and sizing of the status panel.
#include "ui/panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "settings/text.h"
#include "ui/details.h"
#include "ui/kestrow.h"
#include "ui/placement.h"

namespace {

// Text of a value field: at most its 19 characters, whatever follows.
LONG TextLength(const char* text) { return LONG(strnlen(text, kTextSize - 1)); }

// Draws a row's label at the left edge.
void Label(HPS hps, LONG y, const char* text) {
  POINTL pt{kPanelTextMargin, y};
  GpiCharStringAt(hps, &pt, LONG(std::strlen(text)), text);
}

// Draws a text value at the value column.
void Value(HPS hps, LONG x, LONG y, const char* text) {
  POINTL pt{x, y};
  GpiCharStringAt(hps, &pt, TextLength(text), text);
}

// One bar at row y: the outline to R, the fill `fill` pixels wide (none when 0).
void Bar(HPS hps, LONG y, LONG line_height, LONG right, int32_t fill) {
  POINTL origin{2, y};
  POINTL top{right, y + line_height - 10};
  GpiMove(hps, &origin);
  GpiBox(hps, DRO_OUTLINE, &top, 0, 0);
  if (fill == 0) return;
  POINTL edge{fill, y + line_height - 10};
  GpiMove(hps, &origin);
  GpiBox(hps, DRO_FILL, &edge, 0, 0);
}

// A bar's fill width as Bar draws it: 0 for no rate or a fill of 2 pixels or
// less (inside the outline), else R * rate / max.
int32_t ShownFill(LONG right, int32_t rate, int32_t max) {
  if (rate <= 0) return 0;
  const int32_t w = BarFillWidth(right, rate, max);
  return w > 2 ? w : 0;
}

// A bar's maximum once `rate` is shown: a positive rate above it becomes it.
int32_t RaisedMax(int32_t max, int32_t rate) { return rate > 0 && rate > max ? rate : max; }

// Bottom-up rows [bottom, top) of the bar whose row starts at `y` (GpiBox's
// corners are inside the box; a line under 10 pixels turns the box down).
void BarRows(LONG y, LONG line_height, LONG* bottom, LONG* top) {
  const LONG other = y + line_height - 10;
  *bottom = std::min(y, other);
  *top = std::max(y, other) + 1;
}

// The seconds of a stale text ("No Update 15s": "15"), into `out`; false when
// `text` is not one.
bool StaleSeconds(const char* text, char (&out)[kTextSize]) {
  const size_t prefix = std::strlen(kStatusStalePrefix);
  if (std::strncmp(text, kStatusStalePrefix, prefix) != 0) return false;
  const char* digits = text + prefix;
  size_t n = std::strspn(digits, "0123456789");
  if (n == 0 || std::strcmp(digits + n, "s") != 0 || n >= sizeof out) return false;
  std::memcpy(out, digits, n);
  out[n] = '\0';
  return true;
}

// The stale count's text for `seconds` (digits) in the user's language.
void StaleText(const char* seconds, char (&out)[kShownStatusSize]) {
  const char* args[] = {seconds};
  WinFormatTextIn(out, kShownStatusSize, "Status", kStaleStatusPattern, args, 1);
}

}  // namespace

const char* const kShownStatusSources[kShownStatusTexts] = {
    WIN_TEXT_NOOP("Status", "Connect Router..."), WIN_TEXT_NOOP("Status", "Send Pass..."),
    WIN_TEXT_NOOP("Status", "No Router"),         WIN_TEXT_NOOP("Status", "Router Refused"),
    WIN_TEXT_NOOP("Status", "Bad Address"),       WIN_TEXT_NOOP("Status", "Router Closed"),
    WIN_TEXT_NOOP("Status", "Router Silent"),     WIN_TEXT_NOOP("Status", "Wrong Password"),
    WIN_TEXT_NOOP("Status", "Login Timed Out"),   WIN_TEXT_NOOP("Status", "Keyring..."),
    WIN_TEXT_NOOP("Status", "Keyring locked"),    WIN_TEXT_NOOP("Status", "Keyring failed"),
    WIN_TEXT_NOOP("Status", "Not Set Up"),        WIN_TEXT_NOOP("Status", "Host Key Unknown"),
    WIN_TEXT_NOOP("Status", "Host Key Changed"),
};
const char* const kStaleStatusPattern = WIN_TEXT_NOOP("Status", "No Update %1s");

void ShownStatus(const LinkValues& v, char (&out)[kShownStatusSize]) {
  char text[kTextSize];
  std::memcpy(text, v.status, kTextSize);
  text[kTextSize - 1] = '\0';
  char seconds[kTextSize];
  if (v.state == ReaderState::kStale && StaleSeconds(text, seconds)) return StaleText(seconds, out);
  if (v.state != ReaderState::kLive) {
    for (const char* source : kShownStatusSources) {
      if (std::strcmp(text, source) != 0) continue;
      WinFormatText(out, kShownStatusSize, WinText("Status", source), nullptr, 0);
      return;
    }
  }
  std::memcpy(out, text, kTextSize);   // the router's own text, or one of no translation
}

PanelSize ComputePanelSize(const FONTMETRICS& fm, LONG border, LONG widest_value, const PanelInk* ink) {
  PanelSize p;
  p.line_height = LONG((int64_t{6} * fm.lEmHeight) / 5);
  p.value_column = fm.lAveCharWidth * 13;
  p.baseline = kPanelBaseline;
  p.ink_above = fm.lMaxAscender + 1;   // a row over the ascent and under the descent for
  p.ink_below = fm.lMaxDescender + 1;  // the glyphs that reach a little past them
  p.cy = 2 * border + 7 * p.line_height;
  p.cx = 9 * fm.lEmInc + p.value_column;
  if (widest_value > 0) {
    // As far from the right border as the labels are from the left one.
    const LONG fits = p.value_column + widest_value + kPanelTextMargin + 2 * border;
    if (fits > p.cx) p.cx = fits;
  }
  if (ink) {
    // The bottom row's lowest ink row is B - depth; it stays kPanelInkClear up.
    p.baseline = std::max(kPanelBaseline, ink->bottom_depth + kPanelInkClear);
    LONG client_cy = 7 * p.line_height + (p.baseline - kPanelBaseline);
    // The top row's highest ink row is B + 6L + height - 1.
    client_cy = std::max(client_cy, p.baseline + 6 * p.line_height + ink->top_height + kPanelInkClear);
    p.cy = 2 * border + client_cy;
    p.cx = std::max(p.cx, p.value_column + ink->value_right + kPanelInkClear + 2 * border);
    p.ink_above = std::max(p.ink_above, ink->top_height + 1);
    p.ink_below = std::max(p.ink_below, ink->bottom_depth + 1);
  }
  return p;
}

LONG WidestPanelValue(HPS hps, PanelInk* ink) {
  LONG widest = 0;
  PanelInk reach{0, 0, 0};
  // A value's advance, and where its ink reaches; a text of the bottom or the
  // top row also below or above its baseline.
  enum Row { kMiddle, kBottom, kTop };
  auto ink_of = [&](const char* text, Row row) {
    RECTL box;
    if (!ink || !GpiQueryTextInk(hps, LONG(std::strlen(text)), text, &box)) return;
    if (row == kBottom) reach.bottom_depth = std::max(reach.bottom_depth, -box.yBottom);
    if (row == kTop) reach.top_height = std::max(reach.top_height, box.yTop);
  };
  auto measure = [&](const char* text, Row row = kTop) {
    LONG w = GpiQueryTextWidth(hps, LONG(std::strlen(text)), text);
    if (w > widest) widest = w;
    RECTL box;
    if (ink && GpiQueryTextInk(hps, LONG(std::strlen(text)), text, &box))
      reach.value_right = std::max(reach.value_right, box.xRight);
    ink_of(text, row);
  };
  measure("255.255.255.255", kMiddle);   // the widest address
  measure("-2147483648", kBottom);       // and rate, in the bottom row too
  // Every text of the status row (the top one), in English and in the user's
  // language, so that no text the row can show touches the border.
  for (const char* source : kShownStatusSources) {
    measure(source);
    measure(WinText("Status", source));
  }
  measure("No Update 86400s");   // the stale count a day on
  if (std::strcmp(WinText("Status", kStaleStatusPattern), kStaleStatusPattern) != 0) {
    char shown[kShownStatusSize];
    StaleText("99999999", shown);   // the longest count FormatStaleText writes
    measure(shown);
  }
  ink_of(WinText("Panel", "Tx [kb/s]:"), kBottom);   // the labels of the bottom and the top row
  ink_of(WinText("Panel", "Status:"), kTop);
  if (ink) *ink = reach;
  return widest;
}

PanelSize MeasurePanel(HWND client) {
  FONTMETRICS fm{};
  HPS hps = WinGetPS(client);
  GpiQueryFontMetrics(hps, sizeof fm, &fm);
  PanelInk ink;
  LONG widest = WidestPanelValue(hps, &ink);
  WinReleasePS(hps);
  return ComputePanelSize(fm, WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER), widest, &ink);
}

int32_t BarFillWidth(int32_t right, int32_t rate, int32_t max) {
  if (max <= 0) return 0;
  return int32_t((int64_t{right} * rate) / max);
}

PanelShown ShowPanel(const LinkValues& v, LONG right, int32_t tx_max, int32_t rx_max) {
  PanelShown p;
  p.known = true;
  std::snprintf(p.text[0], sizeof p.text[0], "%d", int(v.tx_rate));
  std::snprintf(p.text[1], sizeof p.text[1], "%d", int(v.rx_rate));
  FixedText<kTextSize> field;
  field.Set(v.uptime);
  std::snprintf(p.text[2], sizeof p.text[2], "%s", field.c_str());
  field.Set(v.ip);
  std::snprintf(p.text[3], sizeof p.text[3], "%s", field.c_str());
  ShownStatus(v, p.text[4]);
  p.fill[0] = ShownFill(right, v.tx_rate, tx_max);
  p.fill[1] = ShownFill(right, v.rx_rate, rx_max);
  return p;
}

unsigned ChangedPanelGroups(const PanelShown& on_screen, const PanelShown& now) {
  constexpr unsigned kAll = (1u << kPanelGroups) - 1;
  if (!on_screen.known || !now.known) return kAll;
  unsigned changed = 0;
  for (int g = 0; g < kPanelGroups; g++)
    if (std::strcmp(on_screen.text[g], now.text[g]) != 0) changed |= 1u << g;
  for (int bar = 0; bar < 2; bar++)
    if (on_screen.fill[bar] != now.fill[bar]) changed |= 1u << bar;
  return changed;
}

RECTL PanelGroupsRect(unsigned groups, const PanelSize& size, LONG cx, LONG cy) {
  const LONG L = size.line_height, B = size.baseline;
  // The text row of each group: rows 0 and 2 have their bars in rows 1 and 3.
  static constexpr int kTextRow[kPanelGroups] = {0, 2, 4, 5, 6};
  LONG bottom = cy, top = 0;
  for (int g = 0; g < kPanelGroups; g++) {
    if (!(groups & (1u << g))) continue;
    const LONG baseline = B + kTextRow[g] * L;
    bottom = std::min(bottom, baseline - size.ink_below);
    top = std::max(top, baseline + size.ink_above);
    if (g < 2) {
      LONG bar_bottom, bar_top;
      BarRows(baseline + L, L, &bar_bottom, &bar_top);
      bottom = std::min(bottom, bar_bottom);
      top = std::max(top, bar_top);
    }
  }
  bottom = std::clamp(bottom, LONG{0}, cy);
  top = std::clamp(top, bottom, cy);
  return RECTL{0, bottom, cx, top};
}

namespace {

// Whether rectangles a and b share a pixel.
bool Meet(const RECTL& a, const RECTL& b) {
  return a.xLeft < b.xRight && b.xLeft < a.xRight && a.yBottom < b.yTop && b.yBottom < a.yTop;
}

// What the panel shows of `v` with the bars as `s` sets them (read under
// `lock`), their right end R into `right`. With `raise`, a rate above its
// bar's maximum becomes the maximum in `s`, as a paint does.
PanelShown ShowPanelIn(const LinkValues& v, Settings* s, std::mutex* lock, bool raise, LONG* right) {
  const LONG b = WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER);
  std::lock_guard<std::mutex> g(*lock);
  *right = s->placement.cx - 2 * b - 2;
  const int32_t tx_max = RaisedMax(s->tx_max, v.tx_rate), rx_max = RaisedMax(s->rx_max, v.rx_rate);
  if (raise) {
    s->tx_max = tx_max;
    s->rx_max = rx_max;
  }
  return ShowPanel(v, *right, tx_max, rx_max);
}

}  // namespace

void DrawPanel(HPS hps, const RECTL& update, const LinkValues& v, Settings* s, std::mutex* lock,
               LONG line_height, LONG value_column, LONG baseline, PanelShown* drawn, const PanelSize* reach) {
  const LONG L = line_height, V = value_column, B = baseline;
  LONG right;
  const PanelShown shown = ShowPanelIn(v, s, lock, true, &right);
  WinFillRect(hps, &update, CLR_BLACK);
  GpiSetColor(hps, CLR_GREEN);
  // With `reach`, a group whose ink lies wholly outside `update` is not drawn.
  auto wanted = [&](int group) {
    return !reach || Meet(update, PanelGroupsRect(1u << group, *reach, update.xRight, update.yTop));
  };
  if (wanted(0)) {
    Label(hps, B, WinText("Panel", "Tx [kb/s]:"));
    Value(hps, V, B, shown.text[0]);
    Bar(hps, B + L, L, right, shown.fill[0]);
  }
  if (wanted(1)) {
    Label(hps, B + 2 * L, WinText("Panel", "Rx [kb/s]:"));
    Value(hps, V, B + 2 * L, shown.text[1]);
    Bar(hps, B + 3 * L, L, right, shown.fill[1]);
  }
  if (wanted(2)) {
    Label(hps, B + 4 * L, WinText("Panel", "Uptime:"));
    Value(hps, V, B + 4 * L, shown.text[2]);
  }
  if (wanted(3)) {
    Label(hps, B + 5 * L, WinText("Panel", "IP Addr:"));
    Value(hps, V, B + 5 * L, shown.text[3]);
  }
  if (wanted(4)) {
    Label(hps, B + 6 * L, WinText("Panel", "Status:"));
    POINTL at{V, B + 6 * L};
    GpiCharStringAt(hps, &at, LONG(std::strlen(shown.text[4])), shown.text[4]);
  }
  if (drawn) *drawn = shown;
}

namespace {

// The rows `app` lays the panel out in, as ResizeToFont measured them.
PanelSize PanelRows(const KestrowApp* app) {
  PanelSize p{};
  p.line_height = app->line_height;
  p.value_column = app->value_column;
  p.baseline = app->panel_baseline;
  p.ink_above = app->panel_ink_above;
  p.ink_below = app->panel_ink_below;
  return p;
}

}  // namespace

void PaintPanel(KestrowApp* app, HWND client) {
  RECTL update, all;
  HPS hps = WinBeginPaint(client, NULLHANDLE, &update);
  if (!hps) return;
  WinQueryWindowRect(client, &all);
  const bool whole = update.xLeft <= all.xLeft && update.yBottom <= all.yBottom && update.xRight >= all.xRight &&
                     update.yTop >= all.yTop;
  if (whole) app->panel_values = ReadLinkValues(&app->link);
  PanelShown drawn;
  const PanelSize reach = PanelRows(app);
  DrawPanel(hps, update, app->panel_values, &app->settings, &app->settings_lock, app->line_height,
            app->value_column, app->panel_baseline, &drawn, &reach);
  if (whole) app->panel_on_screen = drawn;
  WinEndPaint(hps);
}

void RepaintChangedGroups(KestrowApp* app, HWND client, const LinkValues& v) {
  RECTL all;
  if (!WinQueryWindowRect(client, &all)) return;
  LONG right;
  const PanelShown now = ShowPanelIn(v, &app->settings, &app->settings_lock, false, &right);
  const unsigned changed = ChangedPanelGroups(app->panel_on_screen, now);
  if (changed == 0) return;
  if (!app->panel_on_screen.known) return void(WinInvalidateRect(client, nullptr, TRUE));
  // The paint that follows draws `v` in the changed groups; the others show it already.
  app->panel_values = v;
  app->panel_on_screen = now;
  const RECTL r = PanelGroupsRect(changed, PanelRows(app), all.xRight - all.xLeft, all.yTop - all.yBottom);
  WinInvalidateRect(client, &r, TRUE);
}

namespace {

// `font` ("POINTS.Face") made smaller by `scale`, and at least a point
// smaller, into `out`. False when it names no size or is at 1 point already.
bool SmallerFont(const char* font, double scale, char (&out)[kFontSize]) {
  char* end = nullptr;
  long points = std::strtol(font, &end, 10);
  if (end == font || *end != '.' || points <= 1) return false;
  long smaller = std::lround(std::floor(double(points) * scale));
  if (smaller >= points) smaller = points - 1;
  if (smaller < 1) smaller = 1;
  return std::snprintf(out, sizeof out, "%ld%s", smaller, end) < int(sizeof out);
}

}  // namespace

void ResizeToFont(KestrowApp* app, HWND client) {
  char font[kFontSize] = {};
  WinQueryPresParam(client, PP_FONTNAMESIZE, 0, nullptr, sizeof font, font, QPF_NOINHERIT);
  PanelSize size = MeasurePanel(client);
  // A panel larger than every screen takes the largest smaller size of its
  // font that fits one: this call starts again with that font.
  char smaller[kFontSize];
  double scale = ScaleToFitNow(size.cx, size.cy);
  if (scale < 1.0 && SmallerFont(font, scale, smaller)) {
    WinSetPresParam(client, PP_FONTNAMESIZE, ULONG(std::strlen(smaller) + 1), smaller);
    return;
  }
  HWND frame = WinQueryWindow(client, QW_PARENT);
  app->line_height = size.line_height;
  app->value_column = size.value_column;
  app->panel_baseline = size.baseline;
  app->panel_ink_above = size.ink_above;
  app->panel_ink_below = size.ink_below;
  app->panel_on_screen.known = false;   // repainted whole in the new font
  SWP p;
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    std::memcpy(app->settings.font, font, sizeof font);
    app->settings.placement.cx = size.cx;
    app->settings.placement.cy = size.cy;
    p = SwpFromPlace(app->settings.placement);
  }
  // While the client is being created it has no frame yet: nothing to resize
  // (start-up places it). Else grown at its lower-left corner, then moved the
  // least needed to stay wholly on a screen.
  if (!frame) {
    WinInvalidateRect(client, nullptr, TRUE);
    return;
  }
  POINTL at = FitOnScreensNow(p.x, p.y, p.cx, p.cy);
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    app->settings.placement.x = p.x = at.x;
    app->settings.placement.y = p.y = at.y;
  }
  WinSetWindowPos(frame, HWND_TOP, p.x, p.y, p.cx, p.cy, p.fl);
  WinInvalidateRect(client, nullptr, TRUE);
}

void FormatPanelTip(const char* address, const LinkValues& v, int64_t now_s, int32_t tx_max, int32_t rx_max,
                    char* out, size_t cap) {
  if (!out || cap == 0) return;
  char when[64] = "none yet";   // "HH:MM:SS (N s ago)" at most
  if (v.update_age_s >= 0 && now_s >= v.update_age_s) {
    const time_t at = time_t(now_s - v.update_age_s);
    struct tm local{};
    char clock[16] = "?";   // "HH:MM:SS"
    if (localtime_r(&at, &local)) std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    std::snprintf(when, sizeof when, "%s (%d s ago)", clock, int(v.update_age_s));
  }
  FixedText<kTextSize> shown;
  shown.Set(address);
  std::snprintf(out, cap, "Router: %s\nLast update: %s\nBars full at: Tx %d kb/s, Rx %d kb/s",
                shown.c_str()[0] ? shown.c_str() : "(none)", when, int(tx_max), int(rx_max));
  AppendFigureLines(v, out, cap);
}

void UpdatePanelTip(KestrowApp* app, HWND client, const LinkValues& v, int64_t now_s) {
  char address[kTextSize];
  int32_t tx_max, rx_max;
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    std::memcpy(address, app->settings.router_address, kTextSize);
    tx_max = app->settings.tx_max;
    rx_max = app->settings.rx_max;
  }
  address[kTextSize - 1] = '\0';
  char tip[3 * kTextSize + 128 + kFigureLinesSize];   // the address, a time, two rates, the figures
  FormatPanelTip(address, v, now_s, tx_max, rx_max, tip, sizeof tip);
  WinSetToolTip(client, tip);
}
