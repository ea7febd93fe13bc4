// The main window: MainWndProc's messages against a loopback router, the
// drag, the popup menu, placement, and the ways the program ends.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QCursor>
#include <QScreen>
#include <QTimer>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "telnet/peer.h"
#include "ui/dialog.h"
#include "ui/panel.h"
#include "ui_fixture.h"

namespace {

// The login as the router asks for it: each prompt (a whole line, so that it comes
// at once) and the line that answers it, the default password and the menu choices.
constexpr const char* kLogin[][2] = {{"Password:\r\n", "7093\r\n"},
                                     {"Enter Menu Selection Number:\r\n", "24\r\n"},
                                     {"Enter Menu Selection Number:\r\n", "1\r\n"}};

// Row 7 with the given uptime, drawn as a router does: fragments of at most
// 20 bytes, each behind its cursor position; the CR LF ends the last one.
std::string Row7(const char* uptime) {
  // With "1:02:03" the row has 25 + 7 + 1 = 33 characters and goes out as 20 at column 1 and 13 at
  // column 21. The cut falls inside "12", so the fields come out right only if the fragments are
  // joined by position.
  std::string row = std::string(" 1 Up ADSL G.dmt x 12 34 ") + uptime + " ";
  std::string out;
  // Terminal columns count from 1 and `at` from 0, hence the + 1; substr shortens the last piece
  // to what is left.
  for (size_t at = 0; at < row.size(); at += 20)
    out += "\x1b[7;" + std::to_string(at + 1) + "H" + row.substr(at, 20);
  return out + "\r\n";
}

// The status screen's title, then row 7.
std::string StatusScreen(const char* uptime) { return "\x1b[1;1H Menu 24.1 - System Status\r\n" + Row7(uptime); }

// Counts line feeds, so a last line without its ending does not count.
int CountLines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// Raises SIGTERM from the message loop once a modal dialog is open (checked every
// 10 ms, inside the dialog's own loop); fails the test when none opens in 30 s.
void RaiseSigtermOnceADialogIsOpen() {
  auto* poll = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, tries] {
    if (QApplication::activeModalWidget() == nullptr && ++*tries < 3000) return;
    EXPECT_NE(QApplication::activeModalWidget(), nullptr) << "the dialog is open";
    poll->stop();
    poll->deleteLater();
    raise(SIGTERM);
  });
  poll->start(10);
}

}  // namespace

// ---- against a loopback router ----

class RouterTest : public ProgramTest {
 protected:
  void StartConnected() {
    WriteProfile(peer_.address(), [](Settings* s) { s->log = 1; });
    Start();
    ASSERT_TRUE(peer_.Accept());
    for (const auto& [prompt, answer] : kLogin) {
      ASSERT_TRUE(peer_.Send(prompt));
      ASSERT_EQ(peer_.Read(std::strlen(answer)), answer);
    }
  }
  bool WaitUptime(const char* text) {
    bool ok = WaitFor([&] { return std::strcmp(ReadLinkValues(&app_->link).uptime, text) == 0; });
    LinkValues v = ReadLinkValues(&app_->link);
    if (!ok) ADD_FAILURE() << "status " << v.status << " uptime " << v.uptime << " tx " << v.tx_rate;
    return ok;
  }
  Peer peer_;
};

