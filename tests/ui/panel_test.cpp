// The status panel: sizing from font metrics, and painting into an image.
#include <QFontDatabase>
#include <QImage>
#include <QWidget>

#include <climits>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>
#include <cstring>
#include <utility>
#include <vector>

#include "ui/panel.h"
#include "ui_fixture.h"

// ---- sizing: a pure function of the metrics and the border ----

struct SizeCase {
  LONG em, avg, em_inc, border;
  LONG line_height, value_column, cx, cy;
  LONG widest = 0;   // the widest value's width in pixels; 0: none given
};

class PanelSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PanelSizeTest, FollowsTheFont) {
  const SizeCase& c = GetParam();
  FONTMETRICS fm{c.em, c.avg, c.em_inc, 0, 0};
  PanelSize p = ComputePanelSize(fm, c.border, c.widest);
  EXPECT_EQ(p.line_height, c.line_height);
  EXPECT_EQ(p.value_column, c.value_column);
  EXPECT_EQ(p.cx, c.cx);
  EXPECT_EQ(p.cy, c.cy);
}

INSTANTIATE_TEST_SUITE_P(Metrics, PanelSizeTest, ::testing::Values(
    SizeCase{12, 6, 12, 4, 14, 78, 186, 106},   // 8 + 98 high, 78 + 108 wide
    SizeCase{10, 5, 10, 4, 12, 65, 155, 92},    // 1.2 x 10 is 12, not 11
    SizeCase{13, 8, 13, 2, 15, 104, 221, 109},
    SizeCase{16, 9, 16, 2, 19, 117, 261, 137},
    SizeCase{0, 0, 0, 2, 0, 0, 0, 4},
    // A widest value that ends the margin (2) inside the border keeps the width ...
    SizeCase{12, 6, 12, 4, 14, 78, 186, 106, 98},
    // ... one pixel more widens the frame by one.
    SizeCase{12, 6, 12, 4, 14, 78, 187, 106, 99},
    // A monospaced 10 pt face: "255.255.255.255" is 15 cells of 8 pixels.
    SizeCase{13, 8, 13, 2, 15, 104, 230, 109, 120}));

struct FillCase { int32_t right, rate, max, width; };
class BarFillTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(BarFillTest, ProductDoesNotOverflow) {
  const FillCase& c = GetParam();
  EXPECT_EQ(BarFillWidth(c.right, c.rate, c.max), c.width);
}

INSTANTIATE_TEST_SUITE_P(Rates, BarFillTest, ::testing::Values(
    FillCase{200, 50, 100, 100},
    FillCase{201, 1, 2, 100},                      // truncated
    FillCase{200, INT32_MAX, INT32_MAX, 200},      // 200 x 2^31 does not fit 32 bits
    FillCase{172, 30000000, 40000000, 129},
    FillCase{200, 1, 1000, 0}));

// ---- which groups a tick repaints ----

TEST(PanelGroups, ChangedGroupsAreThoseWhoseTextOrFillDiffer) {
  LinkValues v{};
  v.state = ReaderState::kLive;
  std::strcpy(v.status, "Up");
  std::strcpy(v.ip, "10.0.0.1");
  std::strcpy(v.uptime, "1:02:03");
  v.tx_rate = 96;
  v.rx_rate = 272;
  const PanelShown base = ShowPanel(v, 172, 1000, 1000);
  struct Case {
    const char* name;
    void (*change)(LinkValues*, int32_t* tx_max);
    unsigned want;
  };
  const Case cases[] = {
      {"nothing", [](LinkValues*, int32_t*) {}, 0},
      {"uptime", [](LinkValues* v, int32_t*) { std::strcpy(v->uptime, "1:02:04"); }, 1u << 2},
      {"address", [](LinkValues* v, int32_t*) { std::strcpy(v->ip, "10.0.0.2"); }, 1u << 3},
      {"status", [](LinkValues* v, int32_t*) { std::strcpy(v->status, "Down"); }, 1u << 4},
      {"tx rate, same fill", [](LinkValues* v, int32_t*) { v->tx_rate = 97; }, 1u << 0},
      {"tx bar only (a new maximum)", [](LinkValues*, int32_t* tx_max) { *tx_max = 2000; }, 1u << 0},
      {"rx and uptime", [](LinkValues* v, int32_t*) { v->rx_rate = 0; std::strcpy(v->uptime, "0:00:01"); },
       (1u << 1) | (1u << 2)},
  };
  for (const Case& c : cases) {
    LinkValues now = v;
    int32_t tx_max = 1000;
    c.change(&now, &tx_max);
    EXPECT_EQ(ChangedPanelGroups(base, ShowPanel(now, 172, tx_max, 1000)), c.want) << c.name;
  }
  EXPECT_EQ(ChangedPanelGroups(PanelShown{}, base), (1u << kPanelGroups) - 1) << "nothing known on the screen";
}

