// The password's keeper with a real profile file and a real Secret Service:
// migration of a clear PASS, the next start, an address change, no keyring,
// and a keyring that never answers. Each start of the program is a child
// process of its own, as a real start would be.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstring>
#include <string>

#include "child.h"
#include "entries.h"
#include "secret_session.h"
#include "settings/password.h"
#include "settings/profile.h"
#include "ui/keyring/keeper.h"

namespace {

constexpr int kAnswerMs = 20000;   // bound on the keyring's answers
const char* const kStateNames[] = {"ready", "pending", "locked", "unavailable"};

// The states a keeper went through, as "pending,ready".
struct StateLog {
  std::string text;
};

void LogState(void* ctx, PasswordState state) {
  auto* log = static_cast<StateLog*>(ctx);
  log->text += (log->text.empty() ? "" : ",") + std::string(kStateNames[state]);
}

// One run of the program's password handling on the profile at `path`: load,
// start the keeper, let `during` act (the settings dialog, say), let the
// keyring answer, save. Returns "states=... password=... save=N".
std::string OneRun(const std::string& path, const std::function<void(PasswordKeeper*, Settings*)>& during,
                   int save_wait_ms = kAnswerMs) {
  Settings s;
  SetDefaultSettings(&s, 1920);
  LoadSettings(&s, path.c_str());
  std::mutex lock;
  StateLog log;
  Keyring* k = KeyringOpen();
  PasswordKeeper kp;
  KeeperStart(&kp, k, &s, &lock, LogState, &log);
  if (during) during(&kp, &s);
  KeyringWaitIdle(k, save_wait_ms);
  int rc = KeeperSave(&kp, path.c_str(), save_wait_ms);
  KeyringClose(k);
  return "states=" + log.text + " password=" + s.password + " save=" + std::to_string(rc);
}

class KeeperTest : public ::testing::Test {
 protected:
  // A session of `mode`, and a profile with the router at `address` and `password`.
  void Start(SecretSession::Mode mode, const char* address, const char* password) {
    ASSERT_TRUE(session_.Start(mode));
    path_ = session_.dir() + "/" + kProfileName;
    Settings s;
    SetDefaultSettings(&s, 1920);
    memset(s.router_address, 0, kTextSize);
    memcpy(s.router_address, address, strlen(address));
    memset(s.password, 0, kTextSize);
    memcpy(s.password, password, strlen(password));
    ASSERT_EQ(SaveSettings(&s, path_.c_str()), 0);
  }
  void TearDown() override { session_.Stop(); }
  std::string Profile() const { return ReadFileText(path_); }

  SecretSession session_;
  std::string path_;
};

// The settings dialog's OK with a new router address.
void ChangeAddress(PasswordKeeper* kp, Settings* s, const char* to) {
  char old[kTextSize];
  memcpy(old, s->router_address, kTextSize);
  {
    std::lock_guard<std::mutex> g(*kp->lock);
    memset(s->router_address, 0, kTextSize);
    memcpy(s->router_address, to, strlen(to));
  }
  KeeperChanged(kp, old, false);
}

// The settings dialog's OK with a new password.
void ChangePassword(PasswordKeeper* kp, Settings* s, const char* to) {
  {
    std::lock_guard<std::mutex> g(*kp->lock);
    memset(s->password, 0, kTextSize);
    memcpy(s->password, to, strlen(to));
  }
  KeeperChanged(kp, s->router_address, true);
}

// The window's ticks seeing a login: the link not live, then live.
void LogsIn(PasswordKeeper* kp, Settings*) {
  KeeperLinkSeen(kp, false);
  KeeperLinkSeen(kp, true);
}

}  // namespace

TEST_F(KeeperTest, ClearPassMovesToTheKeyringAndComesBackAtTheNextStart) {
  Start(SecretSession::kKeyring, "127.0.0.1:2323", "s3cret");
  ASSERT_EQ(PassLine(Profile()), PassOf("s3cret"));

  // A run in which it never logged in leaves it where it was.
  ChildResult unproven = RunInChild([&] { return OneRun(path_, nullptr); });
  ASSERT_TRUE(unproven.ok) << unproven.text;
  EXPECT_EQ(unproven.text, "states=ready password=s3cret save=0");
  EXPECT_EQ(PassLine(Profile()), PassOf("s3cret"));
  EXPECT_EQ(Lookup("127.0.0.1:2323"), "<none>");

  ChildResult first = RunInChild([&] { return OneRun(path_, LogsIn); });
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.text, "states=ready password=s3cret save=0");
  EXPECT_EQ(PassLine(Profile()), PassOf("")) << "PASS blank at its full width once the keyring holds it";
  EXPECT_EQ(Lookup("127.0.0.1:2323"), "s3cret");

  ChildResult next = RunInChild([&] { return OneRun(path_, nullptr); });
  ASSERT_TRUE(next.ok) << next.text;
  EXPECT_EQ(next.text, "states=pending,ready password=s3cret save=0");
  EXPECT_EQ(PassLine(Profile()), PassOf(""));
}

