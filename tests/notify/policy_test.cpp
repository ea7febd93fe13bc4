// The notification policy as tables: scripted outages, each step with the
// notice it must give; and the duration texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/notify/policy.h"

namespace {

// What a step feeds the policy: kStart and kEnd become an OutageEvent through EventOf and go to
// NotifyOutageEvent, while kTick calls NotifyTick with only the time and the switch.
enum class Op { kStart, kEnd, kTick };

// One call into the policy and the notice expected back. A null summary asserts silence, and then
// body and replace are not compared. The switch belongs to the step, not the case, so a script can
// flip it in the middle of an outage.
struct Step {
  Op op;
  int64_t at;             // start, end or tick time
  bool enabled;           // the switch
  OutageCause cause;      // kStart, kEnd (the final cause)
  int64_t downtime;       // kEnd
  // Must not be null in a start or end step, because EventOf prints it with %s; "" stands for an
  // uptime that is not known.
  const char* uptime;     // kStart, kEnd: the uptime before
  const char* summary;    // expected; null: nothing shown
  const char* body;
  bool replace;
};

constexpr auto kDrop = OutageCause::kLineDrop;
constexpr auto kAway = OutageCause::kRouterUnreachable;
constexpr auto kEnded = OutageCause::kConnectionEnded;

// Leaving out the summary makes this a step that must stay silent. Replace is fixed to false: a
// notice given at a start is expected to be one of its own, even with another outage still open.
Step Start(int64_t at, OutageCause c, const char* up, bool on, const char* summary = nullptr,
           const char* body = nullptr) {
  return Step{Op::kStart, at, on, c, 0, up, summary, body, false};
}
Step End(int64_t at, OutageCause c, int64_t down, const char* up, bool on, const char* summary = nullptr,
         const char* body = nullptr, bool replace = false) {
  return Step{Op::kEnd, at, on, c, down, up, summary, body, replace};
}
// The cause, downtime and uptime here are fillers; a tick step never reaches EventOf, so they have
// no effect.
Step Tick(int64_t at, bool on, const char* summary = nullptr, const char* body = nullptr) {
  return Step{Op::kTick, at, on, kDrop, 0, "", summary, body, false};
}
// Ticks every second from `from` to `to`, none of which shows anything.
void QuietTicks(std::vector<Step>* s, int64_t from, int64_t to, bool on = true) {
  // Both ends are included, so a range that must stop short of the due tick ends one second before
  // it. A range with from above to adds no steps.
  for (int64_t t = from; t <= to; ++t) s->push_back(Tick(t, on));
}

// The tracker's event for a step.
OutageEvent EventOf(const Step& s) {
  // Zeroed first, so that a field not set below reads as zero or empty.
  OutageEvent e{};
  e.kind = s.op == Op::kStart ? OutageEventKind::kStarted : OutageEventKind::kEnded;
  e.cause = s.cause;
  e.end = s.at;
  e.downtime = s.downtime;
  // The start is worked back from the end: an end at 1133 with a downtime of 133 gives 1000, the
  // time of that case's start step. For a start step the downtime is 0, so start and end are both
  // its own time. Keep at and downtime in agreement when editing a script.
  e.start = s.at - s.downtime;
  std::snprintf(e.uptime_before, sizeof e.uptime_before, "%s", s.uptime);
  return e;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr auto kLineDown = OutageCause::kLineDown;
constexpr auto kPassword = OutageCause::kWrongPassword;
// Scripts count from this constant, but some expected texts hold the result of a 60 second
// threshold: 133 + kDue must read "3 min 13 s" (193 s) and 5 + kDue "1 min 5 s" (65 s). Changing
// the threshold means changing those texts too.
constexpr int64_t kDue = kWatchTroubleSeconds;
// From "1:02:05": from an hour upwards the seconds are left out of the text.
constexpr const char* kUp1h = "Line drop. The link had been up 1 h 2 min.";
constexpr const char* kAwayBody = "The router does not answer or refuses the connection. The line is not watched meanwhile.";
constexpr const char* kEndedBody = "The connection to the router ended. The line is not watched meanwhile.";
constexpr const char* kBack = "The line is watched again.";

// Each block scripts one case on a clock of its own, in seconds; nothing sleeps. Steps run in the
// order they are pushed, against one policy, so what an earlier step opened, announced or closed
// decides what a later one shows.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  {
    Case c{"LineDropAtOnceThenUpReplacesIt", {}};
    c.steps.push_back(Start(1000, kDrop, "1:02:05", true, "Link down", kUp1h));
    QuietTicks(&c.steps, 1001, 1020);
    c.steps.push_back(End(1133, kDrop, 133, "1:02:05", true, "Link up again after 2 min 13 s", kUp1h, true));
    QuietTicks(&c.steps, 1134, 1140);
    cases.push_back(c);
  }
  {
    Case c{"LineShownDownIsLinkDown", {}};
    c.steps.push_back(Start(10, kLineDown, "0:20:00", true, "Link down", "Line down. The link had been up 20 min."));
    // The end carries no uptime, yet the body still has the 20 minutes: the text comes from what
    // was kept at the start.
    c.steps.push_back(End(40, kLineDown, 30, "", true, "Link up again after 30 s",
                          "Line down. The link had been up 20 min.", true));
    cases.push_back(c);
  }
  {
    Case c{"ReconnectShorterThanTheThresholdShowsNothing", {}};
    c.steps.push_back(Start(50, kEnded, "", true));
    QuietTicks(&c.steps, 51, 50 + kDue - 1);
    c.steps.push_back(End(50 + kDue - 1, kEnded, kDue - 1, "", true));
    // The first of these ticks is the moment the gap would have been due, had it lasted. Silence
    // here shows that the end cancelled the pending notice rather than leaving it to fire late.
    QuietTicks(&c.steps, 50 + kDue, 50 + 2 * kDue);
    cases.push_back(c);
  }
  {
    Case c{"RouterAwayIsToldAfterTheThresholdAndNeverAsLinkDown", {}};
    // The uptime given with an unreachable router must not appear anywhere: the expected bodies
    // speak only of watching the line.
    c.steps.push_back(Start(100, kAway, "5:03:00", true));
    QuietTicks(&c.steps, 100, 100 + kDue - 1);
    // Due exactly at start plus threshold: the tick at 159 is silent and the one at 160 speaks.
    // The ticks that follow must not announce the same gap again.
    c.steps.push_back(Tick(100 + kDue, true, "Cannot reach the router", kAwayBody));
    QuietTicks(&c.steps, 101 + kDue, 130 + kDue);
    c.steps.push_back(End(233 + kDue, kAway, 133 + kDue, "", true, "Router reachable again after 3 min 13 s",
                          kBack, true));
    cases.push_back(c);
  }
  {
    Case c{"WrongPasswordIsToldAsSuchAndItsEndAsLoggedIn", {}};
    c.steps.push_back(Start(0, kPassword, "", true));
    QuietTicks(&c.steps, 1, kDue - 1);
    c.steps.push_back(Tick(kDue, true, "Wrong password", "The router refused the password: enter it in Settings."));
    c.steps.push_back(End(300, kPassword, 300, "", true, "Logged in again after 5 min", kBack, true));
    cases.push_back(c);
  }
  {
    Case c{"ConnectionEndedIsCannotReach", {}};
    c.steps.push_back(Start(0, kEnded, "", true));
    c.steps.push_back(Tick(kDue, true, "Cannot reach the router", kEndedBody));
    cases.push_back(c);
  }
  {
    // A told gap that ends unannounced after the threshold never says "Link up again".
    Case c{"GapEndingBetweenTicksShowsNothing", {}};
    c.steps.push_back(Start(200, kEnded, "0:00:45", true));
    QuietTicks(&c.steps, 201, 200 + kDue - 1);
    // The gap has lasted the full threshold, but no tick came at 260 to announce it. Only a tick
    // announces a gap, so its end has no notice to follow and stays silent.
    c.steps.push_back(End(200 + kDue, kEnded, kDue, "", true));
    QuietTicks(&c.steps, 201 + kDue, 210 + kDue);
    cases.push_back(c);
  }
  {
    // The router rebooted: back within the threshold, with a lower uptime. The gap
    // shows nothing; the drop seen on coming back is the line's, told at once.
    Case c{"RebootIsOneLinkDownAndItsEnd", {}};
    c.steps.push_back(Start(300, kEnded, "", true));
    QuietTicks(&c.steps, 301, 305);
    c.steps.push_back(End(306, kEnded, 6, "", true));
    c.steps.push_back(Start(306, kDrop, "27:00:10", true, "Link down", "Line drop. The link had been up 1 d 3 h."));
    // Starts and ends in the same second, so the downtime is 0 and still gets a text, "0 s",
    // instead of being dropped.
    c.steps.push_back(End(306, kDrop, 0, "27:00:10", true, "Link up again after 0 s",
                          "Line drop. The link had been up 1 d 3 h.", true));
    cases.push_back(c);
  }
  {
    // A line outage and a gap under way at once: each ends its own notice; one
    // replaces only a notice of its own kind.
    Case c{"LineAndWatchingAreToldApart", {}};
    c.steps.push_back(Start(0, kDrop, "0:10:00", true, "Link down", "Line drop. The link had been up 10 min."));
    c.steps.push_back(Start(5, kAway, "", true));
    QuietTicks(&c.steps, 6, 4 + kDue);
    c.steps.push_back(Tick(5 + kDue, true, "Cannot reach the router", kAwayBody));
    c.steps.push_back(End(200, kAway, 195, "", true, "Router reachable again after 3 min 15 s", kBack, true));
    // The line's notice was shown first, but the router's notices came after it. Replacing now
    // would overwrite "Router reachable again", so this one must stand alone.
    c.steps.push_back(End(200, kDrop, 200, "", true, "Link up again after 3 min 20 s",
                          "Line drop. The link had been up 10 min.", false));
    cases.push_back(c);
  }
  {
    Case c{"SwitchOffShowsNothingAndNoUpLater", {}};
    // A line outage has its one chance to be announced at its start. With the switch off then,
    // turning it on later brings back neither "Link down" nor its end.
    c.steps.push_back(Start(10, kDrop, "0:01:30", false));
    QuietTicks(&c.steps, 11, 30, true);
    c.steps.push_back(End(40, kDrop, 30, "0:01:30", true));
    cases.push_back(c);
  }
  {
    Case c{"SwitchOffWhenTroubleIsDueStaysQuiet", {}};
    c.steps.push_back(Start(10, kAway, "", true));
    QuietTicks(&c.steps, 11, 9 + kDue, true);
    // The switch is read at the due tick, and being off there uses up the announcement: the ticks
    // from 71 on are silent although the switch is on again.
    c.steps.push_back(Tick(10 + kDue, false));
    QuietTicks(&c.steps, 11 + kDue, 40 + kDue, true);
    c.steps.push_back(End(100 + kDue, kAway, 90 + kDue, "", true));
    cases.push_back(c);
  }
  {
    Case c{"SwitchOnAgainBeforeTroubleIsDueAnnounces", {}};
    // Unlike a line outage, a gap that starts with the switch off is still followed, since its
    // announcement is decided only when it falls due.
    c.steps.push_back(Start(10, kAway, "", false));
    QuietTicks(&c.steps, 11, 9 + kDue, false);
    c.steps.push_back(Tick(10 + kDue, true, "Cannot reach the router", kAwayBody));
    c.steps.push_back(End(15 + kDue, kAway, 5 + kDue, "", true, "Router reachable again after 1 min 5 s", kBack, true));
    cases.push_back(c);
  }
  {
    Case c{"SwitchOffBeforeTheEndHidesUp", {}};
    c.steps.push_back(Start(10, kDrop, "0:00:07", true, "Link down", "Line drop. The link had been up 7 s."));
    // A silent end still closes the outage, which the second end at 13 confirms.
    c.steps.push_back(End(12, kDrop, 2, "0:00:07", false));
    c.steps.push_back(End(13, kDrop, 3, "0:00:07", true));   // nothing open any more
    cases.push_back(c);
  }
  {
    Case c{"UptimeThatIsNoDurationIsShownAsItCame", {}};
    c.steps.push_back(Start(5, kDrop, "3 hours", true, "Link down", "Line drop. The link had been up 3 hours."));
    cases.push_back(c);
  }
  {
    // The router's text never becomes markup, a link or a control character on the desktop.
    Case c{"RouterTextIsShownAsPlainText", {}};
    // Replacement goes byte by byte: the two bytes of the UTF-8 letter give two question marks, so
    // five follow "href=x". The escaped \? in the expected text keeps the run of question marks
    // from being read as a trigraph.
    c.steps.push_back(Start(5, kDrop, "<a href=x>&\x01\xc3\xa9", true, "Link down",
                            "Line drop. The link had been up ?a href=x???\?\?."));
    cases.push_back(c);
  }
  {
    Case c{"NewLineOutageWhileOneIsOpenIsNew", {}};
    c.steps.push_back(Start(10, kLineDown, "", true, "Link down", "Line down."));
    // The second start takes over the open outage: the end at 41 counts 25 s from 16, not 31 s
    // from 10, and replaces the second notice.
    c.steps.push_back(Start(16, kDrop, "0:00:00", true, "Link down", "Line drop. The link had been up 0 s."));
    c.steps.push_back(End(41, kDrop, 25, "0:00:00", true, "Link up again after 25 s",
                          "Line drop. The link had been up 0 s.", true));
    cases.push_back(c);
  }
  {
    Case c{"EndOrTickWithoutOutageShowsNothing", {}};
    c.steps.push_back(End(5, kDrop, 100, "1:00:00", true));
    c.steps.push_back(End(6, kAway, 100, "", true));
    QuietTicks(&c.steps, 6, 30 + kDue);
    cases.push_back(c);
  }
  return cases;
}

