// The menu's desktop items (Reset Scales, Stay on Top, Start at Login) and
// their profile keys across a restart, and Quit taking the window off the
// screen at once. The autostart entry goes to the XDG_CONFIG_HOME of this run.
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QWindow>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "settings/autostart.h"
#include "ui/dialog.h"
#include "ui_fixture.h"

namespace {

void Command(KestrowApp* app, USHORT id) { WinSendMsg(app->client, WM_COMMAND, MPFROM2SHORT(id, CMDSRC_MENU), 0); }

std::string EntryPath() {
  char path[PATH_MAX];
  return AutostartEntryPath(path, sizeof path) == 0 ? path : "";
}

class SwitchesTest : public ProgramTest {
 protected:
  // Starts the program with an installed launcher of its own (a script in the test's directory).
  void StartWithLauncher() {
    launcher_ = dir_ + "/kestrow-desktop";
    {
      std::ofstream f(launcher_);
      f << "#!/bin/sh\n";
    }
    ASSERT_EQ(chmod(launcher_.c_str(), 0755), 0);
    Start();
    app_->launcher = launcher_.c_str();
  }
  // The text of the message box the command shows, closed again; "" when none came.
  std::string SaidBy(USHORT id) {
    std::string said;
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &said] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        said = (box->windowTitle() + ": " + box->text()).toStdString();
        poll->stop();
        poll->deleteLater();
        box->accept();
      }
    });
    poll->start(10);
    QTimer bound;   // ends with this call, so it never fires into a later one
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
    });
    bound.start(kWaitMs);
    Command(app_, id);
    if (said.empty()) delete poll;
    return said;
  }
  std::string launcher_;
  void TearDown() override {
    RemoveAutostartEntry();
    ProgramTest::TearDown();
  }
  // The check marks the popup menu shows now.
  void ExpectChecks(bool on_top, bool autostart) {
    WinSendMsg(app_->client, WM_CONTEXTMENU, 0, 0);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) {
      unsigned id = a->data().toUInt();
      if (id == IDM_ONTOP || id == IDM_AUTOSTART) {
        EXPECT_TRUE(a->isCheckable()) << a->text().toStdString();
        EXPECT_EQ(a->isChecked(), id == IDM_ONTOP ? on_top : autostart) << a->text().toStdString();
      }
    }
    menu->close();
  }
  bool OnTopFlag() { return Frame()->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }
  Settings Saved() {
    Settings s;
    SetDefaultSettings(&s, 0);
    EXPECT_EQ(LoadSettings(&s, kProfileName), 0);
    return s;
  }
};

