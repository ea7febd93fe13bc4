// The layer's modal loops: their bookkeeping on its own, and through the
// services: a WM_QUIT during a drag, a dialog inside a dialog, a signal
// while a dialog is open.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <csignal>
#include <string>
#include <vector>

#include "ui/pm/modal.h"
#include "ui_fixture.h"

using winsys::ModalActive;
using winsys::ModalEndAll;
using winsys::ModalPop;
using winsys::ModalPush;
using winsys::ModalStack;

TEST(ModalStack, PopsInAnyOrderAndSaysWhenTheLastIsGone) {
  ModalStack s;
  EXPECT_FALSE(ModalActive(s));
  int outer = ModalPush(&s, [] {});
  int inner = ModalPush(&s, [] {});
  EXPECT_NE(outer, inner);
  EXPECT_TRUE(ModalActive(s));
  EXPECT_FALSE(ModalPop(&s, outer));  // out of order: the inner one still runs
  EXPECT_TRUE(ModalActive(s));
  EXPECT_FALSE(ModalPop(&s, outer + inner + 1)) << "an unknown token changes nothing";
  EXPECT_TRUE(ModalPop(&s, inner));
  EXPECT_FALSE(ModalActive(s));
}

TEST(ModalStack, EndAllAsksEachRunningLoopInnermostFirst) {
  ModalStack s;
  std::vector<std::string> ended;
  int a = ModalPush(&s, [&] { ended.push_back("a"); });
  int b = 0;
  b = ModalPush(&s, [&] {
    ended.push_back("b");
    ModalPop(&s, b);                                  // a loop that ends leaves at once
    ModalPush(&s, [&] { ended.push_back("late"); });  // one started meanwhile is not asked
  });
  ModalPush(&s, [&] { ended.push_back("c"); });
  ModalEndAll(s);
  EXPECT_EQ(ended, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_FALSE(ModalPop(&s, a)) << "c and the late one still run";
}

namespace {

constexpr ULONG kIdOuter = 1, kIdInner = 2;
constexpr ULONG WM_OPEN_INNER = WM_USER + 1;  // to a dialog: open the inner dialog
constexpr ULONG WM_DISMISS = WM_USER + 2;     // to a dialog: end with DID_OK
constexpr ULONG WM_SIGNALLED = WM_USER + 3;   // to the client: a signal arrived

const DlgItemTemplate kItems[] = {
    {WC_PUSHBUTTON, DID_OK, "OK", 4, 4, 40, 14, WS_TABSTOP, 0, 0},
};
const DlgTemplate kDialogs[] = {
    {kIdOuter, "outer", 10, 10, 60, 40, FCF_TITLEBAR, kItems, 1},
    {kIdInner, "inner", 20, 20, 60, 40, FCF_TITLEBAR, kItems, 1},
};
const ResourceTable kTable = {nullptr, 0, kDialogs, 2, nullptr, 0};

// What a test's dialogs do and what they saw.
struct Script {
  bool quit_in_inner = false;    // the inner dialog posts WM_QUIT as it opens
  bool signal_in_outer = false;  // the outer dialog raises SIGUSR1 as it opens
  HWND client = nullptr;
  HWND outer = nullptr;
  ULONG inner_result = 0;
  std::vector<std::string> seen;  // in the order the procedures saw them
};

MRESULT DlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* s = static_cast<Script*>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG: {
      s = reinterpret_cast<Script*>(mp2);
      WinSetWindowPtr(hwnd, QWL_USER, s);
      bool inner = s->outer != nullptr;
      s->seen.push_back(inner ? "inner open" : "outer open");
      if (!inner) {
        s->outer = hwnd;
        if (s->signal_in_outer) raise(SIGUSR1);
        else WinPostMsg(hwnd, WM_OPEN_INNER, 0, 0);
      } else if (s->quit_in_inner) {
        WinPostMsg(nullptr, WM_QUIT, 0, 0);
      } else {
        WinPostMsg(hwnd, WM_DISMISS, 0, 0);
      }
      return 0;
    }
    case WM_OPEN_INNER:
      s->inner_result = WinDlgBox(HWND_DESKTOP, hwnd, DlgProc, &kTable, kIdInner, s);
      s->seen.push_back("inner returned");
      if (!s->quit_in_inner) WinPostMsg(hwnd, WM_DISMISS, 0, 0);
      return 0;
    case WM_DISMISS:
      s->seen.push_back(hwnd == s->outer ? "outer dismissed" : "inner dismissed");
      WinDismissDlg(hwnd, DID_OK);
      return 0;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

Script* g_script = nullptr;  // the running test's, for the client procedure

MRESULT ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_SIGNALLED && g_script) {
    g_script->seen.push_back("signal");
    WinPostMsg(g_script->outer, WM_DISMISS, 0, 0);
    return 0;
  }
  if (msg == WM_BUTTON1DOWN && g_script) {  // button 1 drags, as the program's window does
    g_script->seen.push_back("drag");
    TRACKINFO ti{};
    ti.cxGrid = ti.cyGrid = 1;
    ti.rclTrack = RECTL{0, 0, 100, 60};
    ti.fs = TF_MOVE;
    WinTrackRect(HWND_DESKTOP, NULLHANDLE, &ti);
    g_script->seen.push_back("drag ended");
    return 0;
  }
  if (msg == WM_BUTTON1DBLCLK && g_script) {
    g_script->seen.push_back("double click");
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class ModalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WinRegisterClass(0, "ModalTest", ClientProc, 0, 0);
    ULONG fcf = FCF_DLGBORDER;
    frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "ModalTest", "modal", WS_VISIBLE, nullptr, 0,
                                &script_.client);
    ASSERT_NE(frame_, nullptr);
    WinSetWindowPos(frame_, HWND_TOP, 0, 0, 100, 60, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    g_script = &script_;
  }
  void TearDown() override {
    g_script = nullptr;
    WinDestroyWindow(frame_);
    // Nothing of this test may reach the next one's WinGetMsg.
    WinDestroyMsgQueue(0);
  }
  // The next message WinGetMsg gives, or a WM_QUIT of the bound's own when
  // nothing comes in time (then `timed_out`).
  QMSG NextMessage() {
    bool timed_out_here = false;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] {
      timed_out_here = true;
      WinPostMsg(nullptr, WM_QUIT, 0, 0);
    });
    bound.start(kWaitMs);
    QMSG m{};
    WinGetMsg(0, &m, NULLHANDLE, 0, 0);
    timed_out = timed_out_here;
    return m;
  }
  // Ends a modal loop that a fault left running, as the user would (Esc), so
  // that the test fails instead of hanging; sets `stuck`.
  void BoundModalLoops() {
    bound_.setSingleShot(true);
    QObject::connect(&bound_, &QTimer::timeout, [this] {
      stuck = true;
      QWidget* target = QApplication::activeModalWidget();
      if (!target) target = WinQtWidget(frame_);
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(target, &esc);
      bound_.start(100);  // again, for a loop inside that one
    });
    bound_.start(kWaitMs);
  }
  HWND frame_ = nullptr;
  Script script_;
  bool timed_out = false;
  bool stuck = false;
  QTimer bound_;
};

}  // namespace

