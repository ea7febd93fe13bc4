// The window with the desktop keyring: the program's own start-up, panel and
// settings dialog on the offscreen platform, in a child process with a private
// session (its own bus and gnome-keyring-daemon), against kestrow-routersim.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstring>
#include <string>

#include "child.h"
#include "entries.h"
#include "secret_session.h"
#include "settings/password.h"
#include "status/status.h"
#include "tools/sim_process.h"
#include "ui/dialog.h"
#include "ui/event_counter.h"
#include "ui/kestrow.h"
#include "ui/pm/winsys_qt.h"

namespace {

constexpr int kWaitMs = 20000;   // bound on every wait
constexpr char kLoginTail[] = "\r\n24\r\n1\r\n";

// Pumps the window thread's events until `done` holds or the bound runs out.
bool PumpUntil(const std::function<bool()>& done, int ms = kWaitMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// Opens the settings dialog, sets the fields given (null: left alone) and presses OK.
bool SettingsOk(KestrowApp* app, const char* address, const char* password) {
  bool ran = false;
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [&ran, poll, address, password] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    poll->stop();
    poll->deleteLater();
    ran = true;
    if (address) d->findChild<QLineEdit*>(QString::number(IDC_ROUTERIP))->setText(address);
    if (password) d->findChild<QLineEdit*>(QString::number(IDC_PASSWORD))->setText(password);
    d->findChild<QPushButton*>(QString::number(DID_OK))->click();
  });
  poll->start(10);
  WinSendMsg(app->client, WM_COMMAND, MPFROM2SHORT(IDM_SETTINGS, CMDSRC_MENU), 0);
  return ran && QApplication::activeModalWidget() == nullptr;
}

class WindowKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.Start(SecretSession::kKeyring));
    record_ = session_.dir() + "/router-input";
    ASSERT_TRUE(sim_.Start({"--steady", "--any-password", "--record", record_}));
  }
  void TearDown() override {
    sim_.Stop();
    session_.Stop();
  }
  std::string Profile() const { return session_.dir() + "/" + kProfileName; }
  // A profile for the simulator with `password` (empty: a blank PASS).
  void WriteProfile(const char* password) {
    Settings s;
    SetDefaultSettings(&s, 1920);
    memset(s.router_address, 0, kTextSize);
    memcpy(s.router_address, sim_.address().data(), sim_.address().size());
    memset(s.password, 0, kTextSize);
    memcpy(s.password, password, strlen(password));
    ASSERT_EQ(SaveSettings(&s, Profile().c_str()), 0);
  }
  // Runs `body` on the started program in a child; the program is shut down after it.
  ChildResult RunProgram(const std::function<std::string(KestrowApp*)>& body) {
    std::string dir = session_.dir();
    return RunInChild([dir, body] {
      if (chdir(dir.c_str()) != 0) return std::string("chdir failed");
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      auto* app = new KestrowApp;
      if (!KestrowStart(app)) return std::string("no window");
      std::string out = body(app);
      KestrowShutdown(app);
      return out;
    }, 60000, false);
  }
  std::string Recorded() const { return RecordedLogin(record_); }

  SecretSession session_;
  SimProcess sim_;
  std::string record_;
};

}  // namespace

// A keyring that never answers: the panel says so and the window keeps
// ticking, the reader makes no attempt; a password typed into the settings dialog
// is used at once, and kept in the profile since the keyring never confirmed it.
TEST_F(WindowKeyring, SilentKeyringShowsItselfAndTheDialogsPasswordStillLogsIn) {
  WriteProfile("");
  ASSERT_TRUE(session_.Freeze());
  ChildResult r = RunProgram([&](KestrowApp* app) {
    EventCounter ticks(QEvent::Timer);   // the window's ticks
    WinQtWidget(app->client)->installEventFilter(&ticks);
    std::string out;
    bool ticked = PumpUntil([&] { return ticks.count >= 4; });
    LinkValues v = ReadLinkValues(&app->link);
    out += "ticked:" + std::to_string(ticked) + " status:" + v.status +
           " waiting:" + std::to_string(v.state == ReaderState::kPasswordWait) +
           " sent:" + std::to_string(Recorded().size());
    out += " ok:" + std::to_string(SettingsOk(app, nullptr, "typed"));
    bool live = PumpUntil([&] { return std::strcmp(ReadLinkValues(&app->link).status, "Up") == 0; });
    out += " live:" + std::to_string(live);
    return out;
  });
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "ticked:1 status:Keyring... waiting:1 sent:0 ok:1 live:1");
  EXPECT_NE(Recorded().find(std::string("typed") + kLoginTail), std::string::npos) << Recorded();
  EXPECT_EQ(PassLine(ReadFileText(Profile())), PassOf("typed"));
}