// ---- painting ----

namespace {

struct PanelWindow {
  LinkValues values{};
  Settings settings{};
  std::mutex lock;
  LONG line_height = 0, value_column = 0, baseline = kPanelBaseline;
};

MRESULT PanelProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* pw = static_cast<PanelWindow*>(WinQueryWindowPtr(hwnd, QWL_USER));
  if (msg == WM_CREATE) {
    WinSetWindowPtr(hwnd, QWL_USER, reinterpret_cast<void*>(mp1));
    return 0;
  }
  if (msg == WM_PAINT && pw) {
    RECTL update;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &update);
    DrawPanel(hps, update, pw->values, &pw->settings, &pw->lock, pw->line_height, pw->value_column,
              pw->baseline);
    WinEndPaint(hps);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

bool Green(QRgb p) { return qGreen(p) > 100 && qRed(p) < 60 && qBlue(p) < 60; }

class PanelPaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WinRegisterClass(0, "PanelTest", PanelProc, 0, 0);
    ULONG fcf = FCF_DLGBORDER;
    frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "PanelTest", "panel", WS_VISIBLE, nullptr, 0, &client_, &pw_);
    ASSERT_NE(frame_, nullptr);
    const char font[] = "10.DejaVu Sans Mono";
    WinSetPresParam(client_, PP_FONTNAMESIZE, sizeof font, font);
    FONTMETRICS fm;
    HPS hps = WinGetPS(client_);
    ASSERT_TRUE(GpiQueryFontMetrics(hps, sizeof fm, &fm));
    WinReleasePS(hps);
    ascent_ = fm.lMaxAscender;
    PanelSize size = MeasurePanel(client_);
    pw_.line_height = size.line_height;
    pw_.value_column = size.value_column;
    pw_.settings.placement.cx = size.cx;
    pw_.settings.placement.cy = size.cy;
    WinSetWindowPos(frame_, HWND_TOP, 10, 10, size.cx, size.cy, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    right_ = size.cx - 2 * WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER) - 2;
  }
  void TearDown() override { WinDestroyWindow(frame_); }

  QImage Paint() { return WinQtWidget(client_)->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // Qt row of a bottom-up pixel row.
  int Row(const QImage& img, int y) const { return img.height() - 1 - y; }

  // Any green between the baseline at bottom-up `y` and the glyph tops, in columns [x0, x1).
  bool InkAt(const QImage& img, LONG y, int x0, int x1) const {
    int base = img.height() - y;
    for (int row = std::max(0, base - int(ascent_) + 2); row < base && row < img.height(); row++)
      for (int x = x0; x < x1 && x < img.width(); x++)
        if (Green(img.pixel(x, row))) return true;
    return false;
  }

  PanelWindow pw_;
  HWND frame_ = nullptr, client_ = nullptr;
  LONG ascent_ = 0, right_ = 0;
};

}  // namespace

