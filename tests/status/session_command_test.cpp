// The router session driven by a command-mode definition, fed by a clock of the
// test's own: each case a table of (time, line or event, what must go out, what
// must be shown). No socket, no waiting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "def_fixture.h"
#include "status/session.h"

namespace {

enum class In { kConnected, kLine, kEnd, kTimer };

struct Step {
  int64_t at;
  In in;
  std::string text;              // kLine: the line
  const char* sends = nullptr;   // what went out, joined by "|", raw bytes in [ ]; null: unchecked
  const char* status = nullptr;  // the status shown; null: unchecked
  int state = -1;                // a ReaderState; -1: unchecked
};

Step L(int64_t at, std::string line, const char* sends = nullptr) { return Step{at, In::kLine, std::move(line), sends}; }

// The login up to the first answer's command: connect, user, password, prompt.
std::vector<Step> Login(int64_t t) {
  return {Step{t, In::kConnected, "", ""},
          L(t, "Login:", "admin"),
          L(t, "Password:", "pw"),
          L(t, "dsl> ", "dsl status")};
}

// An answer: colour codes split a value off its line, as the connection delivers
// it; a pager in the middle; the prompt at the end.
std::vector<Step> Answer(int64_t t, const std::string& uptime) {
  return {L(t, "\x06" "dsl status"),
          L(t, "Status = "), L(t, "\x1b[1;32mShowtime"), L(t, "\x1b[0m"),
          L(t, "Up rate = 1024"),
          L(t, "Down rate = 16.5"),
          L(t, "--More--", "[ ]"),
          L(t, "Uptime = " + uptime),
          L(t, "IP = 192.0.2.7"),
          L(t, "SNR down = 6.5"),
          L(t, "CRC down = 42"),
          L(t, "ES = 17"),
          L(t, "dsl> ", "")};
}

class SessionCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(DefinitionFromText("test-cli.toml", kCommandDef, &def_, &error)) << error;
    SessionInitFor(&s_, SessionTiming{}, &def_);
    SessionSetUser(&s_, "admin");
    SessionStart(&s_, 0);
    SessionOutput out;
    SessionTakeOutput(&s_, &out);
    ASSERT_TRUE(out.connect);
  }

  void Run(const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& st = steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(st.at) + ": " + st.text);
      switch (st.in) {
        case In::kConnected: SessionConnected(&s_, st.at, "pw"); break;
        case In::kLine: SessionLine(&s_, st.at, kWall + st.at, st.text.data(), static_cast<int>(st.text.size())); break;
        case In::kEnd: SessionEnded(&s_, st.at); break;
        case In::kTimer: SessionTimer(&s_, st.at, kWall + st.at); break;
      }
      SessionOutput out;
      SessionTakeOutput(&s_, &out);
      std::string sent;
      for (int k = 0; k < out.send_count; ++k) {
        if (k) sent += "|";
        const std::string text(out.sends[k].text, static_cast<size_t>(out.sends[k].len));
        sent += out.sends[k].raw ? "[" + text + "]" : text;
        EXPECT_EQ(out.sends[k].secret, text == "pw") << "only the password is secret";
      }
      if (st.sends) { EXPECT_EQ(sent, st.sends); }
      const LinkValues v = SessionValuesAt(&s_, st.at);
      if (st.status) { EXPECT_STREQ(v.status, st.status); }
      if (st.state >= 0) { EXPECT_EQ(static_cast<int>(v.state), st.state); }
      LinkDrop d[kPendingDropsMax];
      int lost = 0;
      const int n = SessionTakeDrops(&s_, d, &lost);
      if (n > 0) last_drop_ = d[n - 1];
      drops_ += n;
    }
  }
  static void Append(std::vector<Step>* to, const std::vector<Step>& more) { to->insert(to->end(), more.begin(), more.end()); }

  static constexpr int64_t kWall = int64_t{1767225600} * 1000;
  RouterDef def_;
  Session s_;
  int drops_ = 0;
  LinkDrop last_drop_{};
};

TEST_F(SessionCommand, AnswerGivesTheValuesAndFigures) {
  std::vector<Step> steps = Login(0);
  Append(&steps, Answer(100, "0d 5h 12m 33s"));
  Run(steps);
  const LinkValues v = SessionValuesAt(&s_, 100);
  EXPECT_EQ(v.state, ReaderState::kLive);
  EXPECT_STREQ(v.status, "Up");
  EXPECT_EQ(v.tx_rate, 1024);
  EXPECT_EQ(v.rx_rate, 16500);
  EXPECT_STREQ(v.uptime, "5:12:33");
  EXPECT_EQ(v.uptime_s, 5 * 3600 + 12 * 60 + 33);
  EXPECT_STREQ(v.ip, "192.0.2.7");
  EXPECT_EQ(v.figures.value[static_cast<int>(Figure::kSnrMarginDown)], 65);
  EXPECT_EQ(v.figures.value[static_cast<int>(Figure::kCrcDown)], 42);
  EXPECT_EQ(v.figures.value[static_cast<int>(Figure::kErroredSeconds)], 17);
  EXPECT_EQ(v.figures.value[static_cast<int>(Figure::kAttenuationDown)], kFigureNone);
  EXPECT_EQ(v.updates, 1u);
  EXPECT_EQ(SessionWakeAt(&s_), 100 + 10000) << "the command goes out again every 10 s";
}

