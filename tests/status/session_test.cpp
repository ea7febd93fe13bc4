// The router session fed by a clock of the test's own: each case is a table of
// (time, what came, what must go out, what must be shown). No socket, no thread,
// no waiting: every case runs in microseconds and the same way every time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "status/session.h"

namespace {

constexpr int64_t kNoWake = -1;
constexpr int64_t kAny = -2;   // a step that does not check the wake time

enum class In { kStart, kConnected, kRefused, kNoRouter, kKeyUnknown, kKeyChanged, kLoginRefused, kLine, kEnd, kTimer, kRestart, kPassWait, kPassKnown, kNewRouter };

// One step: at `at` (ms of the test's clock) feed `in`, then check what the session
// asks for and shows. A null text or kAny leaves that part unchecked.
struct Step {
  int64_t at;
  In in;
  std::string text;             // kLine: the line; kConnected: the password; kPassWait: its text
  const char* sends = nullptr;  // the lines sent, joined by "|" ("" for none)
  int connect = -1;             // 1: a connection is asked for; 0: not; -1: unchecked
  int close = -1;               // the same for a close
  const char* status = nullptr; // the status text shown at `at`
  ReaderState state = ReaderState::kIdle;
  bool check_state = false;
  int64_t wake = kAny;
  int drops = -1;               // drops taken after the step
};

Step At(int64_t at, In in, std::string text = "") { return Step{at, in, std::move(text)}; }

// The two fragments that draw row 7: status, the router's transmit and receive
// figures and the uptime in fields 2, 6, 7 and 8.
std::vector<std::string> Row7(const std::string& status, const std::string& tx, const std::string& rx,
                              const std::string& uptime) {
  auto pad = [](std::string s) { s.resize(20, ' '); return s; };
  return {"\x1b[7;1H" + pad("1 " + status + " x x x"), "\x1b[7;21H" + pad(tx + " " + rx + " " + uptime)};
}

class SessionTable : public ::testing::Test {
 protected:
  void SetUp() override { SessionInit(&s_, SessionTiming{}); }

  // Feeds one input at `at`.
  void Feed(const Step& st) {
    const int64_t wall = kWallBase + st.at;
    switch (st.in) {
      case In::kStart: SessionStart(&s_, st.at); break;
      case In::kConnected:
        password_ = st.text;
        SessionConnected(&s_, st.at, st.text.c_str());
        break;
      case In::kRefused: SessionConnectFailed(&s_, st.at, ReaderState::kRefused); break;
      case In::kNoRouter: SessionConnectFailed(&s_, st.at, ReaderState::kNoRouter); break;
      case In::kKeyUnknown: SessionConnectFailed(&s_, st.at, ReaderState::kHostKeyUnknown); break;
      case In::kKeyChanged: SessionConnectFailed(&s_, st.at, ReaderState::kHostKeyChanged); break;
      case In::kLoginRefused: SessionConnectFailed(&s_, st.at, ReaderState::kWrongPassword); break;
      case In::kLine: SessionLine(&s_, st.at, wall, st.text.data(), static_cast<int>(st.text.size())); break;
      case In::kEnd: SessionEnded(&s_, st.at); break;
      case In::kTimer: SessionTimer(&s_, st.at, wall); break;
      case In::kRestart: SessionRestart(&s_, st.at); break;
      case In::kPassWait: SessionSetPasswordWait(&s_, st.at, st.text.c_str()); break;
      case In::kPassKnown: SessionSetPasswordWait(&s_, st.at, nullptr); break;
      case In::kNewRouter: SessionNewRouter(&s_); break;
    }
  }