TEST_F(PanelPaintTest, BlackBackgroundGreenTextAtItsRows) {
  std::strcpy(pw_.values.status, "Up");
  std::strcpy(pw_.values.ip, "203.0.113.9");
  std::strcpy(pw_.values.uptime, "1:02:03");
  pw_.values.tx_rate = 96;
  pw_.values.rx_rate = 272;
  pw_.settings.tx_max = pw_.settings.rx_max = 1000;
  QImage img = Paint();
  const LONG L = pw_.line_height, V = pw_.value_column;
  ASSERT_GT(L, 0);
  ASSERT_GT(V, 0);
  for (int y = 0; y < img.height(); y++)
    for (int x = 0; x < img.width(); x++) {
      QRgb p = img.pixel(x, y);
      ASSERT_TRUE(qRed(p) == 0 && qBlue(p) == 0) << "not black or green at " << x << "," << y;
    }
  EXPECT_EQ(img.pixel(img.width() - 1, 0), qRgb(0, 0, 0));
  for (int row : {0, 2, 4, 5, 6}) {
    LONG y = 3 + row * L;
    EXPECT_TRUE(InkAt(img, y, 2, int(V))) << "label of row " << row;
    EXPECT_TRUE(InkAt(img, y, int(V), img.width())) << "value of row " << row;
  }
  // The status value "Up" is two characters wide at V.
  LONG cell = V / 13;
  EXPECT_FALSE(InkAt(img, 3 + 6 * L, int(V + 3 * cell), img.width()));
}

TEST_F(PanelPaintTest, EmptyTextsDrawNothingAfterTheirLabels) {
  QImage img = Paint();
  const LONG L = pw_.line_height, V = pw_.value_column;
  for (int row : {4, 5, 6}) {
    EXPECT_TRUE(InkAt(img, 3 + row * L, 2, int(V))) << "label of row " << row;
    EXPECT_FALSE(InkAt(img, 3 + row * L, int(V), img.width())) << "value of row " << row;
  }
}

struct BarCase {
  int32_t max_before, rate, max_after;
  int fill_num, fill_den;  // expected fill right edge: R * num / den; den 0: no fill
};

