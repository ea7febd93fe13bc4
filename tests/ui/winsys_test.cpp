// The window-system layer on its own: font strings, bottom-up coordinates,
// invalidation from another thread.
#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <string>
#include <thread>
#include <vector>

#include "ui_fixture.h"

// When `ok` is false, `family` and `points` are never read, because the test returns before
// comparing them; the null and zero there are only placeholders.
struct FontCase {
  const char* text;
  bool ok;
  const char* family;
  int points;
};

class FontStringTest : public ::testing::TestWithParam<FontCase> {};

// The font starts with a name and size that no case uses, so a rejected string can be seen to
// leave the caller's family alone. An accepted one must also survive the way back: family() is
// just "DejaVu Sans" for "12.DejaVu Sans Bold", yet the rewritten string has to carry "Bold"
// again.
TEST_P(FontStringTest, MapsToAFontAndBack) {
  const FontCase& c = GetParam();
  QFont font("Untouched", 77);
  ASSERT_EQ(WinFontFromString(c.text, &font), c.ok);
  if (!c.ok) {
    EXPECT_EQ(font.family(), "Untouched");
    return;
  }
  EXPECT_EQ(font.family(), c.family);
  EXPECT_EQ(font.pointSize(), c.points);
  EXPECT_EQ(WinFontToString(font, kPresParamSize), QString(c.text).trimmed());
}

// The cases pin the grammar: a size, a dot, then a name that is not blank. 999 is accepted while 0
// and 1000 are refused, and "10-DejaVu Sans" fails for want of the dot.
INSTANTIATE_TEST_SUITE_P(Strings, FontStringTest, ::testing::Values(
    FontCase{"10.DejaVu Sans Mono", true, "DejaVu Sans Mono", 10},
    FontCase{"8.DejaVu Sans", true, "DejaVu Sans", 8},
    FontCase{"999.X", true, "X", 999},
    FontCase{"", false, nullptr, 0},
    FontCase{"DejaVu Sans", false, nullptr, 0},
    FontCase{".DejaVu Sans", false, nullptr, 0},
    FontCase{"0.DejaVu Sans", false, nullptr, 0},
    FontCase{"1000.DejaVu Sans", false, nullptr, 0},
    FontCase{"10.", false, nullptr, 0},
    FontCase{"10.   ", false, nullptr, 0},
    FontCase{"10-DejaVu Sans", false, nullptr, 0},
    FontCase{"12.DejaVu Sans Bold", true, "DejaVu Sans", 12},
    FontCase{"12.DejaVu Sans Bold Italic", true, "DejaVu Sans", 12},
    FontCase{"10.Bold", true, "Bold", 10}));   // a face named as a style word stays the face

// The styles the font chooser offers are kept in the string and honoured: the
// panel draws what was chosen.
struct StyleCase {
  const char* text;
  bool bold, italic, underline, strikeout;
  // Kept apart from `text` because writing normalises: style words come out in a fixed order with
  // single blanks, so "Italic Bold" returns as "Bold Italic".
  const char* written;
};

class FontStyleTest : public ::testing::TestWithParam<StyleCase> {};

TEST_P(FontStyleTest, StylesAreReadAndWrittenBack) {
  const StyleCase& c = GetParam();
  QFont font;
  ASSERT_TRUE(WinFontFromString(c.text, &font));
  EXPECT_EQ(font.family(), "DejaVu Sans");
  EXPECT_EQ(font.bold(), c.bold);
  EXPECT_EQ(font.italic(), c.italic);
  EXPECT_EQ(font.underline(), c.underline);
  EXPECT_EQ(font.strikeOut(), c.strikeout);
  EXPECT_EQ(WinFontToString(font, kPresParamSize).toStdString(), c.written);
}

INSTANTIATE_TEST_SUITE_P(Styles, FontStyleTest, ::testing::Values(
    StyleCase{"9.DejaVu Sans", false, false, false, false, "9.DejaVu Sans"},
    StyleCase{"9.DejaVu Sans Bold", true, false, false, false, "9.DejaVu Sans Bold"},
    StyleCase{"9.DejaVu Sans Italic", false, true, false, false, "9.DejaVu Sans Italic"},
    StyleCase{"9.DejaVu Sans Italic Bold", true, true, false, false, "9.DejaVu Sans Bold Italic"},
    StyleCase{"9.DejaVu Sans Underline", false, false, true, false, "9.DejaVu Sans Underline"},
    StyleCase{"9.DejaVu Sans  Strikeout ", false, false, false, true, "9.DejaVu Sans Strikeout"}));

// The result is all or nothing: a name that does not fit gives an empty string, not a cut one that
// would name another font. Here "10." and 40 letters make 43 characters, too many for the field
// but fine for a limit of 80.
TEST(FontString, TooLongForTheFieldGivesNothing) {
  QFont font(QString(40, 'x'), 10);
  EXPECT_TRUE(WinFontToString(font, kPresParamSize).isEmpty());
  EXPECT_FALSE(WinFontToString(font, 80).isEmpty());
}