TEST_F(KeeperTest, ChangedAddressMovesTheEntry) {
  Start(SecretSession::kKeyring, "127.0.0.1:2323", "s3cret");
  ChildResult first = RunInChild([&] { return OneRun(path_, LogsIn); });
  ASSERT_TRUE(first.ok) << first.text;
  ASSERT_EQ(Lookup("127.0.0.1:2323"), "s3cret");

  // Once the password has come back, and once while the keyring is still being asked.
  ChildResult moved = RunInChild([&] {
    return OneRun(path_, [](PasswordKeeper* kp, Settings* s) {
      KeyringWaitIdle(kp->keyring, kAnswerMs);
      ChangeAddress(kp, s, "127.0.0.1:2424");
    });
  });
  ASSERT_TRUE(moved.ok) << moved.text;
  EXPECT_EQ(moved.text, "states=pending,ready password=s3cret save=0");
  EXPECT_EQ(Lookup("127.0.0.1:2323"), "<none>");
  EXPECT_EQ(Lookup("127.0.0.1:2424"), "s3cret");

  ChildResult early = RunInChild([&] {
    return OneRun(path_, [](PasswordKeeper* kp, Settings* s) { ChangeAddress(kp, s, "localhost:2525"); });
  });
  ASSERT_TRUE(early.ok) << early.text;
  EXPECT_EQ(early.text, "states=pending,ready password=s3cret save=0");
  EXPECT_EQ(Lookup("127.0.0.1:2424"), "<none>");
  EXPECT_EQ(Lookup("localhost:2525"), "s3cret");
  std::string text = Profile();
  EXPECT_EQ(PassLine(text), PassOf(""));
  EXPECT_NE(text.find("ROUTERIP=6c6f63616c686f73743a32353235"), std::string::npos) << text;
}

TEST_F(KeeperTest, NewPasswordReplacesTheEntry) {
  Start(SecretSession::kKeyring, "127.0.0.1", "first");
  ChildResult changed = RunInChild([&] {
    return OneRun(path_, [](PasswordKeeper* kp, Settings* s) {
      ChangePassword(kp, s, "second");
      LogsIn(kp, s);
    });
  });
  ASSERT_TRUE(changed.ok) << changed.text;
  EXPECT_EQ(changed.text, "states=ready password=second save=0");
  EXPECT_EQ(Lookup("127.0.0.1"), "second");
  EXPECT_EQ(PassLine(Profile()), PassOf(""));
}

class KeeperWithoutKeyring : public KeeperTest, public ::testing::WithParamInterface<SecretSession::Mode> {};

TEST_P(KeeperWithoutKeyring, ProfileKeepsThePassword) {
  // A clear PASS stays in the file, and a blank one is the empty password, as before.
  struct Case {
    const char* password;
    const char* transcript;
  };
  for (Case c : {Case{"s3cret", "states=ready password=s3cret save=0"},
                 Case{"", "states=pending,ready password= save=0"}}) {
    Start(GetParam(), "127.0.0.1:2323", c.password);
    ChildResult r = RunInChild([&] { return OneRun(path_, nullptr); });
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, c.transcript);
    EXPECT_EQ(PassLine(Profile()), PassOf(c.password));
    session_.Stop();
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, KeeperWithoutKeyring,
                         ::testing::Values(SecretSession::kBusOnly, SecretSession::kNoBus),
                         [](const auto& info) {
                           return std::string(info.param == SecretSession::kBusOnly ? "BusWithoutKeyring"
                                                                                    : "NoBus");
                         });

