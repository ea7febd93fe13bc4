// The notification policy as tables: scripted outages, each step with the
// notice it must give; and the duration texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "ui/notify/policy.h"

namespace {

enum class Op { kBegin, kEnd, kTick };

struct Step {
  Op op;
  int64_t at;           // begin, end or tick time
  bool enabled;         // the switch
  OutageCause cause;    // kBegin
  int64_t seconds;      // kBegin: uptime before; kEnd: downtime
  const char* summary;  // expected; null: nothing shown
  const char* body;
  bool replace;
};

constexpr auto kDrop = OutageCause::kLineDrop;
constexpr auto kAway = OutageCause::kRouterUnreachable;
constexpr auto kEnded = OutageCause::kConnectionEnded;

Step Begin(int64_t at, OutageCause c, int64_t up, bool on, const char* summary = nullptr,
           const char* body = nullptr) {
  return Step{Op::kBegin, at, on, c, up, summary, body, false};
}
Step End(int64_t at, int64_t down, bool on, const char* summary = nullptr, const char* body = nullptr,
         bool replace = false) {
  return Step{Op::kEnd, at, on, kDrop, down, summary, body, replace};
}
Step Tick(int64_t at, bool on, const char* summary = nullptr, const char* body = nullptr) {
  return Step{Op::kTick, at, on, kDrop, 0, summary, body, false};
}
// Ticks every second from `from` to `to`, none of which shows anything.
void QuietTicks(std::vector<Step>* s, int64_t from, int64_t to, bool on = true) {
  for (int64_t t = from; t <= to; ++t) s->push_back(Tick(t, on));
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  {
    Case c{"LineDropAtOnceThenUpReplacesIt", {}};
    c.steps.push_back(Begin(1000, kDrop, 3725, true, "Link down", "Line drop. The link had been up 1 h 2 min."));
    QuietTicks(&c.steps, 1001, 1020);
    c.steps.push_back(End(1133, 133, true, "Link up again after 2 min 13 s",
                          "Line drop. The link had been up 1 h 2 min.", true));
    QuietTicks(&c.steps, 1134, 1140);
    cases.push_back(c);
  }
  {
    Case c{"ShortReconnectShowsNothing", {}};
    c.steps.push_back(Begin(50, kEnded, 600, true));
    QuietTicks(&c.steps, 51, 58);
    c.steps.push_back(End(59, 9, true));
    QuietTicks(&c.steps, 60, 80);
    cases.push_back(c);
  }
  {
    Case c{"TroubleAnnouncedAfterTenSeconds", {}};
    c.steps.push_back(Begin(100, kAway, 18180, true));
    QuietTicks(&c.steps, 100, 109);
    c.steps.push_back(Tick(110, true, "Link down", "Router unreachable. The link had been up 5 h 3 min."));
    QuietTicks(&c.steps, 111, 130);
    c.steps.push_back(End(233, 133, true, "Link up again after 2 min 13 s",
                          "Router unreachable. The link had been up 5 h 3 min.", true));
    cases.push_back(c);
  }
  {
    // Ended at 10.5 s, before the tick that would have announced it.
    Case c{"TroubleOfTenSecondsEndingBetweenTicksShowsOneNotice", {}};
    c.steps.push_back(Begin(200, kEnded, 45, true));
    QuietTicks(&c.steps, 201, 209);
    c.steps.push_back(End(210, 10, true, "Link up again after 10 s", "Connection ended. The link had been up 45 s."));
    QuietTicks(&c.steps, 211, 215);
    cases.push_back(c);
  }
  {
    Case c{"SwitchOffShowsNothingAndNoUpLater", {}};
    c.steps.push_back(Begin(10, kDrop, 90, false));
    QuietTicks(&c.steps, 11, 30, true);
    c.steps.push_back(End(40, 30, true));
    cases.push_back(c);
  }
  {
    Case c{"SwitchOffWhenTroubleIsDueStaysQuiet", {}};
    c.steps.push_back(Begin(10, kAway, 90, true));
    QuietTicks(&c.steps, 11, 19, true);
    c.steps.push_back(Tick(20, false));
    QuietTicks(&c.steps, 21, 40, true);
    c.steps.push_back(End(100, 90, true));
    cases.push_back(c);
  }
  {
    Case c{"SwitchOnAgainBeforeTroubleIsDueAnnounces", {}};
    c.steps.push_back(Begin(10, kAway, -1, false));
    QuietTicks(&c.steps, 11, 19, false);
    c.steps.push_back(Tick(20, true, "Link down", "Router unreachable."));
    c.steps.push_back(End(25, 15, true, "Link up again after 15 s", "Router unreachable.", true));
    cases.push_back(c);
  }
  {
    Case c{"SwitchOffBeforeTheEndHidesUp", {}};
    c.steps.push_back(Begin(10, kDrop, 7, true, "Link down", "Line drop. The link had been up 7 s."));
    c.steps.push_back(End(12, 2, false));
    c.steps.push_back(End(13, 3, true));   // nothing open any more
    cases.push_back(c);
  }
  {
    Case c{"DropSeenAsItEndsGivesDownAndItsReplacement", {}};
    c.steps.push_back(Begin(500, kDrop, 86400 + 7200 + 5, true, "Link down", "Line drop. The link had been up 1 d 2 h."));
    c.steps.push_back(End(500, 0, true, "Link up again after 0 s", "Line drop. The link had been up 1 d 2 h.", true));
    cases.push_back(c);
  }
  {
    Case c{"NewOutageWhileOneIsOpenIsNew", {}};
    c.steps.push_back(Begin(10, kAway, 60, true));
    QuietTicks(&c.steps, 11, 15);
    c.steps.push_back(Begin(16, kDrop, 0, true, "Link down", "Line drop. The link had been up 0 s."));
    QuietTicks(&c.steps, 17, 40);   // the first outage's due time passes quietly
    c.steps.push_back(End(41, 25, true, "Link up again after 25 s", "Line drop. The link had been up 0 s.", true));
    cases.push_back(c);
  }
  {
    Case c{"EndOrTickWithoutOutageShowsNothing", {}};
    c.steps.push_back(End(5, 100, true));
    QuietTicks(&c.steps, 6, 30);
    cases.push_back(c);
  }
  return cases;
}

class PolicyTable : public ::testing::TestWithParam<Case> {};

TEST_P(PolicyTable, EachStepGivesItsNotice) {
  NotifyPolicy p;
  NotifyPolicyInit(&p);
  const auto& steps = GetParam().steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    Notice n{};
    switch (s.op) {
      case Op::kBegin: n = NotifyOutageBegan(&p, OutageBegin{s.cause, s.at, s.seconds}, s.enabled); break;
      case Op::kEnd: n = NotifyOutageEnded(&p, OutageFinish{s.at, s.seconds}, s.enabled); break;
      case Op::kTick: n = NotifyTick(&p, s.at, s.enabled); break;
    }
    SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(s.at));
    ASSERT_EQ(n.show, s.summary != nullptr);
    if (!s.summary) continue;
    EXPECT_STREQ(n.summary, s.summary);
    EXPECT_STREQ(n.body, s.body);
    EXPECT_EQ(n.replace, s.replace);
  }
}