// The settings dialog's new address moves the keyring's entry, a new password
// replaces it, and the profile's PASS stays blank throughout.
TEST_F(WindowKeyring, DialogChangesFollowTheKeyring) {
  WriteProfile("s3cret");
  const std::string moved = "127.0.0.1:1";   // never connected: the entry's key only
  ChildResult r = RunProgram([&](KestrowApp* app) {
    std::string out = "first:" + std::to_string(PumpUntil([&] { return PasswordInKeyring(&app->keeper.home); }));
    out += " ok:" + std::to_string(SettingsOk(app, moved.c_str(), nullptr));
    out += " moved:" + std::to_string(PumpUntil([&] {
      return PasswordInKeyring(&app->keeper.home) && KeyringPending(app->keyring) == 0;
    }));
    out += " at-new:" + Lookup(moved) + " at-old:" + Lookup(sim_.address());
    out += " ok:" + std::to_string(SettingsOk(app, sim_.address().c_str(), "n3w"));
    out += " stored:" + std::to_string(PumpUntil([&] {
      return PasswordInKeyring(&app->keeper.home) && KeyringPending(app->keyring) == 0;
    }));
    bool relogged = PumpUntil([&] { return Recorded().find(std::string("n3w") + kLoginTail) != std::string::npos; });
    out += " relogged:" + std::to_string(relogged);
    return out;
  });
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "first:1 ok:1 moved:1 at-new:s3cret at-old:<none> ok:1 stored:1 relogged:1");
  EXPECT_EQ(Lookup(moved), "<none>");
  EXPECT_EQ(Lookup(sim_.address()), "n3w");
  EXPECT_EQ(PassLine(ReadFileText(Profile())), PassOf(""));
}

// The keyring holds the password and is locked, and unlocking it is refused (no
// prompter here, as when the prompt is cancelled): no login is tried, not even
// with the blank PASS, and the panel says so until a password is entered in
// the settings dialog, which then logs in.
TEST_F(WindowKeyring, LockedKeyringNeverLogsInWithTheBlankPass) {
  WriteProfile("s3cret");
  ChildResult first = RunProgram([&](KestrowApp* app) {
    return "stored:" + std::to_string(PumpUntil([&] { return PasswordInKeyring(&app->keeper.home); }));
  });
  ASSERT_TRUE(first.ok) << first.text;
  ASSERT_EQ(first.text, "stored:1");
  ASSERT_EQ(PassLine(ReadFileText(Profile())), PassOf(""));
  std::string out;
  ASSERT_EQ(SecretSession::Run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                "array:objpath:/org/freedesktop/secrets/collection/login"},
                               "", &out), 0) << out;
  const size_t sent_before = Recorded().size();
  ChildResult locked = RunProgram([&](KestrowApp* app) {
    EventCounter ticks(QEvent::Timer);   // the window's ticks
    WinQtWidget(app->client)->installEventFilter(&ticks);
    bool shown = PumpUntil([&] { return std::strcmp(ReadLinkValues(&app->link).status, kStatusKeyringLocked) == 0; });
    // A few more ticks: the wait holds.
    const int from = ticks.count;
    PumpUntil([&] { return ticks.count >= from + 3; });
    LinkValues v = ReadLinkValues(&app->link);
    std::string text = "shown:" + std::to_string(shown) + " status:" + v.status +
                       " sent:" + std::to_string(Recorded().size() - sent_before);
    text += " ok:" + std::to_string(SettingsOk(app, nullptr, "typed"));
    text += " live:" + std::to_string(PumpUntil([&] { return std::strcmp(ReadLinkValues(&app->link).status, "Up") == 0; }));
    return text;
  });
  ASSERT_TRUE(locked.ok) << locked.text;
  EXPECT_EQ(locked.text, "shown:1 status:Keyring locked sent:0 ok:1 live:1");
  EXPECT_NE(Recorded().find(std::string("typed") + kLoginTail, sent_before), std::string::npos) << Recorded();
}