namespace {

// Handles nothing itself, so the tests below see the layer's default behaviour.
MRESULT PlainProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return WinDefWindowProc(hwnd, msg, mp1, mp2); }

// Owns one frame with its client. Destroying the frame takes the client with it, so only the frame
// is destroyed in TearDown, and a test that destroys it early must null `frame_`.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WinRegisterClass(0, "LayerTest", PlainProc, 0, 0);
    ULONG fcf = FCF_DLGBORDER;
    frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "LayerTest", "layer", WS_VISIBLE, nullptr, 0, &client_);
    ASSERT_NE(frame_, nullptr);
  }
  void TearDown() override { WinDestroyWindow(frame_); }
  HWND frame_ = nullptr, client_ = nullptr;
};

}  // namespace

TEST_F(LayerTest, FramePlacementIsBottomUp) {
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), screen.width());
  ASSERT_TRUE(WinSetWindowPos(frame_, HWND_TOP, 30, 40, 200, 100, SWP_SIZE | SWP_MOVE | SWP_SHOW));
  QWidget* w = WinQtWidget(frame_);
  // Qt counts from the top, so the height has to come off as well: on a screen 600 high starting
  // at 0, y 40 and height 100 give a Qt top of 600 - 40 - 100 = 460.
  EXPECT_EQ(w->geometry(), QRect(screen.x() + 30, screen.y() + screen.height() - 40 - 100, 200, 100));
  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(frame_, &swp));
  EXPECT_EQ(swp.x, 30);
  EXPECT_EQ(swp.y, 40);
  EXPECT_EQ(swp.cx, 200);
  EXPECT_EQ(swp.cy, 100);
  EXPECT_EQ(swp.fl, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  // The client fills the frame inside its border; its origin is its bottom left.
  LONG b = WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER);
  RECTL r;
  ASSERT_TRUE(WinQueryWindowRect(client_, &r));
  EXPECT_EQ(r.xRight, 200 - 2 * b);
  EXPECT_EQ(r.yTop, 100 - 2 * b);
  POINTL pt{0, 0};
  ASSERT_TRUE(WinMapWindowPoints(client_, HWND_DESKTOP, &pt, 1));
  EXPECT_EQ(pt.x, 30 + b);
  EXPECT_EQ(pt.y, 40 + b);
  // `pt` still holds the desktop position from the mapping above, (30 + b, 40 + b); taking off the
  // frame's origin (30, 40) must leave just the border.
  ASSERT_TRUE(WinMapWindowPoints(HWND_DESKTOP, frame_, &pt, 1));
  EXPECT_EQ(pt.x, b);
  EXPECT_EQ(pt.y, b);
}

TEST_F(LayerTest, InvalidateFromAnotherThreadRepaintsAndIsHarmlessAfterDestroy) {
  WinSetWindowPos(frame_, HWND_TOP, 0, 0, 100, 60, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  ASSERT_TRUE(WaitFor([&] { return WinQtWidget(frame_)->isVisible(); }));
  // Drains the paints left from showing the window, so that they are not counted as the
  // invalidation's.
  QApplication::processEvents();
  EventCounter counter(QEvent::Paint);
  WinQtWidget(client_)->installEventFilter(&counter);
  // The main thread is blocked in join() and pumps no events, so the call must return without
  // waiting for the repaint, which comes only in the WaitFor below.
  std::thread([this] { EXPECT_TRUE(WinInvalidateRect(client_, nullptr, TRUE)); }).join();
  EXPECT_TRUE(WaitFor([&] { return counter.count > 0; }));
  WinQtWidget(client_)->removeEventFilter(&counter);
  HWND gone = client_;
  WinDestroyWindow(frame_);
  // Keeps TearDown from destroying the same frame a second time.
  frame_ = nullptr;
  // The stale handle has to be recognised and refused with FALSE, from a foreign thread too.
  std::thread([gone] { EXPECT_FALSE(WinInvalidateRect(gone, nullptr, TRUE)); }).join();
  QApplication::processEvents();
}

TEST_F(LayerTest, PresParamSetSendsAtOnceAndQueryGivesItBack) {
  char buf[kPresParamSize];
  // `buf` is uninitialised here, so the query itself must write the empty string even though it
  // returns 0.
  EXPECT_EQ(WinQueryPresParam(client_, PP_FONTNAMESIZE, 0, nullptr, sizeof buf, buf, QPF_NOINHERIT), 0u);
  EXPECT_STREQ(buf, "") << "nothing set yet";
  const char font[] = "14.DejaVu Sans Mono";
  ASSERT_TRUE(WinSetPresParam(client_, PP_FONTNAMESIZE, sizeof font, font));
  // The returned length counts the terminating NUL: 19 characters give 20.
  EXPECT_EQ(WinQueryPresParam(client_, PP_FONTNAMESIZE, 0, nullptr, sizeof buf, buf, QPF_NOINHERIT), sizeof font);
  EXPECT_STREQ(buf, font);
  FONTMETRICS fm;
  // No events are pumped since the font was set, so these metrics show that it took effect within
  // the call.
  HPS hps = WinGetPS(client_);
  ASSERT_TRUE(GpiQueryFontMetrics(hps, sizeof fm, &fm));
  WinReleasePS(hps);
  EXPECT_EQ(fm.lEmHeight, QFontInfo(WinQtWidget(client_)->font()).pixelSize());
  EXPECT_EQ(fm.lEmInc, fm.lEmHeight);
  EXPECT_GT(fm.lAveCharWidth, 0);
  EXPECT_LT(fm.lAveCharWidth, fm.lEmHeight);
}

// ---- text ----

namespace {

// What the text window paints: each text at its baseline, one row apart, and
// after each a 1-pixel mark at the current position the text left.
std::vector<std::string> g_texts;

// The texts are read from `g_texts` at paint time, so a test changes the picture by changing the
// list and painting again.
MRESULT TextProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_PAINT) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
  RECTL all;
  WinQueryWindowRect(hwnd, &all);
  WinFillRect(hps, &all, CLR_BLACK);
  GpiSetColor(hps, CLR_GREEN);
  for (size_t i = 0; i < g_texts.size(); i++) {
    // The start column cycles through 3, 4 and 5, and baselines are 20 apart going down: with yTop
    // 400, text 4 starts at (4, 300).
    POINTL at{3 + LONG(i % 3), all.yTop - 20 - 20 * LONG(i)};
    GpiCharStringAt(hps, &at, LONG(g_texts[i].size()), g_texts[i].data());
    POINTL corner{0, at.y - 4};
    // The box runs from where the text ended back to column 0, so a wrong advance shows as a bar
    // of the wrong width, even for an empty text.
    GpiBox(hps, DRO_FILL, &corner, 0, 0);  // from the current position
  }
  WinEndPaint(hps);
  return 0;
}

