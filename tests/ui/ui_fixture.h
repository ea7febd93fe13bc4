// Shared helpers of the window suites: a temporary working directory per
// test, a running program record, and bounded waits that pump the event loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "event_counter.h"
#include "settings/settings.h"
#include "test_support.h"
#include "ui/kestrow.h"
#include "ui/pm/winsys_qt.h"

constexpr int kWaitMs = 5000;  // bound on every wait; a fault fails instead of hanging

// Pumps events until `done` holds or the bound runs out; returns `done()`.
inline bool WaitFor(const std::function<bool()>& done, int ms = kWaitMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(2000);
  }
  return true;
}

// Runs `act` on the modal dialog once it is up (one other than `skip`).
inline void OnDialog(const std::function<void(QDialog*)>& act, QDialog* skip = nullptr) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, act, skip] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (d && d != skip) {
      poll->stop();
      poll->deleteLater();
      act(d);
    }
  });
  poll->start(10);
}

// Each test runs in a fresh temporary directory, which it leaves again.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("kestrow-ui");
    ASSERT_FALSE(dir_.empty());
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (!old_cwd_.empty()) (void)!chdir(old_cwd_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A profile in the working directory: the defaults for this screen, the
  // router at `address` (always loopback), then whatever `edit` changes.
  void WriteProfile(const std::string& address, const std::function<void(Settings*)>& edit = nullptr) {
    Settings s;
    SetDefaultSettings(&s, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN));
    std::memset(s.router_address, 0, sizeof s.router_address);
    std::memcpy(s.router_address, address.data(), std::min<size_t>(address.size(), kTextSize - 1));
    if (edit) edit(&s);
    ASSERT_EQ(SaveSettings(&s, kProfileName), 0);
  }
  std::string dir_, old_cwd_;
};

// An address where nothing listens: a port bound and closed again.
inline std::string DeadAddress() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// The program started in the test's directory, shut down at the end.
class ProgramTest : public TempDirTest {
 protected:
  // Sends the menu command `command` (IDM_SETTINGS, ...) and runs `act` in the
  // dialog it opens; true when `act` ran and no modal dialog is left open. One
  // still open after kWaitMs is hidden, and the test fails; the bound ends with
  // this call, so it never hides a later test's dialog.
  bool RunMenuDialog(USHORT command, const std::function<void(QDialog*)>& act) {
    bool ran = false;
    OnDialog([&](QDialog* d) {
      ran = true;
      act(d);
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
      while (auto* d = QApplication::activeModalWidget()) d->hide();
    });
    bound.start(kWaitMs);
    WinSendMsg(app_->client, WM_COMMAND, MPFROM2SHORT(command, CMDSRC_MENU), 0);
    return ran && QApplication::activeModalWidget() == nullptr;
  }
  void Start() {
    app_ = new KestrowApp;
    ASSERT_TRUE(KestrowStart(app_));
    ASSERT_TRUE(WaitFor([&] { return WinQtWidget(app_->frame) && WinQtWidget(app_->frame)->isVisible(); }));
  }
  // Runs the message loop until it ends; false if it did not end in time.
  bool RunLoop(int ms = kWaitMs) {
    bool timed_out = false;
    QTimer bound;  // ends with this frame, so it never fires into a later test
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] {
      timed_out = true;
      WinPostMsg(nullptr, WM_QUIT, 0, 0);
    });
    bound.start(ms);
    KestrowLoop(app_);
    return !timed_out;
  }
  void Stop() {
    if (!app_) return;
    KestrowShutdown(app_);
    KestrowFree(app_);
    app_ = nullptr;
  }
  void TearDown() override {
    Stop();
    TempDirTest::TearDown();
  }
  QWidget* Client() { return WinQtWidget(app_->client); }
  QWidget* Frame() { return WinQtWidget(app_->frame); }
  KestrowApp* app_ = nullptr;
};