class PolicyTable : public ::testing::TestWithParam<Case> {};

TEST_P(PolicyTable, EachStepGivesItsNotice) {
  // One policy lives through the whole script, as its state between steps is what is being
  // checked.
  NotifyPolicy p;
  NotifyPolicyInit(&p);
  const auto& steps = GetParam().steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    Notice n{};
    n = s.op == Op::kTick ? NotifyTick(&p, s.at, s.enabled) : NotifyOutageEvent(&p, EventOf(s), s.enabled);
    SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(s.at));
    // Fatal, because after a wrong show or silence the policy's state no longer matches the script
    // and later mismatches would only mislead.
    ASSERT_EQ(n.show, s.summary != nullptr);
    if (!s.summary) continue;
    EXPECT_STREQ(n.summary, s.summary);
    EXPECT_STREQ(n.body, s.body);
    EXPECT_EQ(n.replace, s.replace);
  }
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Outages, PolicyTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

struct DurationCase {
  int64_t seconds;
  const char* text;
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.seconds; }

class DurationTable : public ::testing::TestWithParam<DurationCase> {};

// Two units at most, the smaller left out when zero: 3659 s is 1 h 0 min 59 s and reads "1 h".
// Negative input counts as 0. The return value is the length without the terminating null.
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
  // A size of zero leaves no room even for the terminator, so only the return value is checked.
  EXPECT_EQ(FormatDuration(133, buf, 0), -1);
  EXPECT_EQ(FormatDuration(133, nullptr, 8), -1);
}

