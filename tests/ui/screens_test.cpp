// The panel and its dialogs on the screens there are: wholly on a screen for
// every font from 6 to 36 points and every stored place across the edges, the
// dialogs on the screen that holds the panel, and the panel wide enough for its
// widest value. CTest runs this suite on several screen set-ups (offscreen
// with 640x480, 3840x2160 and two screens side by side; Xvfb at 640x480 and
// 3840x2160): every case holds on each.
#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QImage>
#include <QScreen>

#include <climits>
#include <cstdio>
#include <cstring>

#include "ui/dialog.h"
#include "ui/panel.h"
#include "ui/placement.h"
#include "ui_fixture.h"

namespace {

constexpr int kMinPoints = 6, kMaxPoints = 36;

// "POINTS.Face" into a profile's font field.
void SetFont(Settings* s, int points, const char* face) {
  std::memset(s->font, 0, sizeof s->font);
  std::snprintf(s->font, sizeof s->font, "%d.%s", points, face);
}

// The screen whose work area holds all of `g`, or null.
QScreen* HoldingScreen(const QRect& g) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->availableGeometry().contains(g)) return s;
  return nullptr;
}

std::string Describe(const QRect& g) {
  char text[64];
  std::snprintf(text, sizeof text, "%dx%d at %d,%d", g.width(), g.height(), g.x(), g.y());
  return text;
}

std::string Screens() {
  std::string out;
  for (QScreen* s : QGuiApplication::screens()) out += " [" + Describe(s->availableGeometry()) + "]";
  return out;
}

// ---- FitOnScreens: the rule itself, on made-up screens ----

struct FitCase {
  const char* name;
  LONG x, y, cx, cy;
  LONG want_x, want_y;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

// Two screens: 640x480 at the origin, 1920x1080 to its right, bottom-aligned.
const RECTL kTwo[] = {{0, 0, 640, 480}, {640, 0, 2560, 1080}};

class FitRule : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitRule, MovesTheLeastOntoOneScreen) {
  const FitCase& c = GetParam();
  POINTL p = FitOnScreens(c.x, c.y, c.cx, c.cy, kTwo, 2);
  EXPECT_EQ(p.x, c.want_x);
  EXPECT_EQ(p.y, c.want_y);
}

INSTANTIATE_TEST_SUITE_P(Rule, FitRule, ::testing::Values(
    FitCase{"WhollyOnTheFirst", 10, 20, 186, 102, 10, 20},
    FitCase{"WhollyOnTheSecond", 1000, 900, 186, 102, 1000, 900},
    FitCase{"OnePixelLeftOnTheRightEdge", 2559, 40, 186, 102, 2374, 40},
    FitCase{"AcrossTheSeamOntoTheNearer", 600, 10, 186, 102, 640, 10},
    FitCase{"AcrossTheSeamTheOtherWay", 500, 10, 186, 102, 454, 10},
    FitCase{"AboveTheSmallScreen", 100, 470, 186, 102, 100, 378},
    FitCase{"BelowEverything", 1200, -500, 186, 102, 1200, 0},
    FitCase{"FarOffInTheCorner", INT32_MIN, INT32_MAX, 186, 102, 0, 378},
    FitCase{"WiderThanTheSmallScreen", 10, 10, 700, 102, 640, 10},
    FitCase{"TallerThanEveryScreen", 700, 0, 186, 2000, 700, -920}));

TEST(FitRuleEdges, NoScreensOrEmptyOnesLeaveThePlace) {
  EXPECT_EQ(FitOnScreens(-7, 9, 10, 10, nullptr, 0).x, -7);
  const RECTL empty[] = {{5, 5, 5, 5}};
  POINTL p = FitOnScreens(-7, 9, 10, 10, empty, 1);
  EXPECT_EQ(p.x, -7);
  EXPECT_EQ(p.y, 9);
}

// ---- the real panel ----

// Where a stored place lies relative to the primary screen: each axis inside,
// past the low edge, or past the high edge, by `beyond` pixels.
struct StoredPlace {
  const char* name;
  int ax, ay;   // -1 past the low edge, 0 inside, 1 past the high edge
  int beyond;
};
void PrintTo(const StoredPlace& c, std::ostream* os) { *os << c.name; }

