// The popup menu from the keyboard: Shift+F10 and the Menu key open it at the
// window, each item's mnemonic chooses it, and "Open Router.Log" hands the log
// to the desktop's opener (a stand-in xdg-open on PATH that records what it got).
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ui/dialog.h"
#include "ui_fixture.h"

namespace {

QMenu* OpenPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

void ClosePopup() {
  if (QWidget* w = QApplication::activePopupWidget()) w->close();
}

struct OpenKey {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};
void PrintTo(const OpenKey& c, std::ostream* os) { *os << c.name; }

class MenuKeyTest : public ProgramTest, public ::testing::WithParamInterface<OpenKey> {};

TEST_P(MenuKeyTest, OpensTheMenuAtTheWindowsTopLeft) {
  WriteProfile(DeadAddress());
  Start();
  Client()->setFocus();
  // Through the window, as the display server delivers keys.
  QTest::keyClick(Frame()->windowHandle(), GetParam().key, GetParam().modifiers);
  ASSERT_TRUE(WaitFor([] { return OpenPopup() != nullptr; })) << "no menu";
  // At the window's top left corner, wherever the pointer is; moved up only
  // as far as the screen's bottom edge asks.
  const QRect menu = OpenPopup()->geometry(), frame = Frame()->frameGeometry();
  const QRect screen = OpenPopup()->screen()->geometry();
  EXPECT_LE(std::abs(menu.left() - frame.left()), 2) << menu.left() << " vs " << frame.left();
  EXPECT_TRUE(std::abs(menu.top() - frame.top()) <= 2 || menu.bottom() >= screen.bottom() - 2)
      << menu.top() << " vs " << frame.top();
  ClosePopup();
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuKeyTest, ::testing::Values(
    OpenKey{"ShiftF10", Qt::Key_F10, Qt::ShiftModifier}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, F10AloneOpensNoMenu) {
  WriteProfile(DeadAddress());
  Start();
  Client()->setFocus();
  QTest::keyClick(Frame()->windowHandle(), Qt::Key_F10);
  QApplication::processEvents();
  EXPECT_EQ(OpenPopup(), nullptr);
  ClosePopup();
}

TEST_F(ProgramTest, EveryItemHasAMnemonicOfItsOwn) {
  WriteProfile(DeadAddress());
  Start();
  WinSendMsg(app_->client, WM_CONTEXTMENU, 0, 0);
  QMenu* menu = OpenPopup();
  ASSERT_NE(menu, nullptr);
  QSet<QChar> seen;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    const QString text = a->text();
    const qsizetype amp = text.indexOf(u'&');
    ASSERT_GE(amp, 0) << text.toStdString() << " has no mnemonic";
    ASSERT_LT(amp + 1, text.size()) << text.toStdString();
    EXPECT_EQ(text.indexOf(u'&', amp + 1), -1) << text.toStdString() << " has two";
    const QChar key = text[amp + 1].toLower();
    EXPECT_FALSE(seen.contains(key)) << text.toStdString() << " shares its mnemonic";
    seen.insert(key);
  }
  ClosePopup();
}

// A menu once closed gives its window back, and opens again as before: at each
// round its window is made anew, and its item still does its work.
TEST_F(ProgramTest, ClosedMenuGivesItsWindowBackAndOpensAgain) {
  WriteProfile(DeadAddress(), [](Settings* s) { s->on_top = 0; });
  Start();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    WinSendMsg(app_->client, WM_CONTEXTMENU, 0, 0);
    QMenu* menu = OpenPopup();
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(menu->windowHandle(), nullptr);
    ClosePopup();
    EXPECT_TRUE(WaitFor([menu] { return menu->windowHandle() == nullptr; })) << "the window stays";
  }
  WinSendMsg(app_->client, WM_CONTEXTMENU, 0, 0);
  QMenu* menu = OpenPopup();
  ASSERT_NE(menu, nullptr);
  QTest::keyClick(menu, Qt::Key_T);
  WinPostMsg(app_->client, WM_COMMAND, MPFROM2SHORT(IDM_QUIT, CMDSRC_MENU), 0);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(app_->settings.on_top, 1);
}

