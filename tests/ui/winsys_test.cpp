// The window-system layer on its own: font strings, bottom-up coordinates,
// invalidation from another thread.
#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QScreen>
#include <QWidget>

#include <thread>

#include "ui_fixture.h"

struct FontCase {
  const char* text;
  bool ok;
  const char* family;
  int points;
};

class FontStringTest : public ::testing::TestWithParam<FontCase> {};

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
    FontCase{"10-DejaVu Sans", false, nullptr, 0}));

TEST(FontString, TooLongForTheFieldGivesNothing) {
  QFont font(QString(40, 'x'), 10);
  EXPECT_TRUE(WinFontToString(font, kPresParamSize).isEmpty());
  EXPECT_FALSE(WinFontToString(font, 80).isEmpty());
}

namespace {

MRESULT PlainProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return WinDefWindowProc(hwnd, msg, mp1, mp2); }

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
  ASSERT_TRUE(WinMapWindowPoints(HWND_DESKTOP, frame_, &pt, 1));
  EXPECT_EQ(pt.x, b);
  EXPECT_EQ(pt.y, b);
}

TEST_F(LayerTest, InvalidateFromAnotherThreadRepaintsAndIsHarmlessAfterDestroy) {
  WinSetWindowPos(frame_, HWND_TOP, 0, 0, 100, 60, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  ASSERT_TRUE(WaitFor([&] { return WinQtWidget(frame_)->isVisible(); }));
  QApplication::processEvents();
  struct Counter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) paints++;
      return false;
    }
  } counter;
  WinQtWidget(client_)->installEventFilter(&counter);
  std::thread([this] { EXPECT_TRUE(WinInvalidateRect(client_, nullptr, TRUE)); }).join();
  EXPECT_TRUE(WaitFor([&] { return counter.paints > 0; }));
  WinQtWidget(client_)->removeEventFilter(&counter);
  HWND gone = client_;
  WinDestroyWindow(frame_);
  frame_ = nullptr;
  std::thread([gone] { EXPECT_FALSE(WinInvalidateRect(gone, nullptr, TRUE)); }).join();
  QApplication::processEvents();
}

TEST_F(LayerTest, PresParamSetSendsAtOnceAndQueryGivesItBack) {
  char buf[kPresParamSize];
  EXPECT_EQ(WinQueryPresParam(client_, PP_FONTNAMESIZE, 0, nullptr, sizeof buf, buf, QPF_NOINHERIT), 0u);
  EXPECT_STREQ(buf, "") << "nothing set yet";
  const char font[] = "14.DejaVu Sans Mono";
  ASSERT_TRUE(WinSetPresParam(client_, PP_FONTNAMESIZE, sizeof font, font));
  EXPECT_EQ(WinQueryPresParam(client_, PP_FONTNAMESIZE, 0, nullptr, sizeof buf, buf, QPF_NOINHERIT), sizeof font);
  EXPECT_STREQ(buf, font);
  FONTMETRICS fm;
  HPS hps = WinGetPS(client_);
  ASSERT_TRUE(GpiQueryFontMetrics(hps, sizeof fm, &fm));
  WinReleasePS(hps);
  EXPECT_EQ(fm.lEmHeight, QFontInfo(WinQtWidget(client_)->font()).pixelSize());
  EXPECT_EQ(fm.lEmInc, fm.lEmHeight);
  EXPECT_GT(fm.lAveCharWidth, 0);
  EXPECT_LT(fm.lAveCharWidth, fm.lEmHeight);
}