TEST_F(RouterTest, TickChecksTheLinkDropThenRepaints) {
  StartConnected();
  ASSERT_TRUE(peer_.Send(StatusScreen("1:02:03")));
  ASSERT_TRUE(WaitUptime("1:02:03"));
  EventCounter counter(QEvent::Paint);
  Client()->installEventFilter(&counter);
  WinSendMsg(app_->client, WM_TIMER, MPFROMSHORT(kTickTimer), 0);
  ASSERT_TRUE(WaitFor([&] { return counter.count > 0; }));
  EXPECT_FALSE(std::filesystem::exists("Router.Log"));

  ASSERT_TRUE(peer_.Send(Row7("0:00:00")));
  ASSERT_TRUE(WaitUptime("0:00:00"));
  int before = counter.count;
  for (int tick = 0; tick < 3; tick++) WinSendMsg(app_->client, WM_TIMER, MPFROMSHORT(kTickTimer), 0);
  ASSERT_TRUE(WaitFor([&] { return counter.count > before; }));
  std::string log = ReadFileText("Router.Log");
  EXPECT_EQ(CountLines(log), 1) << log;
  EXPECT_EQ(log.size(), 19u + 1 + 7 + 2) << log;  // "YYYY/MM/DD HH:MM:SS 1:02:03" CR LF
  EXPECT_TRUE(log.ends_with(" 1:02:03\r\n")) << log;
  Client()->removeEventFilter(&counter);
}

// Records the area of each paint of a widget.
class PaintAreas : public QObject {
 public:
  std::vector<QRect> areas;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) areas.push_back(static_cast<QPaintEvent*>(e)->rect());
    return false;
  }
};

// A tick repaints the rows whose values changed, and nothing when none did;
// what the screen shows then is what a paint of the whole panel draws.
TEST_F(RouterTest, ATickRepaintsOnlyWhatChanged) {
  StartConnected();
  ASSERT_TRUE(peer_.Send(StatusScreen("1:02:03")));
  ASSERT_TRUE(WaitUptime("1:02:03"));
  PaintAreas paints;
  Client()->installEventFilter(&paints);
  auto tick = [&] {
    paints.areas.clear();
    WinSendMsg(app_->client, WM_TIMER, MPFROMSHORT(kTickTimer), 0);
    QCoreApplication::sendPostedEvents();   // the repaint a tick asks for
  };
  tick();
  ASSERT_FALSE(paints.areas.empty()) << "the first values are painted";

  tick();
  tick();
  EXPECT_TRUE(paints.areas.empty()) << "nothing changed, nothing painted";

  ASSERT_TRUE(peer_.Send(Row7("1:02:04")));
  ASSERT_TRUE(WaitUptime("1:02:04"));
  tick();
  ASSERT_EQ(paints.areas.size(), 1u);
  const QRect area = paints.areas.front();
  const int h = Client()->height();
  const int uptime_baseline = h - (app_->panel_baseline + 4 * app_->line_height);   // Qt row
  EXPECT_LT(area.height(), h / 2) << "the uptime's row, not the panel";
  EXPECT_TRUE(area.top() < uptime_baseline && area.bottom() >= uptime_baseline);
  EXPECT_EQ(area.width(), Client()->width());
  Client()->removeEventFilter(&paints);

  // The screen (the window's backing store) against a paint of all of it now.
  QWidget* frame = WinQtWidget(app_->frame);
  const QPoint at = Client()->mapTo(frame, QPoint(0, 0));
  const QImage shown = frame->screen()->grabWindow(frame->winId(), at.x(), at.y(), Client()->width(), h)
                           .toImage().convertToFormat(QImage::Format_RGB32);
  const QImage whole = Client()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), whole.size());
  EXPECT_TRUE(shown == whole) << "the screen after the tick's repaint differs from a whole paint";
}

// One user action that asks for a disconnect, as the message and first parameter sent to the
// client window.
struct SendCase {
  const char* name;
  ULONG msg;
  MPARAM mp1;
};

class RouterSendTest : public RouterTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(RouterSendTest, SendsTheDisconnectLine) {
  StartConnected();
  WinSendMsg(app_->client, GetParam().msg, GetParam().mp1, 0);
  // The login ends in the same three bytes, so this proves a new line only because StartConnected
  // has already read the login.
  EXPECT_EQ(peer_.Read(3), "1\r\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, RouterSendTest, ::testing::Values(
    SendCase{"DoubleClick", WM_BUTTON1DBLCLK, 0},
    SendCase{"MenuDisconnect", WM_COMMAND, MPFROM2SHORT(IDM_DISCONNECT, CMDSRC_MENU)}),
    [](const auto& info) { return std::string(info.param.name); });