TEST_F(ModalTest, QuitDuringADragEndsItAsCancelledAndReachesGetMsg) {
  TRACKINFO ti{};
  ti.cxGrid = ti.cyGrid = 1;
  ti.rclTrack = RECTL{10, 20, 110, 80};
  ti.fs = TF_MOVE;
  // Posted before the drag: the drag's own loop is the first to see it.
  ASSERT_TRUE(WinPostMsg(nullptr, WM_QUIT, 0, 0));
  ASSERT_TRUE(WinPostMsg(script_.client, WM_NULL, 0, 0));
  BoundModalLoops();
  EXPECT_FALSE(WinTrackRect(HWND_DESKTOP, NULLHANDLE, &ti));
  bound_.stop();
  EXPECT_FALSE(stuck) << "the quit did not end the drag";
  EXPECT_EQ(ti.rclTrack.xLeft, 10);
  EXPECT_EQ(ti.rclTrack.yBottom, 20);
  // The drag dispatched the other message itself and left the quit queued.
  QMSG m = NextMessage();
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(m.msg, WM_QUIT) << "the quit was lost or came after other messages";
}

// Qt delivers the events it has read in one go, and a double click right after
// its second press. On a busy machine the whole double click is read at once,
// while the first press's drag is running: the events after the release that
// ends the drag belong to the window, not to the drag.
TEST_F(ModalTest, DoubleClickReadInOneGoWithTheDragsReleaseArrives) {
  QWidget* w = WinQtWidget(script_.client);
  const QPointF at(10, 10), global = w->mapToGlobal(at);
  auto send = [&](QEvent::Type type, Qt::MouseButtons held) {
    QMouseEvent e(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  };
  // Runs inside the first drag: the rest of the double click, as Qt sends it.
  QTimer::singleShot(0, [&] {
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    // The second press starts a drag of its own; its release comes in that one.
    QTimer::singleShot(0, [&] { send(QEvent::MouseButtonRelease, Qt::NoButton); });
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
  });
  BoundModalLoops();
  send(QEvent::MouseButtonPress, Qt::LeftButton);
  bound_.stop();
  EXPECT_FALSE(stuck) << "a drag did not end at its release";
  EXPECT_EQ(script_.seen,
            (std::vector<std::string>{"drag", "drag", "drag ended", "double click", "drag ended"}));
}

TEST_F(ModalTest, DialogInsideADialogEndsOnItsOwnAndTheOuterGoesOn) {
  BoundModalLoops();
  ULONG outer = WinDlgBox(HWND_DESKTOP, script_.client, DlgProc, &kTable, kIdOuter, &script_);
  bound_.stop();
  EXPECT_FALSE(stuck) << "a dialog did not end by itself";
  EXPECT_EQ(outer, DID_OK);
  EXPECT_EQ(script_.inner_result, DID_OK);
  EXPECT_EQ(script_.seen, (std::vector<std::string>{"outer open", "inner open", "inner dismissed",
                                                    "inner returned", "outer dismissed"}));
  // Both loops are gone: a post now waits for WinGetMsg.
  ASSERT_TRUE(WinPostMsg(script_.client, WM_USER + 9, 0, 0));
  QMSG m = NextMessage();
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(m.msg, WM_USER + 9);
}

TEST_F(ModalTest, QuitInAnInnerDialogEndsBothAndIsKeptForGetMsg) {
  script_.quit_in_inner = true;
  BoundModalLoops();
  ULONG outer = WinDlgBox(HWND_DESKTOP, script_.client, DlgProc, &kTable, kIdOuter, &script_);
  bound_.stop();
  EXPECT_FALSE(stuck) << "a dialog did not end by itself";
  EXPECT_EQ(outer, DID_CANCEL);
  EXPECT_EQ(script_.inner_result, DID_CANCEL);
  EXPECT_EQ(script_.seen, (std::vector<std::string>{"outer open", "inner open", "inner returned"}));
  QMSG m = NextMessage();
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(m.msg, WM_QUIT);
}

TEST_F(ModalTest, SignalDuringADialogIsDispatchedInItsLoop) {
  const int sigs[] = {SIGUSR1};
  ASSERT_TRUE(WinPostMsgOnSignals(script_.client, WM_SIGNALLED, sigs, 1));
  script_.signal_in_outer = true;
  // The client's handler of the signal's message dismisses the dialog: it
  // returns only if that message ran inside the dialog's loop.
  BoundModalLoops();
  ULONG outer = WinDlgBox(HWND_DESKTOP, script_.client, DlgProc, &kTable, kIdOuter, &script_);
  bound_.stop();
  EXPECT_FALSE(stuck) << "a dialog did not end by itself";
  EXPECT_EQ(outer, DID_OK);
  EXPECT_EQ(script_.seen, (std::vector<std::string>{"outer open", "signal", "outer dismissed"}));
}