TEST_F(SwitchesTest, EachItemIsKeptUnderItsKeyAcrossARestart) {
  WriteProfile(DeadAddress(), [](Settings* s) {
    s->tx_max = INT32_MAX;   // a garbage figure from the router, kept for good before
    s->rx_max = 9000;
  });
  StartWithLauncher();
  EXPECT_FALSE(OnTopFlag());
  ExpectChecks(false, false);
  ASSERT_FALSE(EntryPath().empty());
  ASSERT_FALSE(std::filesystem::exists(EntryPath()));

  // Stay on Top keeps the window itself: the same native window, never hidden.
  QWindow* native = Frame()->windowHandle();
  const WId id = Frame()->winId();
  EventCounter hides(QEvent::Hide);
  Frame()->installEventFilter(&hides);
  Command(app_, IDM_RESETSCALES);
  Command(app_, IDM_ONTOP);
  EXPECT_EQ(Frame()->windowHandle(), native);
  EXPECT_EQ(Frame()->winId(), id);
  EXPECT_TRUE(Frame()->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  Frame()->removeEventFilter(&hides);
  EXPECT_EQ(hides.count, 0) << "the window went off the screen";
  Command(app_, IDM_AUTOSTART);
  EXPECT_EQ(app_->settings.tx_max, 1);
  EXPECT_EQ(app_->settings.rx_max, 1);
  EXPECT_EQ(app_->settings.on_top, 1u);
  EXPECT_EQ(app_->settings.autostart, 1u);
  EXPECT_TRUE(OnTopFlag());
  EXPECT_TRUE(Frame()->isVisible()) << "the window comes back after its flags change";
  ExpectChecks(true, true);
  const std::string entry = ReadFileText(EntryPath());
  // The launcher, on the directory it was ticked from.
  EXPECT_NE(entry.find("\nExec=\"" + launcher_ + "\" \"" + dir_ + "\"\n"), std::string::npos) << entry;
  Stop();

  Settings saved = Saved();
  EXPECT_EQ(saved.tx_max, 1);
  EXPECT_EQ(saved.rx_max, 1);
  EXPECT_EQ(saved.on_top, 1u);
  EXPECT_EQ(saved.autostart, 1u);
  const std::string text = ReadFileText(kProfileName);
  EXPECT_NE(text.find("\nONTOP=01000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nAUTOSTART=01000000\n"), std::string::npos) << text;

  // The next start opens on top, with the marks, and both switch off again.
  StartWithLauncher();
  EXPECT_TRUE(OnTopFlag());
  ExpectChecks(true, true);
  Command(app_, IDM_ONTOP);
  Command(app_, IDM_AUTOSTART);
  EXPECT_FALSE(OnTopFlag());
  EXPECT_FALSE(std::filesystem::exists(EntryPath())) << "unticking removes the entry";
  ExpectChecks(false, false);
  Stop();
  saved = Saved();
  EXPECT_EQ(saved.on_top, 0u);
  EXPECT_EQ(saved.autostart, 0u);
}

TEST_F(SwitchesTest, AutostartEntryThatCannotBeWrittenIsSaidAndTheSwitchStaysOff) {
  WriteProfile(DeadAddress());
  StartWithLauncher();
  // The configuration directory is a plain file: no entry can go below it.
  const char* was = std::getenv("XDG_CONFIG_HOME");
  const std::string old = was ? was : "";
  const std::string blocked = dir_ + "/not-a-directory";
  {
    FILE* f = std::fopen(blocked.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
  const std::string said = SaidBy(IDM_AUTOSTART);
  setenv("XDG_CONFIG_HOME", old.c_str(), 1);
  EXPECT_NE(said.find("Kestrow: Start at Login"), std::string::npos) << said;
  EXPECT_NE(said.find(blocked + "/autostart/kestrow.desktop"), std::string::npos) << said;
  EXPECT_NE(said.find(std::strerror(ENOTDIR)), std::string::npos) << said;
  EXPECT_EQ(app_->settings.autostart, 0u);
}

TEST_F(SwitchesTest, ALauncherNotInstalledIsSaidAndNoEntryNorCheckMarkFollows) {
  WriteProfile(DeadAddress());
  Start();
  const std::string missing = dir_ + "/libexec/kestrow/kestrow-desktop";
  app_->launcher = missing.c_str();
  const std::string said = SaidBy(IDM_AUTOSTART);
  EXPECT_NE(said.find("Kestrow: Start at Login"), std::string::npos) << said;
  EXPECT_NE(said.find(missing + ", is not installed"), std::string::npos) << said;
  EXPECT_EQ(app_->settings.autostart, 0u);
  EXPECT_FALSE(std::filesystem::exists(EntryPath()));
  ExpectChecks(false, false);
}

TEST_F(SwitchesTest, QuitTakesTheWindowOffTheScreenAtOnce) {
  WriteProfile(DeadAddress());
  Start();
  ASSERT_TRUE(Frame()->isVisible());
  // Quit posts WM_CLOSE; its handling hides the window before the loop ends.
  WinSendMsg(app_->client, WM_CLOSE, 0, 0);
  EXPECT_FALSE(Frame()->isVisible());
  EXPECT_TRUE(RunLoop()) << "WM_QUIT ends the loop";
}

}  // namespace