// The peer listens, but the profile names a dead port. Both disconnect actions must therefore do
// nothing, and must not open a connection or close the window.
TEST_F(RouterTest, WithoutAConnectionNothingIsSent) {
  WriteProfile(DeadAddress());
  Start();
  WinSendMsg(app_->client, WM_BUTTON1DBLCLK, 0, 0);
  WinSendMsg(app_->client, WM_COMMAND, MPFROM2SHORT(IDM_DISCONNECT, CMDSRC_MENU), 0);
  WinSendMsg(app_->client, WM_COMMAND, MPFROM2SHORT(999, CMDSRC_MENU), 0);  // unknown: nothing
  EXPECT_FALSE(peer_.Accept()) << "nothing may connect to the peer";
  EXPECT_TRUE(Frame()->isVisible());
}

// ---- the ways the program ends ----

struct ProgramEnd {
  const char* name;
  // Runs before the message loop does, so whatever it posts, raises or schedules must still take
  // effect once the loop is running.
  std::function<void(KestrowApp*)> end;
};

class EndTest : public ProgramTest, public ::testing::WithParamInterface<ProgramEnd> {};

// The file holds 5 and memory 4242, so reading back 4242 shows that the profile was written on the
// way out and not just left in place.
TEST_P(EndTest, EndsTheLoopAndSavesTheProfile) {
  WriteProfile(DeadAddress(), [](Settings* s) { s->tx_max = 5; });
  Start();
  {
    std::lock_guard<std::mutex> g(app_->settings_lock);
    app_->settings.tx_max = 4242;  // as a paint would raise it
  }
  GetParam().end(app_);
  ASSERT_TRUE(RunLoop()) << "the message loop did not end";
  // The profile is read after the shutdown, so a save made at any point up to there counts.
  Stop();
  Settings saved;
  SetDefaultSettings(&saved, 0);
  ASSERT_EQ(LoadSettings(&saved, kProfileName), 0);
  EXPECT_EQ(saved.tx_max, 4242);
  struct stat st;
  ASSERT_EQ(stat(kProfileName, &st), 0);
  // The profile is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Ways, EndTest, ::testing::Values(
    ProgramEnd{"Close", [](KestrowApp* a) { WinPostMsg(a->client, WM_CLOSE, 0, 0); }},
    ProgramEnd{"TaskListClose", [](KestrowApp* a) { WinQtWidget(a->frame)->close(); }},
    ProgramEnd{"Quit", [](KestrowApp* a) { WinPostMsg(a->client, WM_COMMAND, MPFROM2SHORT(IDM_QUIT, CMDSRC_MENU), 0); }},
    ProgramEnd{"Sigterm", [](KestrowApp*) { raise(SIGTERM); }},
    ProgramEnd{"Sigint", [](KestrowApp*) { raise(SIGINT); }},
    ProgramEnd{"Sighup", [](KestrowApp*) { raise(SIGHUP); }},
    // A signal while a modal dialog runs ends the dialog (changing nothing) and the program.
    ProgramEnd{"SigtermInSettingsDialog", [](KestrowApp* a) {
      WinPostMsg(a->client, WM_COMMAND, MPFROM2SHORT(IDM_SETTINGS, CMDSRC_MENU), 0);
      RaiseSigtermOnceADialogIsOpen();
    }},
    ProgramEnd{"SigtermDuringDrag", [](KestrowApp* a) {
      QTimer::singleShot(100, [a] {
        QWidget* client = WinQtWidget(a->client);
        QTimer::singleShot(200, [] { raise(SIGTERM); });
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(client->mapToGlobal(QPoint(5, 5))),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(client, &down);  // the drag runs until the signal ends it
      });
    }},
    ProgramEnd{"SigtermInAboutBox", [](KestrowApp* a) {
      WinPostMsg(a->client, WM_COMMAND, MPFROM2SHORT(IDM_ABOUT, CMDSRC_MENU), 0);
      RaiseSigtermOnceADialogIsOpen();
    }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- layout and placement ----

TEST_F(ProgramTest, FirstStartLaysOutWithTheWindowsFont) {
  WriteProfile(DeadAddress());  // the font field is empty
  Start();
  EXPECT_GT(app_->line_height, 0);
  EXPECT_GT(app_->value_column, 0);
  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(app_->frame, &swp));
  LONG b = WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER);
  EXPECT_EQ(swp.cy, 2 * b + 7 * app_->line_height);
  EXPECT_EQ(swp.x, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) - 355);
  EXPECT_EQ(swp.y, 26);
  EXPECT_TRUE(Frame()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(Frame()->windowTitle(), "Kestrow");
  // The icon is read with Qt's own PNG reader, no image plugin.
  EXPECT_FALSE(Frame()->windowIcon().isNull());
  EXPECT_FALSE(Frame()->windowIcon().pixmap(48, 48).isNull());
}