// A mnemonic pressed in the open menu chooses its item, which does its work.
struct MnemonicCase {
  const char* name;
  Qt::Key key;
  std::function<bool(const Settings&)> done;
};
void PrintTo(const MnemonicCase& c, std::ostream* os) { *os << c.name; }

class MnemonicTest : public ProgramTest, public ::testing::WithParamInterface<MnemonicCase> {};

TEST_P(MnemonicTest, ChoosesItsItem) {
  WriteProfile(DeadAddress(), [](Settings* s) {
    s->notify = 1;
    s->on_top = 0;
    s->tx_max = 5000;
  });
  Start();
  WinSendMsg(app_->client, WM_CONTEXTMENU, 0, 0);
  QMenu* menu = OpenPopup();
  ASSERT_NE(menu, nullptr);
  QTest::keyClick(menu, GetParam().key);
  EXPECT_FALSE(menu->isVisible()) << "the menu closes on its choice";
  WinPostMsg(app_->client, WM_COMMAND, MPFROM2SHORT(IDM_QUIT, CMDSRC_MENU), 0);   // after the choice
  ASSERT_TRUE(RunLoop());
  EXPECT_TRUE(GetParam().done(app_->settings));
}

INSTANTIATE_TEST_SUITE_P(Items, MnemonicTest, ::testing::Values(
    MnemonicCase{"Notify", Qt::Key_N, [](const Settings& s) { return s.notify == 0; }},
    MnemonicCase{"StayOnTop", Qt::Key_T, [](const Settings& s) { return s.on_top == 1; }},
    MnemonicCase{"ResetScales", Qt::Key_R, [](const Settings& s) { return s.tx_max == 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Open Router.Log ----

class OpenLogTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    // The stand-in opener: each argument on a line of its own, then "end".
    bin_ = dir_ + "/bin";
    ASSERT_EQ(mkdir(bin_.c_str(), 0700), 0);
    record_ = dir_ + "/opened";
    {
      std::ofstream f(bin_ + "/xdg-open");
      f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record_ << ".part'\n"
        << "echo end >> '" << record_ << ".part'\nmv '" << record_ << ".part' '" << record_ << "'\n";
    }
    ASSERT_EQ(chmod((bin_ + "/xdg-open").c_str(), 0700), 0);
    setenv("PATH", (bin_ + ":" + old_path_).c_str(), 1);
    WriteProfile(DeadAddress());
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    ProgramTest::TearDown();
  }
  // Runs menu command `id`; the text of a message box it showed (closed
  // again), or "" when none came.
  std::string SaidBy(USHORT id) {
    std::string said;
    QTimer poll;   // both end with this call, so they never reach a later test's box
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        said = box->text().toStdString();
        box->accept();
      }
    });
    poll.start(10);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
    });
    bound.start(kWaitMs);
    WinSendMsg(app_->client, WM_COMMAND, MPFROM2SHORT(id, CMDSRC_MENU), 0);
    return said;
  }
  std::string Recorded() {
    std::ifstream f(record_);
    std::stringstream all;
    all << f.rdbuf();
    return all.str();
  }
  std::string old_path_, bin_, record_;
};

TEST_F(OpenLogTest, TheLogsPathGoesToTheOpenerAsOneArgument) {
  { std::ofstream(kDisconnectLogName) << "a drop\n"; }
  Start();
  EXPECT_EQ(SaidBy(IDM_OPENLOG), "") << "a message box instead of the opener";
  ASSERT_TRUE(WaitFor([&] { return access(record_.c_str(), F_OK) == 0; })) << "the opener did not run";
  EXPECT_EQ(Recorded(), "file://" + dir_ + "/" + kDisconnectLogName + "\nend\n");
}

TEST_F(OpenLogTest, NoLogYetIsSaidAndNothingIsOpened) {
  Start();
  const std::string said = SaidBy(IDM_OPENLOG);
  EXPECT_NE(said.find("no Router.Log"), std::string::npos) << said;
  EXPECT_NE(access(record_.c_str(), F_OK), 0) << "the opener ran";
}

}  // namespace
