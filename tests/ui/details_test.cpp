// The Line Details dialog of the real program, offscreen: opened from the menu,
// it lists the figures the router shows with their units and follows the tick.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/details.h"
#include "ui/dialog.h"
#include "ui_fixture.h"

namespace {

using Shown = std::vector<std::pair<Figure, int64_t>>;

class DetailsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    WriteProfile(DeadAddress());
    Start();
    // The reader stopped, the test publishes what a router's session would.
    ASSERT_TRUE(StopStatusReaderWait(&app_->link, kWaitMs));
  }
  void Publish(const Shown& figures, bool live = true) {
    std::lock_guard<std::mutex> g(app_->link.value_lock);
    app_->link.shown.state = live ? ReaderState::kLive : ReaderState::kStale;
    app_->link.shown.quiet_since_ms = -1;   // never stale by the clock: the test says which
    LineFiguresClear(&app_->link.shown.figures);
    for (const auto& [f, v] : figures) app_->link.shown.figures.value[static_cast<int>(f)] = v;
  }
  // Opens "Line Details..." from the menu and runs `act` in it; true when it ended.
  bool Run(const std::function<void(QDialog*)>& act) {
    bool ran = false;
    OnDialog([&](QDialog* d) {
      ran = true;
      act(d);
      d->findChild<QPushButton*>(QString::number(DID_OK))->click();
    });
    QTimer bound;   // ends with this call, so it never hides a later test's dialog
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
      if (auto* m = QApplication::activeModalWidget()) m->hide();
    });
    bound.start(kWaitMs);
    WinSendMsg(app_->client, WM_COMMAND, MPFROM2SHORT(IDM_DETAILS, CMDSRC_MENU), 0);
    return ran && bound.isActive() && QApplication::activeModalWidget() == nullptr;
  }
  static std::string Text(QDialog* d, unsigned id) {
    auto* l = d->findChild<QLabel*>(QString::number(id));
    return l ? l->text().toStdString() : "<missing>";
  }
};

struct DetailsCase {
  const char* name;
  Shown figures;
  const char* labels;
  const char* values;
  bool live = true;
};
void PrintTo(const DetailsCase& c, std::ostream* os) { *os << c.name; }

class DetailsShown : public DetailsTest, public ::testing::WithParamInterface<DetailsCase> {};

TEST_P(DetailsShown, EachFigureWithItsUnit) {
  Publish(GetParam().figures, GetParam().live);
  ASSERT_TRUE(Run([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Line Details");
    EXPECT_EQ(Text(d, IDC_DETAIL_LABELS), GetParam().labels);
    EXPECT_EQ(Text(d, IDC_DETAIL_VALUES), GetParam().values);
  }));
  EXPECT_EQ(app_->details, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetailsShown,
    ::testing::Values(
        DetailsCase{"None", {}, "The router shows no\nline quality figures.", ""},
        DetailsCase{"NotLive", {{Figure::kSnrMarginDown, 79}}, "The router shows no\nline quality figures.", "", false},
        DetailsCase{"Some",
                    {{Figure::kResyncs, 3}, {Figure::kSnrMarginDown, 79}, {Figure::kAttainableUp, 1180}},
                    "SNR margin down\nAttainable up\nResyncs", "7.9 dB\n1180 kb/s\n3"},
        DetailsCase{"Every",
                    {{Figure::kSnrMarginDown, 79},  {Figure::kSnrMarginUp, -5},     {Figure::kAttenuationDown, 235},
                     {Figure::kAttenuationUp, 120}, {Figure::kAttainableDown, 14320}, {Figure::kAttainableUp, 1180},
                     {Figure::kSyncDown, 11999},    {Figure::kSyncUp, 1023},        {Figure::kCrcDown, 40},
                     {Figure::kCrcUp, 2},           {Figure::kFecDown, 9000},       {Figure::kFecUp, 0},
                     {Figure::kErroredSeconds, 17}, {Figure::kResyncs, 3}},
                    "SNR margin down\nSNR margin up\nAttenuation down\nAttenuation up\nAttainable down\n"
                    "Attainable up\nSync rate down\nSync rate up\nCRC errors down\nCRC errors up\n"
                    "FEC corrections down\nFEC corrections up\nErrored seconds\nResyncs",
                    "7.9 dB\n-0.5 dB\n23.5 dB\n12.0 dB\n14320 kb/s\n1180 kb/s\n11999 kb/s\n1023 kb/s\n40\n2\n"
                    "9000\n0\n17 s\n3"}),
    [](const auto& info) { return std::string(info.param.name); });

// While it is open, each tick shows the figures as they are then.
TEST_F(DetailsTest, FollowsTheTick) {
  Publish({{Figure::kSnrMarginDown, 61}});
  ASSERT_TRUE(Run([&](QDialog* d) {
    EXPECT_EQ(Text(d, IDC_DETAIL_VALUES), "6.1 dB");
    Publish({{Figure::kSnrMarginDown, 58}, {Figure::kCrcUp, 12}});
    EXPECT_TRUE(WaitFor([&] { return Text(d, IDC_DETAIL_VALUES) == "5.8 dB\n12"; })) << Text(d, IDC_DETAIL_VALUES);
    EXPECT_EQ(Text(d, IDC_DETAIL_LABELS), "SNR margin down\nCRC errors up");
    Publish({});
    EXPECT_TRUE(WaitFor([&] { return Text(d, IDC_DETAIL_VALUES).empty(); })) << Text(d, IDC_DETAIL_VALUES);
  }));
}

// The panel's tooltip gets a line per figure shown, and none without.
TEST_F(DetailsTest, TheTooltipListsTheFiguresShown) {
  WinSendMsg(app_->client, WM_TIMER, MPFROMSHORT(kTickTimer), 0);
  const std::string plain = Client()->toolTip().toStdString();
  EXPECT_EQ(plain.find("dB"), std::string::npos) << plain;
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 2) << plain;
  Publish({{Figure::kAttenuationDown, 412}, {Figure::kFecDown, 7}});
  WinSendMsg(app_->client, WM_TIMER, MPFROMSHORT(kTickTimer), 0);
  const std::string tip = Client()->toolTip().toStdString();
  EXPECT_EQ(tip.substr(tip.find("\nAttenuation")), "\nAttenuation down: 41.2 dB\nFEC corrections down: 7") << tip;
  EXPECT_EQ(std::count(tip.begin(), tip.end(), '\n'), 4) << tip;
  Publish({{Figure::kAttenuationDown, 412}}, false);   // stale: no longer the line's
  WinSendMsg(app_->client, WM_TIMER, MPFROMSHORT(kTickTimer), 0);
  const std::string stale = Client()->toolTip().toStdString();
  EXPECT_EQ(stale.find("dB"), std::string::npos) << stale;
}

// The labels marked for translation are the table's, one for one.
TEST(FigureLabels, AreTheTablesLabels) {
  for (int i = 0; i < kFigureCount; ++i) EXPECT_STREQ(kFigureLabelSources[i], kFigures[i].label) << i;
}

}  // namespace