// The same picture drawn with QPainter::drawText and QFontMetrics.
QImage DrawnByQt(QWidget* w) {
  // The font is taken from the widget on each call, so the reference follows a font change without
  // being told.
  QImage img(w->size(), QImage::Format_RGB32);
  img.fill(Qt::black);
  QPainter p(&img);
  p.setFont(w->font());
  QFontMetrics fm(w->font(), w);
  const QColor green(0, 255, 0);
  for (size_t i = 0; i < g_texts.size(); i++) {
    const int x = 3 + int(i % 3), baseline = 20 + 20 * int(i);  // Qt rows count from the top
    // Lengths are in bytes, not characters: the last text of the first list is 5 bytes but 3
    // characters.
    const QString s = QString::fromUtf8(g_texts[i].data(), qsizetype(g_texts[i].size()));
    p.setPen(green);
    p.drawText(QPoint(x, baseline), s);
    const int end = x + fm.horizontalAdvance(s);
    // The box holds both corners: its rows, bottom-up at.y - 4 to at.y, are
    // Qt rows baseline - 1 to baseline + 3.
    p.fillRect(QRect(QPoint(0, baseline - 1), QPoint(end, baseline + 3)), green);
  }
  return img;
}

}  // namespace

// Texts come out as QPainter draws them, with the current position after
// them, whether they are laid out afresh or taken from the window's cache:
// repainted unchanged, after a font change, and with more texts than the
// cache holds.
TEST(Text, DrawsWhatQPainterDrawsFreshAndCached) {
  WinRegisterClass(0, "TextTest", TextProc, 0, 0);
  ULONG fcf = FCF_DLGBORDER;
  HWND client = nullptr;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "TextTest", "text", WS_VISIBLE, nullptr, 0, &client);
  ASSERT_NE(frame, nullptr);
  WinSetWindowPos(frame, HWND_TOP, 0, 0, 320, 500, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  QWidget* w = WinQtWidget(client);
  // grab() renders the widget anew, so each call is one more paint through TextProc; calling it
  // twice with the same list is what exercises the cached path.
  auto same = [&](const char* what) {
    EXPECT_EQ(w->grab().toImage().convertToFormat(QImage::Format_RGB32), DrawnByQt(w)) << what;
  };
  g_texts = {"Status:", "Up", "IP Addr:", "203.0.113.7", "Rx [kb/s]:", "", "Wij gy 0:00:00", "\xc3\xa9t\xc3\xa9"};
  same("laid out afresh");
  same("from the cache");
  // The texts stay the same while face and size change, so a layout kept from the old font would
  // show up as a difference.
  const char big[] = "16.DejaVu Serif";
  ASSERT_TRUE(WinSetPresParam(client, PP_FONTNAMESIZE, sizeof big, big));
  same("after a font change");
  g_texts.clear();
  // The multiplier makes all 22 strings different, so none can share a cache entry. The last
  // baseline is 20 + 20 * 21 = 440, which still fits the window's height of 500.
  for (int i = 0; i < 22; i++) g_texts.push_back("value " + std::to_string(i * 7919));
  same("more texts than the cache holds");
  same("more texts than the cache holds, again");
  WinDestroyWindow(frame);
  g_texts.clear();
}