class PanelBarTest : public PanelPaintTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(PanelBarTest, OutlineFillAndGrowingMaximum) {
  const BarCase& c = GetParam();
  pw_.values.tx_rate = pw_.values.rx_rate = c.rate;
  pw_.settings.tx_max = pw_.settings.rx_max = c.max_before;
  QImage img = Paint();
  EXPECT_EQ(pw_.settings.tx_max, c.max_after);
  EXPECT_EQ(pw_.settings.rx_max, c.max_after);
  const LONG L = pw_.line_height, R = right_;
  int fill = c.fill_den ? int(int64_t{R} * c.fill_num / c.fill_den) : -1;
  for (LONG y0 : {3 + L, 3 + 3 * L}) {
    LONG y1 = y0 + L - 10;
    int top = Row(img, y1), bottom = Row(img, y0), mid = (top + bottom) / 2;
    for (int x = 2; x <= R; x++) {
      ASSERT_TRUE(Green(img.pixel(x, top))) << "outline top at x " << x;
      ASSERT_TRUE(Green(img.pixel(x, bottom))) << "outline bottom at x " << x;
    }
    EXPECT_TRUE(Green(img.pixel(2, mid)));
    EXPECT_TRUE(Green(img.pixel(int(R), mid)));
    EXPECT_FALSE(Green(img.pixel(int(R) + 1, mid)));
    for (int x = 3; x < R; x++)
      ASSERT_EQ(Green(img.pixel(x, mid)), x <= fill) << "fill at x " << x << ", expected up to " << fill;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, PanelBarTest, ::testing::Values(
    BarCase{1000, 0, 1000, 0, 0},                      // outline only
    BarCase{1000, 500, 1000, 1, 2},                    // half the maximum: to R / 2
    BarCase{1000, 1000, 1000, 1, 1},                   // the maximum: full
    BarCase{1000, -40, 1000, 0, 0},                    // negative: outline only, maximum kept
    BarCase{1000, 2500, 2500, 1, 1},                   // above: full, and the new maximum
    BarCase{0, 7, 7, 1, 1},                            // a stored maximum of 0 is replaced
    BarCase{1000, 1, 1000, 0, 0},                      // a fill of 2 pixels or less is not drawn
    BarCase{INT32_MAX, INT32_MAX, INT32_MAX, 1, 1}));  // no overflow at the largest rate

// ---- the tooltip: the address, the last update's local time, the bars' scales ----

struct TipCase {
  const char* name;
  const char* address;
  int32_t age_s;          // the values' update age; -1: none yet
  int32_t tx_max, rx_max;
  const char* want;       // with "%s" where the local clock of now - age goes
  std::vector<std::pair<Figure, int64_t>> figures = {};   // the line quality figures shown; none by default
};
void PrintTo(const TipCase& c, std::ostream* os) { *os << c.name; }

class PanelTipTest : public ::testing::TestWithParam<TipCase> {};

TEST_P(PanelTipTest, SaysWhereWhenAndTheScales) {
  const TipCase& c = GetParam();
  const int64_t now = 1798000000;   // a fixed wall-clock second
  LinkValues v{};
  v.update_age_s = c.age_s;
  v.state = ReaderState::kLive;
  LineFiguresClear(&v.figures);   // as the reader publishes them: none shown
  for (const auto& [f, value] : c.figures) v.figures.value[static_cast<int>(f)] = value;
  char tip[1024];
  FormatPanelTip(c.address, v, now, c.tx_max, c.rx_max, tip, sizeof tip);
  char clock[16] = "";
  if (c.age_s >= 0) {
    time_t at = time_t(now - c.age_s);
    struct tm local{};
    ASSERT_NE(localtime_r(&at, &local), nullptr);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  }
  char want[256];
  std::snprintf(want, sizeof want, c.want, clock);
  EXPECT_STREQ(tip, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, PanelTipTest, ::testing::Values(
    TipCase{"Updated", "127.0.0.1:2323", 3, 8000, 1024,
            "Router: 127.0.0.1:2323\nLast update: %s (3 s ago)\nBars full at: Tx 8000 kb/s, Rx 1024 kb/s"},
    TipCase{"NoneYet", "::1", -1, 1, 1, "Router: ::1\nLast update: none yet%s\nBars full at: Tx 1 kb/s, Rx 1 kb/s"},
    TipCase{"NoAddress", "", 0, 1, INT32_MAX,
            "Router: (none)\nLast update: %s (0 s ago)\nBars full at: Tx 1 kb/s, Rx 2147483647 kb/s"},
    TipCase{"Figures", "::1", -1, 1, 1,
            "Router: ::1\nLast update: none yet%s\nBars full at: Tx 1 kb/s, Rx 1 kb/s\nSNR margin down: 7.9 dB\n"
            "Attenuation up: -0.5 dB\nSync rate down: 11999 kb/s\nCRC errors down: 0\nErrored seconds: 17 s",
            {{Figure::kErroredSeconds, 17}, {Figure::kSyncDown, 11999}, {Figure::kSnrMarginDown, 79},
             {Figure::kCrcDown, 0}, {Figure::kAttenuationUp, -5}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelTipTest, CutToItsBuffer) {
  LinkValues v{};
  v.update_age_s = -1;
  char tip[12];
  std::memset(tip, 'x', sizeof tip);
  FormatPanelTip("127.0.0.1", v, 0, 1, 1, tip, sizeof tip);
  EXPECT_STREQ(tip, "Router: 127");
}

TEST_F(ProgramTest, ThePanelsTooltipFollowsTheTick) {
  WriteProfile("127.0.0.1:9", [](Settings* s) { s->tx_max = 777; });
  Start();
  EXPECT_NE(Client()->toolTip().indexOf("Router: 127.0.0.1:9\n"), -1) << Client()->toolTip().toStdString();
  {
    std::lock_guard<std::mutex> g(app_->settings_lock);
    app_->settings.tx_max = 4321;
  }
  WinSendMsg(app_->client, WM_TIMER, MPFROMSHORT(kTickTimer), 0);
  EXPECT_NE(Client()->toolTip().indexOf("Tx 4321 kb/s"), -1) << Client()->toolTip().toStdString();
}

// ---- the texts keep clear of the border in every font ----

namespace {

// Distance in pixels from the panel's text ink to each edge of the client; the
// bars (outlines in rows 1 and 3 that reach to R) are left out.
struct InkClearance {
  int left = INT_MAX, right = INT_MAX, bottom = INT_MAX, top = INT_MAX;
  void Add(const QImage& img, LONG line_height, LONG baseline) {
    const int h = img.height(), w = img.width();
    auto in_bar = [&](int row) {   // Qt row inside a bar's outline
      for (LONG y0 : {baseline + line_height, baseline + 3 * line_height}) {
        const int top_row = h - 1 - int(y0 + line_height - 10), bottom_row = h - 1 - int(y0);
        if (row >= top_row && row <= bottom_row) return true;
      }
      return false;
    };
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        if (qGreen(img.pixel(x, y)) == 0 || in_bar(y)) continue;
        left = std::min(left, x);
        right = std::min(right, w - 1 - x);
        top = std::min(top, y);
        bottom = std::min(bottom, h - 1 - y);
      }
  }
};

}  // namespace

class PanelClearanceTest : public PanelPaintTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Sets `font` ("" the window's own) and sizes the frame to it as the program does.
  PanelSize SizeTo(const char* font) {
    WinSetPresParam(client_, PP_FONTNAMESIZE, ULONG(std::strlen(font) + 1), font);
    PanelSize size = MeasurePanel(client_);
    pw_.line_height = size.line_height;
    pw_.value_column = size.value_column;
    pw_.baseline = size.baseline;
    pw_.settings.placement.cx = size.cx;
    pw_.settings.placement.cy = size.cy;
    WinSetWindowPos(frame_, HWND_TOP, 10, 10, size.cx, size.cy, SWP_SIZE | SWP_MOVE);
    return size;
  }
  // Sets `font` ("" the window's own), sizes the frame to it as the program
  // does, and paints every status text with the widest other values.
  InkClearance PaintEverything(const char* font) {
    const PanelSize size = SizeTo(font);
    pw_.values.tx_rate = pw_.values.rx_rate = INT32_MIN;
    std::strcpy(pw_.values.ip, "255.255.255.255");
    std::strcpy(pw_.values.uptime, "99999:59:59");
    InkClearance c;
    for (const char* status : kShownStatusSources) {
      std::strcpy(pw_.values.status, status);
      c.Add(Paint(), size.line_height, size.baseline);
    }
    return c;
  }
};

// Every side of `c` keeps kPanelInkClear black pixels, said for `font`.
void ExpectClear(const InkClearance& c, const std::string& font) {
  EXPECT_GE(c.left, kPanelInkClear) << font;
  EXPECT_GE(c.right, kPanelInkClear) << font;
  EXPECT_GE(c.bottom, kPanelInkClear) << font;
  EXPECT_GE(c.top, kPanelInkClear) << font;
}

TEST_P(PanelClearanceTest, NoTextTouchesTheBorder) { ExpectClear(PaintEverything(GetParam()), GetParam()); }

// What a change of one group's values changes on the panel lies inside that
// group's rectangle, which is what a tick repaints: from each group's widest
// and narrowest value to another, each status text, a bar filled and emptied.
TEST_P(PanelClearanceTest, EachGroupsChangeStaysInsideItsRect) {
  const PanelSize size = SizeTo(GetParam());
  auto set = [](LinkValues* v, const char* status, const char* ip, const char* uptime, int32_t tx, int32_t rx) {
    std::snprintf(v->status, sizeof v->status, "%s", status);
    std::snprintf(v->ip, sizeof v->ip, "%s", ip);
    std::snprintf(v->uptime, sizeof v->uptime, "%s", uptime);
    v->tx_rate = tx;
    v->rx_rate = rx;
  };
  struct Change {
    int group;
    const char* status;
    const char* ip;
    const char* uptime;
    int32_t tx, rx;
  };
  std::vector<Change> changes = {
      {0, "Up", "10.0.0.1", "1:02:03", INT32_MIN, 272}, {0, "Up", "10.0.0.1", "1:02:03", 1000, 272},
      {0, "Up", "10.0.0.1", "1:02:03", 0, 272},         {1, "Up", "10.0.0.1", "1:02:03", 96, INT32_MIN},
      {1, "Up", "10.0.0.1", "1:02:03", 96, 1000},       {2, "Up", "10.0.0.1", "123:59:59", 96, 272},
      {2, "Up", "10.0.0.1", "", 96, 272},               {3, "Up", "255.255.255.255", "1:02:03", 96, 272},
      {3, "Up", "", "1:02:03", 96, 272},                {4, "No Update 86400s", "10.0.0.1", "1:02:03", 96, 272}};
  for (const char* status : kShownStatusSources) changes.push_back({4, status, "10.0.0.1", "1:02:03", 96, 272});
  for (const Change& c : changes) {
    pw_.values = LinkValues{};
    pw_.values.state = c.group == 4 ? ReaderState::kIdle : ReaderState::kLive;
    set(&pw_.values, "Up", "10.0.0.1", "1:02:03", 96, 272);
    pw_.settings.tx_max = pw_.settings.rx_max = 1000;
    const QImage before = Paint();
    set(&pw_.values, c.status, c.ip, c.uptime, c.tx, c.rx);
    pw_.settings.tx_max = pw_.settings.rx_max = 1000;
    const QImage after = Paint();
    ASSERT_EQ(before.size(), after.size());
    const RECTL r = PanelGroupsRect(1u << c.group, size, before.width(), before.height());
    const int top = before.height() - int(r.yTop), bottom = before.height() - int(r.yBottom);   // Qt rows [top, bottom)
    int changed = 0;
    for (int y = 0; y < before.height(); y++)
      for (int x = 0; x < before.width(); x++) {
        if (before.pixel(x, y) == after.pixel(x, y)) continue;
        changed++;
        ASSERT_TRUE(y >= top && y < bottom && x >= r.xLeft && x < r.xRight)
            << GetParam() << ": group " << c.group << " (" << c.status << " " << c.ip << " " << c.uptime << " "
            << c.tx << " " << c.rx << ") changed pixel " << x << "," << y << " outside rows " << top << " to " << bottom;
      }
    EXPECT_GT(changed, 0) << GetParam() << ": group " << c.group << " " << c.status;
  }
}

// The window's own font, faces of every kind, bold and italic, small and large
// sizes; the brackets of the bottom row reach deepest in the large ones.
INSTANTIATE_TEST_SUITE_P(Fonts, PanelClearanceTest, ::testing::Values(
    "", "10.DejaVu Sans", "10.DejaVu Sans Mono", "10.DejaVu Serif", "10.Liberation Sans", "10.Liberation Serif",
    "10.Liberation Mono", "10.DejaVu Sans Bold", "10.DejaVu Serif Bold Italic", "10.Liberation Serif Italic",
    "24.DejaVu Sans", "36.Liberation Mono Bold", "48.DejaVu Serif Italic", "6.DejaVu Sans", "8.Liberation Sans Narrow",
    "9.Sans Serif", "72.DejaVu Sans Bold Italic"));

// Every face the Font dialog offers here, plain and bold italic.
TEST_F(PanelClearanceTest, NoTextTouchesTheBorderInAnyFaceOffered) {
  const QStringList families = QFontDatabase::families();
  ASSERT_FALSE(families.isEmpty());
  for (const QString& family : families) {
    for (const char* style : {"", " Bold Italic"}) {
      const std::string font = "11." + family.toStdString() + style;
      ExpectClear(PaintEverything(font.c_str()), font);
    }
  }
}

// README's status table has a row for every text of the reader's the status
// row can show, and for the stale count.
TEST(PanelReadme, TheStatusTableHasEveryTextTheRowCanShow) {
  const std::string readme = ReadFileText(KESTROW_README);
  const size_t table = readme.find("| Status row | What it means | What to do |");
  ASSERT_NE(table, std::string::npos) << "no status table in " << KESTROW_README;
  const std::string rows = readme.substr(table, readme.find("\n\n", table) - table);
  char stale[kShownStatusSize];
  std::snprintf(stale, sizeof stale, "%s15s", kStatusStalePrefix);
  std::vector<const char*> texts(std::begin(kShownStatusSources), std::end(kShownStatusSources));
  texts.push_back(stale);
  for (const char* text : texts)
    EXPECT_NE(rows.find("\n| `" + std::string(text) + "` |"), std::string::npos) << text;
}