class FontResizeTest : public ProgramTest, public ::testing::WithParamInterface<uint32_t> {};

// Stored flags without SWP_SIZE (a mangled profile) must not stop the resize.
TEST_P(FontResizeTest, FontChangeResizesTheFrame) {
  // A stored value of 0 has no flag set, so the size flag has to come from the resize itself and
  // not from the profile.
  WriteProfile(DeadAddress(), [](Settings* s) { s->placement.flags = GetParam(); });
  Start();
  const char font[] = "16.DejaVu Sans Mono";
  // The size counts the terminating null. The checks follow without pumping events, so the frame
  // must be resized before this call returns.
  WinSetPresParam(app_->client, PP_FONTNAMESIZE, sizeof font, font);
  EXPECT_STREQ(app_->settings.font, font);
  // Measured after the change, so it gives the frame size that the new font needs.
  PanelSize want = MeasurePanel(app_->client);
  EXPECT_EQ(app_->line_height, want.line_height);
  EXPECT_EQ(Frame()->width(), want.cx);
  EXPECT_EQ(Frame()->height(), want.cy);
  EXPECT_EQ(app_->settings.placement.cx, want.cx);
}

INSTANTIATE_TEST_SUITE_P(StoredFlags, FontResizeTest, ::testing::Values(0x0Bu, 0u));

// Where a stored place ends up on each axis: as stored, or moved the least
// needed onto the screen (its low or its high edge).
enum class Axis { kKept, kLow, kHigh };

// A stored place, with y counted from the bottom of the screen, and what is expected to happen to
// it on each axis.
struct PlaceCase {
  const char* name;
  int32_t x, y;
  Axis ax, ay;
};
// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class PlacementTest : public ProgramTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlacementTest, OpensWhollyOnTheScreenMovedTheLeast) {
  const PlaceCase& c = GetParam();
  WriteProfile(DeadAddress(), [&](Settings* s) {
    s->placement.x = c.x;
    s->placement.y = c.y;
    s->placement.flags = 0;  // whatever was stored, the window opens shown
  });
  Start();
  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(app_->frame, &swp));
  EXPECT_TRUE(swp.fl & SWP_SHOW);
  RECTL area;
  // Asks for one area, the one that the expected places below are worked out from.
  ASSERT_GE(WinQueryScreenAreas(&area, 1), 1);
  // Gives the low corner expected on one axis. On a screen from 0 to 1024 with a window 300 wide,
  // a stored -50 becomes 0 and a stored 100000 becomes 1024 - 300 = 724.
  auto want = [](Axis a, int32_t stored, LONG lo, LONG hi, LONG size) {
    return a == Axis::kKept ? stored : a == Axis::kLow ? lo : hi - size;
  };
  EXPECT_EQ(swp.x, want(c.ax, c.x, area.xLeft, area.xRight, swp.cx));
  EXPECT_EQ(swp.y, want(c.ay, c.y, area.yBottom, area.yTop, swp.cy));
  // The stored record follows, flags and all, so a later save keeps the place.
  EXPECT_EQ(app_->settings.placement.x, swp.x);
  EXPECT_EQ(app_->settings.placement.y, swp.y);
  // The case stored 0, so these flags must have been set while opening.
  EXPECT_EQ(app_->settings.placement.flags, kPlaceSize | kPlaceMove | kPlaceShow);
}