const StoredPlace kPlaces[] = {
  {"Inside", 0, 0, 0},
  {"OnePixelOffLeft", -1, 0, 1},
  {"OnePixelOffRight", 1, 0, 1},
  {"OnePixelOffBottom", 0, -1, 1},
  {"OnePixelOffTop", 0, 1, 1},
  {"FewPixelsLeftAtTheRight", 1, 0, -5},   // only 5 pixels of it on the screen
  {"FarOffBottomLeft", -1, -1, 100000},
  {"FarOffTopRight", 1, 1, 100000},
  {"OffTopLeftCorner", -1, 1, 30},
};

class PanelOnScreen : public ProgramTest, public ::testing::WithParamInterface<StoredPlace> {
 protected:
  // The stored lower-left corner for a window of cx x cy on the primary
  // screen: past the low edge by `beyond`, past the high edge by `beyond` (a
  // negative one: only that many pixels left on the screen), or centred.
  static POINTL Place(const StoredPlace& c, LONG cx, LONG cy) {
    RECTL area;
    WinQueryScreenAreas(&area, 1);
    auto axis = [&](int a, LONG lo, LONG hi, LONG size) -> LONG {
      if (a < 0) return lo - c.beyond;
      if (a > 0) return c.beyond < 0 ? hi + c.beyond : hi - size + c.beyond;
      return lo + (hi - lo - size) / 2;
    };
    return POINTL{axis(c.ax, area.xLeft, area.xRight, cx), axis(c.ay, area.yBottom, area.yTop, cy)};
  }
  // Starts with `points` of DejaVu Sans at the place `c` stands for. The size
  // a font gives is known only to the running panel: a first run measures it,
  // the second starts at the place for that size. Returns the stored place.
  POINTL StartAtThePlace(const StoredPlace& c, int points) {
    WriteProfile(DeadAddress(), [&](Settings* s) { SetFont(s, points, "DejaVu Sans"); });
    Start();
    POINTL at = Place(c, app_->settings.placement.cx, app_->settings.placement.cy);
    Stop();
    WriteProfile(DeadAddress(), [&](Settings* s) {
      SetFont(s, points, "DejaVu Sans");
      s->placement.x = at.x;
      s->placement.y = at.y;
    });
    Start();
    return at;
  }
  void ExpectWhollyOnAScreen(const char* when) {
    QRect g = Frame()->frameGeometry();
    EXPECT_NE(HoldingScreen(g), nullptr) << when << ": the panel " << Describe(g) << " is not wholly on"
                                         << Screens() << " (font " << app_->settings.font << ")";
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(app_->frame, &swp));
    EXPECT_EQ(app_->settings.placement.x, swp.x) << when << ": the stored place follows";
    EXPECT_EQ(app_->settings.placement.y, swp.y) << when;
  }
};

TEST_P(PanelOnScreen, AfterStartUpAndAfterEveryFontChange) {
  const StoredPlace& c = GetParam();
  for (int points : {kMinPoints, 20, kMaxPoints}) {
    SCOPED_TRACE("start-up with " + std::to_string(points) + " pt");
    POINTL at = StartAtThePlace(c, points);
    ExpectWhollyOnAScreen("after start-up");
    if (c.ax == 0 && c.ay == 0) {
      EXPECT_EQ(app_->settings.placement.x, at.x) << "a place wholly on the screen is kept";
      EXPECT_EQ(app_->settings.placement.y, at.y);
    }
    Stop();
  }
  // From the stored place, through every font size up and back down.
  StartAtThePlace(c, kMinPoints);
  for (int step = 0; step <= 2 * (kMaxPoints - kMinPoints); step++) {
    int points = step <= kMaxPoints - kMinPoints ? kMinPoints + step : 2 * kMaxPoints - kMinPoints - step;
    char font[kFontSize];
    std::snprintf(font, sizeof font, "%d.DejaVu Sans", points);
    WinSetPresParam(app_->client, PP_FONTNAMESIZE, ULONG(std::strlen(font) + 1), font);
    ASSERT_TRUE(WaitFor([&] { return Frame()->width() == app_->settings.placement.cx; }));
    ExpectWhollyOnAScreen(font);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, PanelOnScreen, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- dialogs ----

struct DialogCase {
  const char* name;
  USHORT command;
  const char* title;
};
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class DialogOnScreen : public ProgramTest, public ::testing::WithParamInterface<DialogCase> {
 protected:
  // Opens the dialog from its menu command; `check` sees it, then it is closed.
  void OpenAndCheck(const std::function<void(QDialog*)>& check) {
    bool seen = false;
    OnDialog([&](QDialog* d) {
      seen = true;
      check(d);
      d->close();   // the system menu's Close: both dialogs end on it
    });
    QTimer bound;   // ends with this call, so it never fires into a later dialog
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
    });
    bound.start(kWaitMs);
    WinSendMsg(app_->client, WM_COMMAND, MPFROM2SHORT(GetParam().command, CMDSRC_MENU), 0);
    EXPECT_TRUE(seen) << "no dialog";
    QApplication::processEvents();
  }
};