  // Runs the steps in order and checks each; the drops taken go to `drops_`.
  void Run(const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& st = steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(st.at));
      Feed(st);
      SessionOutput out;
      SessionTakeOutput(&s_, &out);
      std::string sent;
      for (int k = 0; k < out.send_count; ++k) {
        if (k) sent += "|";
        sent.append(out.sends[k].text, static_cast<size_t>(out.sends[k].len));
        const bool is_password = !password_.empty() && password_ == out.sends[k].text;
        EXPECT_EQ(out.sends[k].secret, is_password) << "only the password is secret";
      }
      if (st.sends) { EXPECT_EQ(sent, st.sends); }
      if (st.connect >= 0) { EXPECT_EQ(out.connect, st.connect == 1); }
      if (st.close >= 0) { EXPECT_EQ(out.close, st.close == 1); }
      const LinkValues v = SessionValuesAt(&s_, st.at);
      if (st.status) { EXPECT_STREQ(v.status, st.status); }
      if (st.check_state) { EXPECT_EQ(v.state, st.state); }
      if (st.wake != kAny) { EXPECT_EQ(SessionWakeAt(&s_), st.wake); }
      LinkDrop d[kPendingDropsMax];
      int lost = 0;
      int n = SessionTakeDrops(&s_, d, &lost);
      for (int k = 0; k < n; ++k) drops_.push_back(d[k]);
      if (st.drops >= 0) { EXPECT_EQ(n, st.drops); }
    }
  }

  // The steps of a login with `password` at `t` that reaches the screen: start
  // (when `start`), connected, the title.
  static std::vector<Step> LoginAt(int64_t t, bool start = true) {
    std::vector<Step> v;
    if (start) v.push_back(At(t, In::kStart));
    v.push_back(At(t, In::kConnected, "pw"));
    v.push_back(At(t, In::kLine, "Menu 24.1 Status"));
    return v;
  }
  // The steps of one row 7 update at `t` and the line after it, which gets it scraped.
  static std::vector<Step> UpdateAt(int64_t t, const std::string& status, const std::string& uptime) {
    std::vector<Step> v;
    for (const std::string& frag : Row7(status, "12", "34", uptime)) v.push_back(At(t, In::kLine, frag));
    v.push_back(At(t, In::kLine, "\x04"));   // the idle marker: the held fragment is scraped
    return v;
  }
  static void Append(std::vector<Step>* to, const std::vector<Step>& more) { to->insert(to->end(), more.begin(), more.end()); }

  static constexpr int64_t kWallBase = int64_t{1767225600} * 1000;   // 2026-01-01 00:00:00 UTC
  Session s_;
  std::string password_;   // the one the last connection was given
  std::vector<LinkDrop> drops_;
};

Step Expect(Step s, const char* status, ReaderState state, int64_t wake = kAny) {
  s.status = status;
  s.state = state;
  s.check_state = true;
  s.wake = wake;
  return s;
}
Step Asks(Step s, int connect, int close, const char* sends = nullptr) {
  s.connect = connect;
  s.close = close;
  s.sends = sends;
  return s;
}

constexpr char kMenuPrompt[] = "                    Enter Menu Selection Number: ";

TEST_F(SessionTable, LogsInAndFollowsTheScreen) {
  Run({
      Expect(Asks(At(0, In::kStart), 1, 0, ""), "Connect Router...", ReaderState::kConnecting, kNoWake),
      // Nothing goes out before the router asks; each prompt gets its one line.
      Expect(Asks(At(5, In::kConnected, "pw"), 0, 0, ""), "Send Pass...", ReaderState::kLoggingIn, 30005),
      Asks(At(8, In::kLine, "Kestrow router"), 0, 0, ""),
      Expect(Asks(At(10, In::kLine, "Password: "), 0, 0, "pw"), "Send Pass...", ReaderState::kLoggingIn, 30005),
      Asks(At(11, In::kLine, "\x06pw"), 0, 0, ""),   // its echo is no second prompt
      Asks(At(12, In::kLine, "    24. System Maintenance"), 0, 0, ""),
      Asks(At(13, In::kLine, kMenuPrompt), 0, 0, "24"),
      Asks(At(14, In::kLine, "\x06" "24"), 0, 0, ""),
      Asks(At(15, In::kLine, "Menu 24 - System Maintenance"), 0, 0, ""),
      Asks(At(16, In::kLine, kMenuPrompt), 0, 0, "1"),
      Asks(At(17, In::kLine, "\x06" "1"), 0, 0, ""),
      // The title: at the screen, not yet live, given up 60 s on without an update.
      Expect(At(20, In::kLine, "24.1 Status"), "Send Pass...", ReaderState::kLoggingIn, 60020),
  });
  std::vector<Step> steps = UpdateAt(1000, "Up", "1:02:03");
  steps.push_back(Expect(At(1000, In::kTimer), "Up", ReaderState::kLive, 61000));
  Run(steps);
  const LinkValues v = SessionValuesAt(&s_, 1000);
  EXPECT_STREQ(v.uptime, "1:02:03");
  EXPECT_EQ(v.tx_rate, 96);
  EXPECT_EQ(v.rx_rate, 272);
  EXPECT_EQ(v.update_age_s, 0);
  EXPECT_EQ(v.updates, 2u);   // each of the row's two fragments is an update
  EXPECT_EQ(SessionValuesAt(&s_, 3999).update_age_s, 2);
}