INSTANTIATE_TEST_SUITE_P(Outages, PolicyTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

struct DurationCase {
  int64_t seconds;
  const char* text;
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.seconds; }

class DurationTable : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationTable, ReadsAsPeopleSayIt) {
  char buf[kDurationSize];
  int n = FormatDuration(GetParam().seconds, buf, sizeof buf);
  EXPECT_STREQ(buf, GetParam().text);
  EXPECT_EQ(n, int(std::strlen(GetParam().text)));
}

INSTANTIATE_TEST_SUITE_P(Texts, DurationTable,
                         ::testing::Values(DurationCase{0, "0 s"}, DurationCase{-5, "0 s"}, DurationCase{45, "45 s"},
                                           DurationCase{59, "59 s"}, DurationCase{60, "1 min"},
                                           DurationCase{133, "2 min 13 s"}, DurationCase{3599, "59 min 59 s"},
                                           DurationCase{3600, "1 h"}, DurationCase{3659, "1 h"},
                                           DurationCase{3725, "1 h 2 min"}, DurationCase{86399, "23 h 59 min"},
                                           DurationCase{86400, "1 d"}, DurationCase{90000, "1 d 1 h"},
                                           DurationCase{INT64_MAX, "106751991167300 d 15 h"}));

TEST(Duration, TooSmallBufferGivesMinusOneAndAnEmptyText) {
  char buf[8];
  EXPECT_EQ(FormatDuration(133, buf, sizeof buf), -1);   // "2 min 13 s" needs 11
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(FormatDuration(133, buf, 0), -1);
  EXPECT_EQ(FormatDuration(133, nullptr, 8), -1);
}

TEST(Notice, LongestTextsFitTheirBuffers) {
  NotifyPolicy p;
  NotifyPolicyInit(&p);
  Notice down = NotifyOutageBegan(&p, OutageBegin{kAway, 0, INT64_MAX}, true);
  EXPECT_FALSE(down.show);   // trouble waits for its tick
  down = NotifyTick(&p, kQuietTroubleSeconds, true);
  ASSERT_TRUE(down.show);
  EXPECT_STREQ(down.body, "Router unreachable. The link had been up 106751991167300 d 15 h.");
  Notice up = NotifyOutageEnded(&p, OutageFinish{INT64_MAX, INT64_MAX}, true);
  ASSERT_TRUE(up.show);
  EXPECT_STREQ(up.summary, "Link up again after 106751991167300 d 15 h");
}

}  // namespace