TEST_P(DialogOnScreen, WhollyOnThePanelsScreenForEveryFont) {
  const DialogCase& c = GetParam();
  for (int points = kMinPoints; points <= kMaxPoints; points++) {
    SCOPED_TRACE(std::to_string(points) + " pt");
    WriteProfile(DeadAddress(), [&](Settings* s) { SetFont(s, points, "DejaVu Sans"); });
    Start();
    QScreen* panel_screen = HoldingScreen(Frame()->frameGeometry());
    ASSERT_NE(panel_screen, nullptr);
    OpenAndCheck([&](QDialog* d) {
      EXPECT_EQ(d->windowTitle().toStdString(), c.title);
      QRect g = d->frameGeometry();
      EXPECT_TRUE(panel_screen->availableGeometry().contains(g))
          << "the dialog " << Describe(g) << " is not wholly on the panel's screen "
          << Describe(panel_screen->availableGeometry());
      // Centred on the panel, unless that would take it past an edge of the
      // screen (the room kept for a frame and title bar included); the halves
      // of odd sizes round either way.
      const QRect area = panel_screen->availableGeometry().adjusted(30, 30, -30, -30);
      const QPoint off = d->geometry().center() - Frame()->frameGeometry().center();
      if (area.contains(d->geometry())) {
        EXPECT_LE(off.manhattanLength(), 4) << "the dialog " << Describe(d->geometry()) << " is not centred on the panel "
                                            << Describe(Frame()->frameGeometry());
      }
      // Its controls lie within it.
      for (QWidget* w : d->findChildren<QWidget*>()) {
        if (w->parentWidget() != d) continue;
        EXPECT_TRUE(d->rect().contains(w->geometry())) << w->objectName().toStdString();
      }
    });
    Stop();
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogOnScreen,
                         ::testing::Values(DialogCase{"Settings", IDM_SETTINGS, "Kestrow Setup"},
                                           DialogCase{"About", IDM_ABOUT, "About Kestrow"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With two screens, the dialog opens on the one that holds the panel.
class DialogFollowsThePanel : public DialogOnScreen {};

TEST_P(DialogFollowsThePanel, OnEachScreen) {
  QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.size() < 2) GTEST_SKIP() << "one screen in this set-up";
  for (QScreen* target : screens) {
    SCOPED_TRACE(target->name().toStdString());
    RECTL area = RECTL{};
    // The target's work area in desktop coordinates, through the layer.
    RECTL areas[8];
    int n = std::min(WinQueryScreenAreas(areas, 8), 8);
    for (int i = 0; i < n; i++) {
      QRect want = target->availableGeometry();
      if (areas[i].xRight - areas[i].xLeft == want.width() && areas[i].yTop - areas[i].yBottom == want.height())
        area = areas[i];
    }
    ASSERT_GT(area.xRight, area.xLeft);
    WriteProfile(DeadAddress(), [&](Settings* s) {
      SetFont(s, 14, "DejaVu Sans");
      s->placement.x = area.xLeft + 20;
      s->placement.y = area.yBottom + 20;
    });
    Start();
    ASSERT_EQ(HoldingScreen(Frame()->frameGeometry()), target);
    OpenAndCheck([&](QDialog* d) {
      EXPECT_TRUE(target->availableGeometry().contains(d->frameGeometry()))
          << Describe(d->frameGeometry()) << " not on " << Describe(target->availableGeometry());
    });
    Stop();
  }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogFollowsThePanel,
                         ::testing::Values(DialogCase{"Settings", IDM_SETTINGS, "Kestrow Setup"},
                                           DialogCase{"About", IDM_ABOUT, "About Kestrow"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the panel's width ----

// Paints the panel of the running program with `ip` as its address into an
// image of its client, through the program's own drawing code.
MRESULT WidthProbeProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

struct Probe {
  KestrowApp* app;
  const char* ip;
};

MRESULT WidthProbeProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CREATE) WinSetWindowPtr(hwnd, QWL_USER, reinterpret_cast<void*>(mp1));
  auto* p = static_cast<Probe*>(WinQueryWindowPtr(hwnd, QWL_USER));
  if (msg == WM_PAINT && p) {
    LinkValues v{};
    std::snprintf(v.ip, sizeof v.ip, "%s", p->ip);
    std::snprintf(v.status, sizeof v.status, "%s", kStatusConnecting);
    RECTL update;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &update);
    DrawPanel(hps, update, v, &p->app->settings, &p->app->settings_lock, p->app->line_height,
              p->app->value_column);
    WinEndPaint(hps);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

bool Green(QRgb p) { return qGreen(p) > 100 && qRed(p) < 60 && qBlue(p) < 60; }

struct WidthCase {
  const char* name;
  const char* font;
};
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class PanelWidth : public ProgramTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(PanelWidth, TheWidestAddressEndsInsideTheBorder) {
  WriteProfile(DeadAddress(), [&](Settings* s) { std::snprintf(s->font, sizeof s->font, "%s", GetParam().font); });
  Start();
  const LONG cx = app_->settings.placement.cx, cy = app_->settings.placement.cy;
  FONTMETRICS fm{};
  HPS hps = WinGetPS(app_->client);
  GpiQueryFontMetrics(hps, sizeof fm, &fm);
  WinReleasePS(hps);
  EXPECT_GE(cx, 9 * fm.lEmInc + 13 * fm.lAveCharWidth) << "never narrower than the font's own width";

  // The widest address, and the longest texts the status row shows, drawn in the address row.
  for (const char* text : {"255.255.255.255", kStatusConnecting, kStatusWrongPassword, kStatusLoginTimeout}) {
    SCOPED_TRACE(text);
    Probe probe{app_, text};
    WinRegisterClass(0, "WidthProbe", WidthProbeProc, 0, 0);
    HWND client = nullptr;
    ULONG fcf = FCF_DLGBORDER;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "WidthProbe", "probe", WS_VISIBLE, nullptr, 0, &client, &probe);
    ASSERT_NE(frame, nullptr);
    WinSetPresParam(client, PP_FONTNAMESIZE, ULONG(std::strlen(app_->settings.font) + 1), app_->settings.font);
    WinSetWindowPos(frame, HWND_TOP, 0, 0, cx, cy, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    QImage img = WinQtWidget(client)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    WinDestroyWindow(frame);
    // The address row: baseline at 3 + 5L from the bottom, an ascent above it.
    const int base = img.height() - (3 + 5 * app_->line_height);
    int rightmost = -1;
    for (int row = std::max(0, base - int(fm.lMaxAscender)); row < base; row++)
      for (int x = app_->value_column; x < img.width(); x++)
        if (Green(img.pixel(x, row))) rightmost = std::max(rightmost, x);
    ASSERT_GT(rightmost, app_->value_column) << "the text was not drawn";
    EXPECT_LT(rightmost, img.width() - kPanelTextMargin)
        << "the text touches the border (panel " << cx << " wide)";
  }
}

INSTANTIATE_TEST_SUITE_P(Fonts, PanelWidth,
                         ::testing::Values(WidthCase{"Monospaced10", "10.DejaVu Sans Mono"},
                                           WidthCase{"Monospaced16", "16.DejaVu Sans Mono"},
                                           WidthCase{"Proportional9", "9.DejaVu Sans"},
                                           WidthCase{"Proportional28", "28.DejaVu Sans"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, DefaultFontKeepsItsSize) {
  WriteProfile(DeadAddress());
  Start();
  // The profile names no font: the panel uses the desktop's, at the size the
  // width formula gives for it, widened only as far as its widest text (a
  // status such as "Connect Router...") needs to end inside the border.
  FONTMETRICS fm{};
  HPS hps = WinGetPS(app_->client);
  GpiQueryFontMetrics(hps, sizeof fm, &fm);
  const LONG widest = WidestPanelValue(hps);
  WinReleasePS(hps);
  const LONG b = WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER);
  const LONG formula = 9 * fm.lEmInc + 13 * fm.lAveCharWidth;
  EXPECT_EQ(Frame()->width(), std::max(formula, 13 * fm.lAveCharWidth + widest + kPanelTextMargin + 2 * b));
  EXPECT_EQ(Frame()->height(), 2 * b + 7 * LONG((6 * fm.lEmHeight) / 5));
  if (QFontInfo(Client()->font()).family() == "DejaVu Sans" && fm.lEmHeight == 12) {
    EXPECT_GE(Frame()->width(), 186);
    EXPECT_EQ(Frame()->height(), 102);
  }
}

}  // namespace
