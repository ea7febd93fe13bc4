// The real program with the desktop keyring: kestrow on the offscreen platform
// in a private session (its own bus and gnome-keyring-daemon), logging in to
// kestrow-routersim on 127.0.0.1, started and ended the way a user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "entries.h"
#include "secret_session.h"
#include "settings/profile.h"
#include "settings/settings.h"
#include "tools/sim_process.h"

#ifndef KESTROW_BIN
#error "KESTROW_BIN must name the program"
#endif

namespace {

constexpr int kWaitMs = 20000;   // bound on every wait
constexpr char kLogin[] = "s3cret\r\n24\r\n1\r\n";

// How often `what` occurs in `text`.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The modification time of `path` in nanoseconds; 0 when it is not there.
long long ModifiedNs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

class GadgetKeyring : public ::testing::Test {
 protected:
  // A session of `mode`, the simulator recording what it receives, and a
  // profile pointing at it with the password in the clear.
  void Start(SecretSession::Mode mode) {
    ASSERT_TRUE(session_.Start(mode));
    record_ = session_.dir() + "/router-input";
    ASSERT_TRUE(sim_.Start({"--steady", "--any-password", "--record", record_}));
    Settings s;
    SetDefaultSettings(&s, 1920);
    memset(s.router_address, 0, kTextSize);
    memcpy(s.router_address, sim_.address().data(), sim_.address().size());
    memcpy(s.password, "s3cret", sizeof "s3cret");
    ASSERT_EQ(SaveSettings(&s, Profile().c_str()), 0);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    sim_.Stop();
    session_.Stop();
  }
  std::string Profile() const { return session_.dir() + "/" + kProfileName; }
  std::string Shot() const { return session_.dir() + "/shot.png"; }
  std::string Recorded() const { return RecordedLogin(record_); }
  std::string Pass() const { return PassLine(ReadFileText(Profile())); }

  // Starts the program in the session's directory, offscreen, saving a
  // screenshot after each repaint, and waits for its first paint (its signal
  // handlers are in place by then).
  void StartProgram() {
    unlink(Shot().c_str());
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (chdir(session_.dir().c_str()) != 0) _exit(127);
      int err = open((session_.dir() + "/kestrow.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (err >= 0) dup2(err, 2);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("KESTROW_SCREENSHOT", Shot().c_str(), 1);
      execl(KESTROW_BIN, KESTROW_BIN, static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(PollUntil([&] { return ModifiedNs(Shot()) != 0; }, kWaitMs, 20)) << "no first paint";
  }
  // Ends the program as logging out would (SIGTERM); its exit status, or -1.
  int EndProgram() {
    kill(pid_, SIGTERM);
    int status = 0;
    bool ended = PollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, kWaitMs, 20);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits until the keyring holds `password` for the simulator's address (the
  // program stores it soon after start-up).
  bool KeyringHolds(const char* password) {
    return PollUntil([&] { return Lookup(sim_.address()) == password; }, kWaitMs, 50);
  }
  // Waits until the simulator has recorded `n` logins with the password.
  bool LoggedIn(int n) {
    return PollUntil([&] { return Count(Recorded(), kLogin) >= n; }, kWaitMs, 20);
  }

  SecretSession session_;
  SimProcess sim_;
  std::string record_;
  pid_t pid_ = -1;
};

}  // namespace

TEST_F(GadgetKeyring, ClearPassMovesAtQuitAndTheNextStartLogsInFromTheKeyring) {
  Start(SecretSession::kKeyring);
  StartProgram();
  ASSERT_TRUE(LoggedIn(1)) << Recorded();
  ASSERT_TRUE(KeyringHolds("s3cret"));
  ASSERT_EQ(EndProgram(), 0);
  EXPECT_EQ(Pass(), PassOf("")) << "PASS blank at its full width";

  StartProgram();
  EXPECT_TRUE(LoggedIn(2)) << Recorded();
  EXPECT_EQ(Count(Recorded(), std::string("\r\n24\r\n1\r\n")), 2) << "no login without the password";
  ASSERT_EQ(EndProgram(), 0);
  EXPECT_EQ(Pass(), PassOf(""));
}

TEST_F(GadgetKeyring, WithoutAKeyringTheProfileKeepsThePassword) {
  Start(SecretSession::kBusOnly);
  StartProgram();
  ASSERT_TRUE(LoggedIn(1)) << Recorded();
  ASSERT_EQ(EndProgram(), 0);
  EXPECT_EQ(Pass(), PassOf("s3cret"));
  StartProgram();
  EXPECT_TRUE(LoggedIn(2)) << Recorded();
  ASSERT_EQ(EndProgram(), 0);
  EXPECT_EQ(Pass(), PassOf("s3cret"));
}

TEST_F(GadgetKeyring, KeyringThatNeverAnswersKeepsTheWindowGoing) {
  Start(SecretSession::kKeyring);
  StartProgram();
  ASSERT_TRUE(LoggedIn(1)) << Recorded();
  ASSERT_TRUE(KeyringHolds("s3cret"));
  ASSERT_EQ(EndProgram(), 0);
  ASSERT_EQ(Pass(), PassOf(""));

  ASSERT_TRUE(session_.Freeze());
  StartProgram();
  // Four seconds of the wait: nothing reaches the router meanwhile, and the
  // window's loop still answers SIGTERM at once after it.
  EXPECT_FALSE(PollUntil([&] { return Count(Recorded(), "24\r\n") > 1; }, 4000, 50));
  EXPECT_EQ(Count(Recorded(), "24\r\n"), 1) << "the reader waits for the password before it connects";
  ASSERT_EQ(EndProgram(), 0) << "quitting is not held up by the keyring";
  EXPECT_EQ(Pass(), PassOf("")) << "nothing lost";
  ASSERT_TRUE(session_.Thaw());
  EXPECT_EQ(Lookup(sim_.address()), "s3cret");
}