// One login dialogue: the password given, then (line, what goes out in answer)
// pairs, and what the last line leaves shown.
struct Dialogue {
  const char* name;
  const char* password;
  std::vector<std::pair<std::string, std::string>> lines;
  const char* status;
  ReaderState state;
};

class SessionDialogue : public SessionTable, public ::testing::WithParamInterface<Dialogue> {};

TEST_P(SessionDialogue, AnswersEachPromptOnce) {
  const Dialogue& d = GetParam();
  std::vector<Step> steps{At(0, In::kStart), Asks(At(0, In::kConnected, d.password), 0, 0, "")};
  int64_t t = 0;
  for (const auto& [line, sent] : d.lines) steps.push_back(Asks(At(t += 10, In::kLine, line), -1, -1, sent.c_str()));
  steps.back() = Expect(steps.back(), d.status, d.state);
  Run(steps);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionDialogue,
    ::testing::Values(
        // No password: the main menu comes first, and no empty line goes out.
        Dialogue{"no_password", "", {{kMenuPrompt, "24"}, {kMenuPrompt, "1"}, {"24.1", ""}},
                 "Send Pass...", ReaderState::kLoggingIn},
        // A router that wants a password the settings do not have: no attempt is made.
        Dialogue{"asked_for_a_password_it_has_not", "", {{"Password: ", ""}}, "Wrong Password", ReaderState::kWrongPassword},
        // A router that shows its menu without asking for the password: the menus
        // are answered, the password is never sent, and a prompt for it afterwards
        // is no chance to send it.
        Dialogue{"menu_without_a_password_prompt", "pw", {{kMenuPrompt, "24"}, {kMenuPrompt, "1"}, {"24.1", ""}},
                 "Send Pass...", ReaderState::kLoggingIn},
        Dialogue{"password_prompt_after_the_menu", "pw", {{kMenuPrompt, "24"}, {"Password: ", ""}},
                 "Wrong Password", ReaderState::kWrongPassword},
        // A failure word before the password went out is router chatter, not a refusal.
        Dialogue{"failure_word_before_the_password", "pw", {{"Last login failed at 10:00", ""}, {"Password: ", "pw"}},
                 "Send Pass...", ReaderState::kLoggingIn},
        // Refused: the router asks again, or says so; nothing more goes out.
        Dialogue{"asked_again", "typo", {{"Password: ", "typo"}, {"\x06****", ""}, {"Invalid password.", ""}},
                 "Wrong Password", ReaderState::kWrongPassword},
        Dialogue{"prompt_again", "typo", {{"Password: ", "typo"}, {"Password: ", ""}}, "Wrong Password", ReaderState::kWrongPassword},
        Dialogue{"refused_at_the_menu", "pw", {{"Password: ", "pw"}, {kMenuPrompt, "24"}, {"Access denied.", ""}},
                 "Wrong Password", ReaderState::kWrongPassword},
        // A router that shows the title before the menus were answered is followed at once.
        Dialogue{"title_at_once", "pw", {{"Menu 24.1 Status", ""}, {"Password: ", ""}}, "Send Pass...", ReaderState::kLoggingIn}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTable, AnEmptyPasswordSendsOnlyTheMenuChoices) {
  Run({At(0, In::kStart), Asks(At(0, In::kConnected, ""), 0, 0, ""), Asks(At(1, In::kLine, kMenuPrompt), 0, 0, "24"),
       Asks(At(2, In::kLine, kMenuPrompt), 0, 0, "1")});
}

// A router that floods the login with lines and never asks for anything: the
// login times out at login_ms, it is not taken for a status screen.
TEST_F(SessionTable, AFloodDuringTheLoginTimesOut) {
  for (const char* answered : {"", "Password: "}) {
    SCOPED_TRACE(answered);
    SessionInit(&s_, SessionTiming{});
    std::vector<Step> steps{At(0, In::kStart), At(0, In::kConnected, "pw")};
    if (answered[0]) steps.push_back(Asks(At(0, In::kLine, answered), 0, 0, "pw"));
    for (int64_t t = 1; t < 30000; t += 20) steps.push_back(Asks(At(t, In::kLine, "#%&@ x7 ~~ q"), 0, 0, ""));
    steps.back() = Expect(steps.back(), "Send Pass...", ReaderState::kLoggingIn, 30000);
    steps.push_back(Expect(Asks(At(30000, In::kTimer), 0, 1), "Login Timed Out", ReaderState::kLoginTimeout, 32000));
    Run(steps);
  }
}

// Stale after 15 s without an update, counting up with rates 0; given up after 60 s.
TEST_F(SessionTable, StaleThenSilent) {
  std::vector<Step> steps = LoginAt(0);
  Append(&steps, UpdateAt(100, "Up", "0:10:00"));
  steps.push_back(Expect(At(15099, In::kTimer), "Up", ReaderState::kLive, 60100));
  steps.push_back(Expect(At(15100, In::kTimer), "No Update 15s", ReaderState::kStale, 60100));
  steps.push_back(Expect(At(42100, In::kTimer), "No Update 42s", ReaderState::kStale, 60100));
  steps.push_back(Expect(Asks(At(60099, In::kTimer), 0, 0), "No Update 59s", ReaderState::kStale, 60100));
  steps.push_back(Expect(Asks(At(60100, In::kTimer), 0, 1), "Router Silent", ReaderState::kSilent, 62100));
  Run(steps);
  const LinkValues v = SessionValuesAt(&s_, 60100);
  EXPECT_STREQ(v.uptime, "");
  EXPECT_EQ(v.tx_rate, 0);
  EXPECT_EQ(SessionValuesAt(&s_, 30100).tx_rate, 0);
}

// A line held at the give-up deadline came in time: its update keeps the session.
TEST_F(SessionTable, ALineHeldAtTheGiveUpCounts) {
  std::vector<Step> steps = LoginAt(0);
  steps.push_back(At(59000, In::kLine, Row7("Up", "1", "2", "0:00:30")[0]));
  steps.push_back(Expect(Asks(At(60000, In::kTimer), 0, 0), "Up", ReaderState::kLive, 119000));
  Run(steps);
}

struct LoginFailure {
  const char* name;
  std::vector<std::string> lines;
  const char* status;
  ReaderState state;
};

class SessionLoginFailure : public SessionTable, public ::testing::WithParamInterface<LoginFailure> {};

// Each failure ends the connection; a refused password is never tried again
// until the settings change, the others are tried again after the back-off.
TEST_P(SessionLoginFailure, EndsTheAttempt) {
  const LoginFailure& f = GetParam();
  std::vector<Step> steps{At(0, In::kStart), At(0, In::kConnected, "pw")};
  for (const std::string& line : f.lines) steps.push_back(At(100, In::kLine, line));
  // The step that ends the attempt: the last line, or the login time-out.
  Step last = f.lines.empty() ? At(30000, In::kTimer) : steps.back();
  if (!f.lines.empty()) steps.pop_back();
  const bool locked = f.state == ReaderState::kWrongPassword;
  const int64_t at = last.at;
  steps.push_back(Expect(Asks(last, 0, 1), f.status, f.state, locked ? kNoWake : at + 2000));
  steps.push_back(Asks(At(at + 3600000, In::kTimer), locked ? 0 : 1, 0));
  steps.push_back(Expect(Asks(At(at + 3600001, In::kRestart), 1, 0), "Connect Router...", ReaderState::kConnecting));
  Run(steps);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionLoginFailure,
    ::testing::Values(
        LoginFailure{"second_prompt", {"Password:", "\x06pw", "Password:"}, "Wrong Password", ReaderState::kWrongPassword},
        LoginFailure{"failure_message", {"Password:", "Login incorrect"}, "Wrong Password", ReaderState::kWrongPassword},
        LoginFailure{"no_screen_in_time", {}, "Login Timed Out", ReaderState::kLoginTimeout}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTable, TheStreamEndingDuringTheLoginIsAClose) {
  Run({At(0, In::kStart), At(0, In::kConnected, "pw"),
       Expect(Asks(At(50, In::kEnd), 0, 1), "Router Closed", ReaderState::kClosed, 2050)});
}

// A router that never shows the title is scraped after the 251st line after the "1".
TEST_F(SessionTable, ScreenAfter251LinesWithoutTheTitle) {
  std::vector<Step> steps{At(0, In::kStart), At(0, In::kConnected, "pw")};
  for (int i = 0; i < 300; ++i) steps.push_back(At(1, In::kLine, "menu line"));   // before the prompts: none counts
  steps.push_back(At(1, In::kLine, "Password:"));
  steps.push_back(At(1, In::kLine, kMenuPrompt));
  steps.push_back(Asks(At(1, In::kLine, kMenuPrompt), 0, 0, "1"));
  for (int i = 0; i < 249; ++i) steps.push_back(At(1, In::kLine, "menu line"));
  steps.push_back(Expect(At(1, In::kLine, "menu line"), "Send Pass...", ReaderState::kLoggingIn, 30000));
  steps.push_back(Expect(At(1, In::kLine, "menu line"), "Send Pass...", ReaderState::kLoggingIn, 60001));
  Append(&steps, UpdateAt(2, "Up", "0:00:01"));
  steps.push_back(Expect(At(2, In::kTimer), "Up", ReaderState::kLive));
  Run(steps);
}

// The back-off doubles from 2 s to a minute between failed attempts.
TEST_F(SessionTable, BackOffDoublesToAMinute) {
  std::vector<Step> steps{At(0, In::kStart)};
  int64_t t = 0;
  for (int64_t wait : {2000, 4000, 8000, 16000, 32000, 60000, 60000}) {
    steps.push_back(Expect(Asks(At(t, In::kRefused), 0, 0), "Router Refused", ReaderState::kRefused, t + wait));
    steps.push_back(Asks(At(t + wait - 1, In::kTimer), 0, 0));
    steps.push_back(Expect(Asks(At(t + wait, In::kTimer), 1, 0), "Connect Router...", ReaderState::kConnecting, kNoWake));
    t += wait;
  }
  // New settings start it afresh.
  steps.push_back(At(t, In::kNoRouter));
  steps.push_back(Asks(At(t + 10, In::kRestart), 1, 0));
  steps.push_back(Expect(At(t + 20, In::kNoRouter), "No Router", ReaderState::kNoRouter, t + 2020));
  Run(steps);
  EXPECT_STREQ(SessionValuesAt(&s_, t + 20).uptime, "");
  EXPECT_EQ(SessionValuesAt(&s_, t + 20).tx_rate, 0);
}

// An open refused for its host key, or a refused SSH login, is not tried again
// however long one waits, until new settings (or the key accepted) restart it.
TEST_F(SessionTable, AnOpenThatNeedsTheUserIsNotRetried) {
  const struct {
    In in;
    const char* status;
    ReaderState state;
  } cases[] = {{In::kKeyUnknown, "Host Key Unknown", ReaderState::kHostKeyUnknown},
               {In::kKeyChanged, "Host Key Changed", ReaderState::kHostKeyChanged},
               {In::kLoginRefused, "Wrong Password", ReaderState::kWrongPassword}};
  for (const auto& c : cases) {
    SessionInit(&s_, SessionTiming{});
    Run({At(0, In::kStart), Expect(Asks(At(5, c.in), 0, 0), c.status, c.state, kNoWake),
         Expect(Asks(At(3600000, In::kTimer), 0, 0), c.status, c.state, kNoWake),
         Expect(Asks(At(3600001, In::kRestart), 1, 0), "Connect Router...", ReaderState::kConnecting, kNoWake)});
  }
}

// A minute at the screen starts the back-off afresh; a shorter session does not.
TEST_F(SessionTable, ALongSessionResetsTheBackOff) {
  std::vector<Step> steps{At(0, In::kStart), At(0, In::kRefused), At(2000, In::kTimer), At(2000, In::kRefused),
                          At(6000, In::kTimer)};   // the next wait would be 8 s
  Append(&steps, LoginAt(6000, false));
  Append(&steps, UpdateAt(30000, "Up", "0:01:00"));
  steps.push_back(Expect(At(30000, In::kEnd), "Router Closed", ReaderState::kClosed, 38000));   // 24 s: 8 s
  steps.push_back(Asks(At(38000, In::kTimer), 1, 0));
  Append(&steps, LoginAt(38000, false));
  for (int64_t t = 40000; t <= 100000; t += 20000) Append(&steps, UpdateAt(t, "Up", "0:02:00"));
  steps.push_back(Expect(At(100000, In::kEnd), "Router Closed", ReaderState::kClosed, 102000));   // 62 s: afresh
  Run(steps);
}

// A router that takes the connection and hangs up, at once or right after the
// status screen: the pause between attempts grows all the same.
TEST_F(SessionTable, HangUpsBackOffToo) {
  std::vector<Step> steps{At(0, In::kStart)};
  int64_t t = 0;
  bool to_screen = false;
  for (int64_t wait : {2000, 4000, 8000, 16000}) {
    steps.push_back(At(t, In::kConnected, "pw"));
    if (to_screen) {
      steps.push_back(At(t, In::kLine, "24.1"));
      Append(&steps, UpdateAt(t + 500, "Up", "0:00:10"));
    }
    steps.push_back(Expect(Asks(At(t + 1000, In::kEnd), 0, 1), "Router Closed", ReaderState::kClosed, t + 1000 + wait));
    steps.push_back(Asks(At(t + 1000 + wait, In::kTimer), 1, 0));
    t += 1000 + wait;
    to_screen = !to_screen;
  }
  Run(steps);
}

// A router gone quiet that then closes: the close is shown, not a stale count
// that goes on, and the values of the ended connection are cleared.
TEST_F(SessionTable, ClosedWhileStale) {
  std::vector<Step> steps = LoginAt(0);
  Append(&steps, UpdateAt(1000, "Up", "0:00:10"));
  steps.back().text = "\x1b[11;1Hx y 203.0.113.9";   // the line after the update draws the address
  steps.push_back(At(1000, In::kLine, "\x04"));
  steps.push_back(Expect(At(17000, In::kTimer), "No Update 16s", ReaderState::kStale));
  steps.push_back(Expect(Asks(At(18000, In::kEnd), 0, 1), "Router Closed", ReaderState::kClosed, 20000));
  Run(steps);
  const LinkValues v = SessionValuesAt(&s_, 30000);
  EXPECT_STREQ(v.status, "Router Closed");
  EXPECT_STREQ(v.uptime, "");
  EXPECT_STREQ(v.ip, "");
  EXPECT_EQ(v.tx_rate, 0);
  EXPECT_EQ(v.rx_rate, 0);
  EXPECT_EQ(v.update_age_s, -1);
}

// Drops within a session and across sessions; the line the end delivered is never scraped.
TEST_F(SessionTable, DropsAreSeenOnceWithTheirTimes) {
  std::vector<Step> steps = LoginAt(0);
  Append(&steps, UpdateAt(1000, "Up", "1:00:00"));
  Append(&steps, UpdateAt(2000, "Up", "1:00:01"));
  Append(&steps, UpdateAt(3000, "Down", "0:00:00"));   // the link went down and came back: one drop
  Append(&steps, UpdateAt(4000, "Up", "0:00:01"));
  Append(&steps, UpdateAt(5000, "Up", "0:00:02"));
  // A fragment cut by the end: "0:0" would read as 0:00:0x over the row.
  steps.push_back(At(6000, In::kLine, "\x1b[7;21H12 34 0:0"));
  steps.push_back(Expect(At(6000, In::kEnd), "Router Closed", ReaderState::kClosed));
  // The next session 10 s later shows less than 0:00:02 + 10 s: a reboot in between.
  steps.push_back(At(8000, In::kTimer));
  Append(&steps, LoginAt(8000, false));
  Append(&steps, UpdateAt(16000, "Up", "0:00:03"));
  // And a session after that which counted on: no drop.
  steps.push_back(At(17000, In::kEnd));
  steps.push_back(At(21000, In::kTimer));
  Append(&steps, LoginAt(21000, false));
  Append(&steps, UpdateAt(22000, "Up", "0:00:09"));
  Run(steps);
  ASSERT_EQ(drops_.size(), 2u);
  EXPECT_STREQ(drops_[0].before, "1:00:01");
  EXPECT_STREQ(drops_[0].after, "0:00:00");
  EXPECT_EQ(drops_[0].seen_ms, kWallBase + 3000);
  EXPECT_STREQ(drops_[1].before, "0:00:02");
  EXPECT_STREQ(drops_[1].after, "0:00:03");
  EXPECT_EQ(SessionValuesAt(&s_, 22000).updates, 14u);   // two fragments an update; the cut one is none
}

// Another router's uptime says nothing about this one's drops.
TEST_F(SessionTable, ANewRouterForgetsTheUptime) {
  std::vector<Step> steps = LoginAt(0);
  Append(&steps, UpdateAt(1000, "Up", "5:00:00"));
  steps.push_back(Asks(At(2000, In::kRestart), 1, 1));
  steps.push_back(At(2000, In::kNewRouter));
  Append(&steps, LoginAt(2000, false));
  Append(&steps, UpdateAt(3000, "Up", "0:00:10"));
  Run(steps);
  EXPECT_TRUE(drops_.empty());
}

// New settings during a session: it is closed and a new one asked for at once, the
// values stay shown until the new connection has something to say.
TEST_F(SessionTable, RestartDuringTheScreen) {
  std::vector<Step> steps = LoginAt(0);
  Append(&steps, UpdateAt(1000, "Up", "0:20:00"));
  steps.push_back(Expect(Asks(At(1500, In::kRestart), 1, 1, ""), "Connect Router...", ReaderState::kConnecting, kNoWake));
  Run(steps);
  EXPECT_STREQ(SessionValuesAt(&s_, 1500).uptime, "0:20:00");
}

// While the password is not known no attempt is made; once known, one is at once.
TEST_F(SessionTable, WaitsForThePassword) {
  Run({
      Expect(Asks(At(0, In::kPassWait, "Keyring locked"), 0, 0), "Keyring locked", ReaderState::kPasswordWait),
      Expect(Asks(At(0, In::kStart), 0, 0), "Keyring locked", ReaderState::kPasswordWait, kNoWake),
      Asks(At(3600000, In::kTimer), 0, 0),
      Expect(Asks(At(3600001, In::kPassKnown), 1, 0), "Connect Router...", ReaderState::kConnecting),
      // A wait asked for during an attempt holds back the next one, not this one.
      At(3600002, In::kPassWait, "Keyring..."),
      Expect(Asks(At(3600003, In::kConnected, "pw"), 0, 0, ""), "Send Pass...", ReaderState::kLoggingIn),
      At(3600004, In::kEnd),
      Expect(Asks(At(3602004, In::kTimer), 0, 0), "Keyring...", ReaderState::kPasswordWait, kNoWake),
  });
}

// A time earlier than one fed before is taken as that one: nothing runs backwards.
TEST_F(SessionTable, TimeNeverRunsBackwards) {
  std::vector<Step> steps = LoginAt(10000);
  Append(&steps, UpdateAt(11000, "Up", "0:00:05"));
  steps.push_back(Expect(At(500, In::kEnd), "Router Closed", ReaderState::kClosed, 13000));
  Run(steps);
}

// Inputs that do not fit the phase change nothing.
TEST_F(SessionTable, InputsOutOfPhaseAreIgnored) {
  Run({
      Expect(Asks(At(0, In::kLine, "24.1"), 0, 0, ""), "", ReaderState::kIdle, kNoWake),
      Expect(Asks(At(0, In::kEnd), 0, 0), "", ReaderState::kIdle, kNoWake),
      Expect(Asks(At(0, In::kConnected, "pw"), 0, 0, ""), "", ReaderState::kIdle, kNoWake),
      At(0, In::kStart),
      Expect(Asks(At(1, In::kStart), 0, 0), "Connect Router...", ReaderState::kConnecting),
      Expect(Asks(At(2, In::kLine, "24.1"), 0, 0), "Connect Router...", ReaderState::kConnecting),
  });
}

}  // namespace

namespace {

// The uptime's seconds as the drop rule read them, a day count in front included
// (its field alone is only "3d"); none once the connection's values are cleared.
TEST_F(SessionTable, TheUptimeSecondsReadAsTheDropRuleReadsThem) {
  std::vector<Step> steps = LoginAt(0);
  Append(&steps, UpdateAt(1000, "Up", "3d 04:05:06"));
  Run(steps);
  EXPECT_EQ(SessionValuesAt(&s_, 1000).uptime_s, int64_t{3 * 86400 + 4 * 3600 + 5 * 60 + 6});
  Run({At(2000, In::kEnd)});
  EXPECT_EQ(SessionValuesAt(&s_, 2000).uptime_s, -1);
}

}  // namespace