// The command again every 10 s; a later answer without some fields shows them
// empty and the figures as not shown; an uptime that went back is one drop.
TEST_F(SessionCommand, ReadsAgainEveryPeriodAndSeesADropOnce) {
  std::vector<Step> steps = Login(0);
  Append(&steps, Answer(100, "1d 0h 0m 0s"));
  steps.push_back(Step{5000, In::kTimer, "", ""});
  steps.push_back(Step{10100, In::kTimer, "", "dsl status"});
  steps.push_back(L(10200, "Status = Idle"));
  steps.push_back(L(10200, "Uptime = 0d 0h 0m 4s"));
  steps.push_back(Step{10200, In::kLine, "dsl> ", "", "Down", static_cast<int>(ReaderState::kLive)});
  steps.push_back(Step{20200, In::kTimer, "", "dsl status"});
  Run(steps);
  const LinkValues v = SessionValuesAt(&s_, 10200);
  EXPECT_STREQ(v.ip, "");
  EXPECT_EQ(v.tx_rate, 0);
  EXPECT_EQ(v.figures.value[static_cast<int>(Figure::kSnrMarginDown)], kFigureNone);
  EXPECT_EQ(v.uptime_s, 4);
  EXPECT_EQ(drops_, 1);
}

// A reading is timed by its answer's first line (whose uptime it is, though a
// pager held the rest back), and its uptime, like a drop's texts, is shown as
// the built-in console writes one.
TEST_F(SessionCommand, AReadingIsTimedByItsFirstLineAndShowsItsUptimeAsAClock) {
  std::vector<Step> steps = Login(0);
  std::vector<Step> answer = Answer(100, "1d 0h 0m 0s");
  bool paged = false;
  for (Step& st : answer) {
    if (paged) st.at = 1300;   // the rest after the pager's quiet second
    paged = paged || st.text == "--More--";
  }
  Append(&steps, answer);
  Run(steps);
  LinkValues v = SessionValuesAt(&s_, 1300);
  EXPECT_TRUE(v.polled);
  EXPECT_EQ(v.answer_wall_ms, kWall + 100);
  EXPECT_STREQ(v.uptime, "24:00:00");
  EXPECT_EQ(v.uptime_s, 86400);

  steps = {Step{11300, In::kTimer, "", "dsl status"}};
  Append(&steps, Answer(11400, "0d 0h 0m 4s"));
  Run(steps);
  v = SessionValuesAt(&s_, 11400);
  EXPECT_EQ(v.answer_wall_ms, kWall + 11400);
  EXPECT_STREQ(v.uptime, "0:00:04");
  ASSERT_EQ(drops_, 1);
  EXPECT_STREQ(last_drop_.before, "24:00:00");
  EXPECT_STREQ(last_drop_.after, "0:00:04");
}

struct EndCase {
  const char* name;
  std::vector<Step> tail;   // after the login's first two lines
  ReaderState end;
};

class SessionCommandEnds : public SessionCommand, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionCommandEnds, EndsAsTheRulesSay) {
  std::vector<Step> steps = {Step{0, In::kConnected, "", ""}, L(0, "Login:", "admin")};
  Append(&steps, GetParam().tail);
  Run(steps);
  EXPECT_EQ(SessionValuesAt(&s_, steps.back().at).state, GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionCommandEnds,
    ::testing::Values(
        EndCase{"WrongPasswordPattern", {L(1, "Password:", "pw"), L(2, "Login incorrect")}, ReaderState::kWrongPassword},
        EndCase{"PasswordAskedAgain", {L(1, "Password:", "pw"), L(2, "Login:", ""), L(3, "Password:", "")}, ReaderState::kWrongPassword},
        // The password step waits 5 s for its prompt, from the user name's answer on.
        EndCase{"StepTimeOut", {Step{4999, In::kTimer, "", nullptr, "Send Pass...", static_cast<int>(ReaderState::kLoggingIn)}, Step{5000, In::kTimer, ""}}, ReaderState::kLoginTimeout},
        EndCase{"NoPromptAfterPassword", {L(1, "Password:", "pw"), L(2, "Welcome"), Step{30001, In::kTimer, ""}}, ReaderState::kLoginTimeout},
        EndCase{"SilentAfterTheCommand", {L(1, "Password:", "pw"), L(2, "dsl> ", "dsl status"), L(3, "Status = Showtime"), Step{60001, In::kTimer, ""}, Step{60002, In::kTimer, ""}}, ReaderState::kSilent},
        EndCase{"StaleWhileTheAnswerWaits", {L(1, "Password:", "pw"), L(2, "dsl> ", "dsl status"), Step{15002, In::kTimer, ""}}, ReaderState::kStale},
        EndCase{"ClosedMidAnswer", {L(1, "Password:", "pw"), L(2, "dsl> ", "dsl status"), L(3, "Status = Showtime"), Step{4, In::kEnd, ""}}, ReaderState::kClosed}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// A router that asks for no user name: the password step answers at once, the
// user name is never sent; one that asks for nothing reaches the prompt.
TEST_F(SessionCommand, StepsTheRouterDoesNotAskForArePassedOver) {
  Run({Step{0, In::kConnected, "", ""}, L(0, "Password:", "pw"), L(0, "dsl> ", "dsl status")});
  EXPECT_EQ(SessionValuesAt(&s_, 0).state, ReaderState::kLoggingIn);
  EXPECT_EQ(s_.phase, SessionPhase::kScreen);
}

}  // namespace