// The kHigh cases count on a screen that ends below their stored values. INT32_MIN is the extreme:
// subtracting from it in 32 bits would overflow, yet the window must open at the low edges.
INSTANTIATE_TEST_SUITE_P(Places, PlacementTest, ::testing::Values(
    PlaceCase{"OnScreen", 40, 60, Axis::kKept, Axis::kKept},
    PlaceCase{"AtTheOrigin", 0, 0, Axis::kKept, Axis::kKept},
    PlaceCase{"PartlyOffLeft", -50, 10, Axis::kLow, Axis::kKept},
    PlaceCase{"PartlyOffBottom", 30, -5, Axis::kKept, Axis::kLow},
    PlaceCase{"RightOfEveryScreen", 100000, 40, Axis::kHigh, Axis::kKept},
    PlaceCase{"PartlyOffTheTopRightCorner", 5000, 5000, Axis::kHigh, Axis::kHigh},
    PlaceCase{"LeftOfEveryScreen", -4000, 50, Axis::kLow, Axis::kKept},
    PlaceCase{"AboveEveryScreen", 10, 9000, Axis::kKept, Axis::kHigh},
    PlaceCase{"FarBelowAndLeft", INT32_MIN, INT32_MIN, Axis::kLow, Axis::kLow}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- dragging ----

struct DragCase {
  // Names the case; `cancel` ends the drag with Esc instead of a button release.
  const char* name;
  bool cancel;
  int dx, dy;  // pointer motion, Qt direction (y down)
};

class DragTest : public ProgramTest, public ::testing::WithParamInterface<DragCase> {};

// Wipes the stored placement, drags, and compares the record with the real window position. A
// cancelled drag must refresh it too, though the window is back where it began.
TEST_P(DragTest, PlacementIsRefreshedAfterEveryDrag) {
  const DragCase& c = GetParam();
  WriteProfile(DeadAddress(), [](Settings* s) {
    s->placement.x = 200;
    s->placement.y = 150;
  });
  Start();
  SWP before;
  ASSERT_TRUE(WinQueryWindowPos(app_->frame, &before));
  {
    std::lock_guard<std::mutex> g(app_->settings_lock);
    std::memset(&app_->settings.placement, 0, sizeof app_->settings.placement);  // stale
  }
  QWidget* client = Client();
  QPoint local(10, 10), global = client->mapToGlobal(local);
  // Fires from the loop that the drag runs. The locals it captures by reference are still alive
  // then, because the press below returns only when the drag is over.
  QTimer::singleShot(50, [&] {
    QMouseEvent move(QEvent::MouseMove, QPointF(local + QPoint(c.dx, c.dy)), QPointF(global + QPoint(c.dx, c.dy)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(client, &move);
    if (c.cancel) {
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(client, &esc);
    } else {
      QMouseEvent up(QEvent::MouseButtonRelease, QPointF(local + QPoint(c.dx, c.dy)),
                     QPointF(global + QPoint(c.dx, c.dy)), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(client, &up);
    }
  });
  QMouseEvent down(QEvent::MouseButtonPress, QPointF(local), QPointF(global), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(client, &down);  // returns when the drag is over
  SWP after;
  ASSERT_TRUE(WinQueryWindowPos(app_->frame, &after));
  EXPECT_EQ(after.x, before.x + (c.cancel ? 0 : c.dx));
  // Qt's y grows downwards, so dy = -30 raises the window: from 200,150 the completed drag ends at
  // 240,180.
  EXPECT_EQ(after.y, before.y - (c.cancel ? 0 : c.dy));  // y grows upwards
  WindowPlace stored = app_->settings.placement;
  static_assert(sizeof stored == sizeof after);
  // Compares raw bytes, so WindowPlace and SWP must keep the same field order as well as the same
  // size.
  EXPECT_EQ(std::memcmp(&stored, &after, sizeof stored), 0) << "stored " << stored.x << "," << stored.y;
  EXPECT_TRUE(stored.flags & kPlaceShow);
}

INSTANTIATE_TEST_SUITE_P(Drags, DragTest, ::testing::Values(
    DragCase{"Completed", false, 40, -30},
    DragCase{"CancelledWithEsc", true, 40, -30}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the popup menu ----

TEST_F(ProgramTest, PopupMenuItemsOrderAndReuse) {
  WriteProfile(DeadAddress());
  Start();
  WinSendMsg(app_->client, WM_CONTEXTMENU, 0, 0);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  struct Item { bool separator; const char* text; unsigned id; };
  // "&" before each mnemonic, as Qt marks it.
  const Item want[] = {{false, "&Disconnect", IDM_DISCONNECT}, {true, "", 0}, {false, "&Settings", IDM_SETTINGS},
                       {false, "&Font...", IDM_FONT}, {false, "&History...", IDM_HISTORY},
                       {false, "&Open Router.Log", IDM_OPENLOG}, {false, "&Notify", IDM_NOTIFY},
                       {false, "&Reset Scales", IDM_RESETSCALES},
                       {false, "Stay on &Top", IDM_ONTOP}, {false, "Start at &Login", IDM_AUTOSTART},
                       {false, "L&ine Details...", IDM_DETAILS}, {true, "", 0}, {false, "&About", IDM_ABOUT},
                       {true, "", 0}, {false, "&Quit", IDM_QUIT}};
  QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), qsizetype(std::size(want)));
  for (int i = 0; i < actions.size(); i++) {
    EXPECT_EQ(actions[i]->isSeparator(), want[i].separator) << i;
    if (want[i].separator) {
      EXPECT_FALSE(actions[i]->isEnabled());
      continue;
    }
    EXPECT_EQ(actions[i]->text(), want[i].text);
    EXPECT_EQ(actions[i]->data().toUInt(), want[i].id);
    EXPECT_TRUE(actions[i]->isEnabled());
  }
  menu->close();
  // At the pointer, and kept on the screen when the pointer is in a corner.
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  for (QPoint at : {screen.center(), screen.bottomRight() - QPoint(2, 2)}) {
    QCursor::setPos(at);
    WinSendMsg(app_->client, WM_CONTEXTMENU, 0, 0);
    ASSERT_EQ(QApplication::activePopupWidget(), menu);
    QRect g = menu->geometry();
    EXPECT_TRUE(screen.contains(g)) << "the menu stays on the screen";
    EXPECT_TRUE(g.topLeft() == at || g.bottomRight().x() < at.x() || g.bottom() < at.y())
        << "the menu opens at the pointer";
    if (at == screen.center()) {
      EXPECT_EQ(g.topLeft(), at);
    }
    menu->close();
  }
  for (int again = 0; again < 3; again++) {
    WinSendMsg(app_->client, WM_CONTEXTMENU, 0, 0);
    EXPECT_EQ(QApplication::activePopupWidget(), menu) << "the one menu is reused";
    QApplication::activePopupWidget()->close();
  }
  // Choosing Quit ends the program.
  WinSendMsg(app_->client, WM_CONTEXTMENU, 0, 0);
  actions.back()->trigger();
  EXPECT_TRUE(RunLoop());
}