// The uptime before an outage is read as the drop rule reads it
// (status/uptime.h), a day count included; a text that is no uptime is shown as
// the router showed it.
TEST(Notice, TheUptimeBeforeIsReadAsTheDropRuleReadsIt) {
  // The second text has a trailing space, which is accepted. The third has 61 minutes, so it is no
  // uptime and is shown unchanged. Each text gets a fresh policy, so no outage is open from the
  // one before.
  for (const auto& [uptime, body] :
       std::vector<std::pair<const char*, const char*>>{{"3d 04:05:06", "Line drop. The link had been up 3 d 4 h."},
                                                       {"1:02:05 ", "Line drop. The link had been up 1 h 2 min."},
                                                       {"0:61:00", "Line drop. The link had been up 0:61:00."}}) {
    NotifyPolicy p;
    NotifyPolicyInit(&p);
    OutageEvent e{};
    e.kind = OutageEventKind::kStarted;
    e.cause = kDrop;
    std::snprintf(e.uptime_before, sizeof e.uptime_before, "%s", uptime);
    const Notice n = NotifyOutageEvent(&p, e, true);
    EXPECT_TRUE(n.show) << uptime;
    EXPECT_STREQ(n.body, body) << uptime;
  }
}

TEST(Notice, LongestTextsFitTheirBuffers) {
  NotifyPolicy p;
  NotifyPolicyInit(&p);
  OutageEvent e{};
  e.kind = OutageEventKind::kStarted;
  e.cause = kDrop;
  // snprintf would cut a longer text without notice; the full 19 digits in the expected body show
  // that neither buffer lost any.
  std::snprintf(e.uptime_before, sizeof e.uptime_before, "%s", "1234567890123456789");   // 19 characters
  Notice down = NotifyOutageEvent(&p, e, true);
  ASSERT_TRUE(down.show);
  EXPECT_STREQ(down.body, "Line drop. The link had been up 1234567890123456789.");
  e.kind = OutageEventKind::kEnded;
  e.downtime = INT64_MAX;
  Notice up = NotifyOutageEvent(&p, e, true);
  ASSERT_TRUE(up.show);
  EXPECT_STREQ(up.summary, "Link up again after 106751991167300 d 15 h");

  // Cleared so that the line outage's uptime and downtime do not carry over. The start is then 0,
  // which makes the tick at kWatchTroubleSeconds the first one due.
  e = OutageEvent{};
  e.kind = OutageEventKind::kStarted;
  e.cause = kEnded;
  EXPECT_FALSE(NotifyOutageEvent(&p, e, true).show);   // a gap waits for its tick
  ASSERT_TRUE(NotifyTick(&p, kWatchTroubleSeconds, true).show);
  e.kind = OutageEventKind::kEnded;
  e.downtime = INT64_MAX;
  Notice back = NotifyOutageEvent(&p, e, true);
  ASSERT_TRUE(back.show);
  EXPECT_STREQ(back.summary, "Router reachable again after 106751991167300 d 15 h");
}

}  // namespace