TEST_F(KeeperTest, KeyringThatNeverAnswersLosesNothing) {
  Start(SecretSession::kKeyring, "127.0.0.1:2323", "s3cret");
  ChildResult first = RunInChild([&] { return OneRun(path_, LogsIn); });
  ASSERT_TRUE(first.ok) << first.text;
  ASSERT_EQ(PassLine(Profile()), PassOf(""));

  ASSERT_TRUE(session_.Freeze());
  // The password stays pending while the loop keeps running, and a save within
  // its bound leaves the file as it was.
  ChildResult silent = RunInChild([&] {
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    std::string out = OneRun(path_, [&](PasswordKeeper*, Settings*) {
      QElapsedTimer t;
      t.start();
      while (ticks < 30 && t.elapsed() < kAnswerMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }, 200);
    return out + " ticked=" + std::to_string(ticks >= 30);
  });
  ASSERT_TRUE(silent.ok) << silent.text;
  EXPECT_EQ(silent.text, "states=pending password= save=0 ticked=1");
  EXPECT_EQ(PassLine(Profile()), PassOf(""));

  // A password entered while the keyring is silent is used at once and kept in
  // the file, since the keyring never confirmed it.
  ChildResult entered = RunInChild([&] {
    return OneRun(path_, [](PasswordKeeper* kp, Settings* s) { ChangePassword(kp, s, "typed"); }, 200);
  });
  ASSERT_TRUE(entered.ok) << entered.text;
  EXPECT_EQ(entered.text, "states=pending,ready password=typed save=0");
  EXPECT_EQ(PassLine(Profile()), PassOf("typed"));
}

TEST_F(KeeperTest, LockedKeyringLeavesThePasswordToTheUser) {
  Start(SecretSession::kKeyring, "127.0.0.1:2323", "s3cret");
  ChildResult first = RunInChild([&] { return OneRun(path_, LogsIn); });
  ASSERT_TRUE(first.ok) << first.text;
  ASSERT_EQ(PassLine(Profile()), PassOf(""));
  std::string out;
  ASSERT_EQ(SecretSession::Run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                "array:objpath:/org/freedesktop/secrets/collection/login"},
                               "", &out), 0) << out;

  // Unlocking needs a prompt, and this session has no prompter: the keyring
  // refuses. The password stays unknown until the user enters one, which is
  // then kept in the file, since the locked keyring cannot take it.
  ChildResult locked = RunInChild([&] {
    return OneRun(path_, [](PasswordKeeper* kp, Settings* s) {
      KeyringWaitIdle(kp->keyring, kAnswerMs);
      ChangePassword(kp, s, "typed");
    });
  });
  ASSERT_TRUE(locked.ok) << locked.text;
  EXPECT_EQ(locked.text, "states=pending,locked,ready password=typed save=0");
  EXPECT_EQ(PassLine(Profile()), PassOf("typed"));
}

// What never logged in gets no entry: a typo (the link still live from before
// the change proves nothing, and no login came after it), and the built-in
// default even once it logged in. The keyring is not asked at all, so a
// desktop without a collection is not asked to make one.
TEST_F(KeeperTest, TyposAndTheDefaultGetNoEntry) {
  Settings defaults;
  SetDefaultSettings(&defaults, 1920);
  const std::string builtin = defaults.password;
  Start(SecretSession::kKeyring, "127.0.0.1:2323", builtin.c_str());
  ChildResult standard = RunInChild([&] { return OneRun(path_, LogsIn); });
  ASSERT_TRUE(standard.ok) << standard.text;
  EXPECT_EQ(standard.text, "states=ready password=" + builtin + " save=0");
  EXPECT_EQ(Lookup("127.0.0.1:2323"), "<none>");
  EXPECT_EQ(PassLine(Profile()), PassOf(builtin.c_str()));

  ChildResult typo = RunInChild([&] {
    return OneRun(path_, [](PasswordKeeper* kp, Settings* s) {
      KeeperLinkSeen(kp, false);
      ChangePassword(kp, s, "s3crte");
      KeeperLinkSeen(kp, true);    // the connection of before the change
      KeeperLinkSeen(kp, false);   // the new attempt: Wrong Password, never live
    });
  });
  ASSERT_TRUE(typo.ok) << typo.text;
  EXPECT_EQ(typo.text, "states=ready password=s3crte save=0");
  EXPECT_EQ(Lookup("127.0.0.1:2323"), "<none>");
  EXPECT_EQ(PassLine(Profile()), PassOf("s3crte"));

  // The corrected password, once it logged in, is the one the keyring gets.
  ChildResult fixed = RunInChild([&] {
    return OneRun(path_, [](PasswordKeeper* kp, Settings* s) {
      ChangePassword(kp, s, "s3cret");
      LogsIn(kp, s);
    });
  });
  ASSERT_TRUE(fixed.ok) << fixed.text;
  EXPECT_EQ(Lookup("127.0.0.1:2323"), "s3cret");
  EXPECT_EQ(PassLine(Profile()), PassOf(""));
}
