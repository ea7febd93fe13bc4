// The outage rule, as a table of scripted tick sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "status/outage.h"

namespace {

// One scripted tick; built with the helpers below.
struct Step {
  // Helpers return the tick wrapped like this, and Drop() takes one and gives back a changed copy,
  // so a sequence reads as nested calls.
  OutageTick tick;
};

// Sets reader, live_update and line_down on top of what OutageTickAt gives. Drops, the polled
// reading and the uptime stay at that function's values until Drop(), Polled() or LiveWithUptime()
// sets them.
Step At(int64_t now, OutageReader reader, bool live, bool down) {
  Step s{OutageTickAt(now)};
  s.tick.reader = reader;
  s.tick.live_update = live;
  s.tick.line_down = down;
  return s;
}
// An update that shows the line up. It ends a watching gap as well as a line outage, so one Live
// tick can close both, as at 106 in connection_ends_during_a_drop.
Step Live(int64_t now) { return At(now, OutageReader::kLive, true, false); }
// The router answers but its line is down. This ends a watching gap and starts or continues a line
// outage: after Ended(105), LiveDown(108) gives "end 105-108" for the gap and then "start 108 line
// down".
Step LiveDown(int64_t now) { return At(now, OutageReader::kLive, true, true); }
// The reader is live but this tick brought no update, so nothing is learned about the line. The
// polled sequences use it for the seconds between two answers.
Step Quiet(int64_t now) { return At(now, OutageReader::kLive, false, false); }
// Neither starts nor ends a gap. One opened by Ended(110) stays open across Neutral(112) and
// Neutral(113) and ends at Live(114), 4 seconds in all.
Step Neutral(int64_t now) { return At(now, OutageReader::kNeutral, false, false); }
// Staleness is noticed late, so its gap is dated back to the last update: Live(100) and then
// Stale(115) start at 100. With no update before it, Stale(116) starts at 116.
Step Stale(int64_t now) { return At(now, OutageReader::kStale, false, false); }
// Shares the cause text "router unreachable" with Stale(), but its gap starts at the tick itself.
Step NoRouter(int64_t now) { return At(now, OutageReader::kUnreachable, false, false); }
// Carries no update. For an update and a close within the same tick the cases call At() directly
// with kEnded and live_update true, which ends the open gap and starts another.
Step Ended(int64_t now) { return At(now, OutageReader::kEnded, false, false); }
// Gives its own cause only to a gap that it opens. After NoRouter(101), a WrongPass(103) leaves
// the cause at "router unreachable".
Step WrongPass(int64_t now) { return At(now, OutageReader::kWrongPassword, false, false); }
// A tick that brings `drops` drops, the first seen at `when` with `before` shown before it.
Step Drop(Step s, int64_t when, const char* before, int drops = 1) {
  // The step is a copy, so the drop is added to whatever line state the inner helper gave.
  // Drop(Live(101), 100, ...) is a drop already over, with a start and an end in one tick;
  // Drop(LiveDown(101), ...) stays open. A count above 1 still makes one outage.
  s.tick.drops = drops;
  // May be earlier than the tick: Drop(LiveDown(102), 101, ...) starts its outage at 101.
  s.tick.drop_time = when;
  // Cuts text that is too long and ends it with a NUL, so a tick without a terminator has to be
  // built by hand, as DropTextIsCutToItsField does.
  std::snprintf(s.tick.uptime_before, sizeof s.tick.uptime_before, "%s", before);
  return s;
}

// A polled reading (a command's answer) at `now` showing the line up (or `down`)
// with `uptime` seconds (-1: none readable), answered at `reading` (-1: at `now`).
Step Polled(int64_t now, int64_t uptime, bool down = false, int64_t reading = -1) {
  // The base is a live update, so a polled reading also ends a watching gap, as Live() does.
  Step s = At(now, OutageReader::kLive, true, down);
  s.tick.polled = true;
  // The end is counted back from the reading, not from the tick. Polled(111, 2, false, 110) came
  // up at 110 - 2 = 108, where the tick's time would give 109.
  s.tick.reading = reading < 0 ? now : reading;
  // With -1 the end falls on the reading itself. An uptime that reaches back before the last
  // reading that showed the line down is held there: 30 seconds at 115 points to 85, but with the
  // line seen down at 110 the end is 110.
  s.tick.uptime = uptime;
  return s;
}
// Its outage starts halfway between the last reading up and this one, rounded down: up at 100 and
// down at 105 give (100 + 105) / 2 = 102. With no earlier reading it starts at this one.
Step PolledDown(int64_t now, int64_t uptime) { return Polled(now, uptime, true); }
// A screen's live update that carries an uptime: not polled, so it is not used.
Step LiveWithUptime(int64_t now, int64_t uptime) {
  // Leaves polled as Live() has it. The case that uses it expects an end at 110 for an uptime of
  // 2, not at 108.
  Step s = Live(now);
  s.tick.uptime = uptime;
  return s;
}

// "start 100 line drop 5:12:40" / "end 100-103 3 line drop 5:12:40".
std::string Describe(const OutageEvent& e) {
  char buf[128];
  // A start has no end or downtime to show, so the text leaves them out.
  if (e.kind == OutageEventKind::kStarted) {
    // The casts match %lld on platforms where int64_t is long rather than long long.
    std::snprintf(buf, sizeof buf, "start %lld %s %s", static_cast<long long>(e.start),
                  OutageCauseName(e.cause), e.uptime_before);
  } else {
    // Downtime is printed from its own field, so a value that disagrees with end minus start shows
    // up in the comparison. Cause and uptime are the event's own too, and can differ from the
    // start's: an outage begun as "line down" ends as "line drop 7:00:00" when a drop is seen
    // meanwhile.
    std::snprintf(buf, sizeof buf, "end %lld-%lld %lld %s %s", static_cast<long long>(e.start),
                  static_cast<long long>(e.end), static_cast<long long>(e.downtime),
                  OutageCauseName(e.cause), e.uptime_before);
  }
  // An empty uptime_before leaves a space at the end, as in "start 101 line down ". It is trimmed
  // so that the expected strings need none.
  std::string s = buf;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// One row of the tables: a scripted sequence and everything it must give. The name also becomes
// part of the test's name, so it may hold only letters, digits and underscores and must be unique
// within its table.
struct OutageCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> events;   // every event of the whole sequence, in order
  // True when a line outage or a watching gap is still open after the last step.
  bool open_at_end;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the object's raw
// bytes.
void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

// Serves the TEST_P below. The plain TESTs further down share the suite name but not this class;
// instantiated suites carry a prefix, as in "Sequences/OutageRule", which keeps them apart.
class OutageRule : public ::testing::TestWithParam<OutageCase> {};

TEST_P(OutageRule, GivesTheOutagesOfTheSequence) {
  const OutageCase& c = GetParam();
  OutageTracker t;
  // Done once per sequence: the tracker must carry its open outages and last readings from step to
  // step.
  OutageTrackerInit(&t);
  std::vector<std::string> got;
  for (const Step& s : c.steps) {
    // Room for the most events one step may give. The case the_most_a_tick_gives gets four from
    // its last tick: a line drop's start, the gap's end, the drop's end and a new gap's start.
    OutageEvent out[kMaxOutageEvents];
    int n = OutageStep(&t, s.tick, out);
    // Both bounds are ASSERTs because the loop below indexes out by n; going on with a bad count
    // would read outside the array.
    ASSERT_GE(n, 0);
    ASSERT_LE(n, kMaxOutageEvents);
    // Events of all ticks are joined in order, so the comparison checks their sequence and own
    // times, not which tick gave them.
    for (int i = 0; i < n; ++i) got.push_back(Describe(out[i]));
  }
  EXPECT_EQ(got, c.events);
  // The line outage and the watching gap are separate spans that can be open together, so either
  // one counts.
  EXPECT_EQ(t.line.open || t.watch.open, c.open_at_end);
}

// Unpolled updates, as a screen gives them: an outage ends at the tick that shows the line up.
// Line outages and watching gaps overlap freely. With a drop at 101, the connection ended at 102
// and the line up at 106, the gap is 102-106 and the line outage 101-106, the gap's end coming
// first. When the clock goes back from 1001 to 900, the end is held at the start, giving 1001-1001
// and a downtime of 0.
INSTANTIATE_TEST_SUITE_P(
    Sequences, OutageRule,
    ::testing::Values(
        OutageCase{"steady_line_gives_nothing",
                   {Neutral(99), Live(100), Live(101), Quiet(102), Live(103)}, {}, false},
        OutageCase{"line_shown_down_is_a_line_outage_until_it_is_up",
                   {Neutral(100), LiveDown(101), LiveDown(102), Live(103)},
                   {"start 101 line down", "end 101-103 2 line down"}, false},
        OutageCase{"drop_during_line_down_makes_it_a_line_drop_and_keeps_its_start",
                   {Live(100), LiveDown(101), Drop(LiveDown(104), 104, "7:00:00"), Live(106)},
                   {"start 101 line down", "end 101-106 5 line drop 7:00:00"}, false},
        OutageCase{"drop_lasts_until_the_line_is_up_again",
                   {Live(100), Drop(LiveDown(101), 101, "5:12:40"), LiveDown(102), LiveDown(103),
                    Live(104), Live(105)},
                   {"start 101 line drop 5:12:40", "end 101-104 3 line drop 5:12:40"}, false},
        OutageCase{"drop_seen_between_ticks_starts_at_its_own_time",
                   {Live(100), Drop(LiveDown(102), 101, "0:00:07"), Live(103)},
                   {"start 101 line drop 0:00:07", "end 101-103 2 line drop 0:00:07"}, false},
        OutageCase{"drop_and_return_within_one_tick",
                   {Live(100), Drop(Live(101), 100, "1:02:03")},
                   {"start 100 line drop 1:02:03", "end 100-101 1 line drop 1:02:03"}, false},
        OutageCase{"several_drops_in_one_tick_are_one_outage",
                   {Live(100), Drop(LiveDown(101), 100, "2:00:00", 3), Live(104)},
                   {"start 100 line drop 2:00:00", "end 100-104 4 line drop 2:00:00"}, false},
        OutageCase{"a_second_drop_while_down_keeps_the_first",
                   {Live(100), Drop(LiveDown(101), 101, "9:00:00"), Drop(LiveDown(103), 103, "0:00:01"),
                    Live(106)},
                   {"start 101 line drop 9:00:00", "end 101-106 5 line drop 9:00:00"}, false},
        OutageCase{"reconnect_is_a_connection_ended_gap",
                   {Live(100), Ended(110), Ended(111), Neutral(112), Neutral(113), Live(114)},
                   {"start 110 connection ended", "end 110-114 4 connection ended"}, false},
        OutageCase{"router_away_from_the_start",
                   {Neutral(100), NoRouter(101), Neutral(103), NoRouter(104), Neutral(108),
                    Live(109)},
                   {"start 101 router unreachable", "end 101-109 8 router unreachable"}, false},
        OutageCase{"silent_router_starts_at_its_last_update_and_stays_one_outage",
                   {Live(100), Quiet(101), Stale(115), Stale(130), Ended(160), Neutral(162),
                    NoRouter(163), Neutral(165), Live(200)},
                   {"start 100 router unreachable", "end 100-200 100 router unreachable"}, false},
        OutageCase{"stale_before_any_update_starts_at_the_tick",
                   {Neutral(100), Stale(116), Live(120)},
                   {"start 116 router unreachable", "end 116-120 4 router unreachable"}, false},
        OutageCase{"lower_uptime_after_reconnect_is_a_line_drop_when_seen",
                   {Live(100), Ended(105), Neutral(107), Drop(Live(108), 108, "3:04:05")},
                   {"start 105 connection ended", "start 108 line drop 3:04:05",
                    "end 105-108 3 connection ended", "end 108-108 0 line drop 3:04:05"}, false},
        OutageCase{"back_with_the_line_down_ends_the_gap_and_starts_a_line_outage",
                   {Live(100), Ended(105), Neutral(107), LiveDown(108), LiveDown(109), Live(120)},
                   {"start 105 connection ended", "end 105-108 3 connection ended", "start 108 line down",
                    "end 108-120 12 line down"}, false},
        OutageCase{"wrong_password_is_a_gap_of_its_own_cause",
                   {Neutral(100), WrongPass(101), WrongPass(102), Neutral(150), Live(151)},
                   {"start 101 wrong password", "end 101-151 50 wrong password"}, false},
        OutageCase{"first_trouble_fixes_the_gap_cause",
                   {Live(100), NoRouter(101), Neutral(102), WrongPass(103), Live(110)},
                   {"start 101 router unreachable", "end 101-110 9 router unreachable"}, false},
        OutageCase{"connection_ends_during_a_drop_the_line_outage_lasts_until_it_is_up",
                   {Live(100), Drop(LiveDown(101), 101, "0:30:00"), Ended(102), Neutral(104),
                    Live(106)},
                   {"start 101 line drop 0:30:00", "start 102 connection ended",
                    "end 102-106 4 connection ended", "end 101-106 5 line drop 0:30:00"}, false},
        OutageCase{"update_then_close_in_one_tick_ends_and_starts_a_gap",
                   {Live(100), Ended(101), At(104, OutageReader::kEnded, true, false), Live(110)},
                   {"start 101 connection ended", "end 101-104 3 connection ended",
                    "start 104 connection ended", "end 104-110 6 connection ended"},
                   false},
        OutageCase{"the_most_a_tick_gives",
                   {Live(100), Ended(101), Drop(At(104, OutageReader::kEnded, true, false), 102, "1:00:00")},
                   {"start 101 connection ended", "start 102 line drop 1:00:00", "end 101-104 3 connection ended",
                    "end 102-104 2 line drop 1:00:00", "start 104 connection ended"},
                   true},
        OutageCase{"program_stopped_mid_outage_leaves_it_open",
                   {Live(100), Drop(LiveDown(101), 101, "4:00:00"), LiveDown(102)},
                   {"start 101 line drop 4:00:00"}, true},
        OutageCase{"clock_set_back_gives_no_negative_downtime",
                   {Live(1000), Ended(1001), Live(900)},
                   {"start 1001 connection ended", "end 1001-1001 0 connection ended"}, false}),
    [](const ::testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.name); });

// Readings of a router read by a command every 5 s, ticks once a second between
// them: the outage ends when the router's uptime says the line came up.
INSTANTIATE_TEST_SUITE_P(
    Polled, OutageRule,
    ::testing::Values(
        OutageCase{"down_then_up_ends_when_the_router_says_it_came_up",
                   {Polled(100, 1000), Quiet(101), Drop(PolledDown(105, 0), 105, "0:16:40"), Quiet(106),
                    Polled(110, 2), Quiet(111), Polled(115, 7)},
                   {"start 102 line drop 0:16:40", "end 102-108 6 line drop 0:16:40"}, false},
        OutageCase{"missed_drop_starts_between_the_last_reading_up_and_the_time_it_came_up",
                   {Polled(100, 1000), Quiet(101), Quiet(104), Drop(Polled(105, 1), 105, "0:16:40"), Polled(110, 6)},
                   {"start 102 line drop 0:16:40", "end 102-104 2 line drop 0:16:40"}, false},
        OutageCase{"reading_answered_before_its_tick",
                   {Polled(100, 1000), Drop(PolledDown(107, 0), 106, "0:16:40"), Polled(111, 2, false, 110)},
                   {"start 103 line drop 0:16:40", "end 103-108 5 line drop 0:16:40"}, false},
        OutageCase{"line_shown_down_without_a_drop_starts_between_its_readings",
                   {Polled(100, -1), Polled(105, -1, true, 104), PolledDown(110, -1), Polled(115, 3)},
                   {"start 102 line down", "end 102-112 10 line down"}, false},
        OutageCase{"first_reading_down_starts_at_it",
                   {Neutral(99), PolledDown(100, -1), Polled(105, 3)},
                   {"start 100 line down", "end 100-102 2 line down"}, false},
        OutageCase{"up_without_a_readable_uptime_ends_at_the_reading",
                   {Polled(100, 1000), Drop(PolledDown(105, 0), 105, "0:16:40"), Polled(110, -1)},
                   {"start 102 line drop 0:16:40", "end 102-110 8 line drop 0:16:40"}, false},
        OutageCase{"missed_drop_with_an_uptime_older_than_the_last_reading_lasts_nothing",
                   {Polled(100, 1000), Drop(Polled(105, 50), 105, "0:16:40")},
                   {"start 100 line drop 0:16:40", "end 100-100 0 line drop 0:16:40"}, false},
        OutageCase{"uptime_older_than_the_last_down_reading_ends_it_there",
                   {Polled(100, 1000), Drop(PolledDown(105, 0), 105, "0:16:40"), PolledDown(110, 0),
                    Polled(115, 30)},
                   {"start 102 line drop 0:16:40", "end 102-110 8 line drop 0:16:40"}, false},
        OutageCase{"the_longest_uptime_is_clamped_to_the_last_reading_down",
                   {Polled(100, 1000), Drop(PolledDown(105, 0), 105, "0:16:40"), Polled(110, INT64_MAX)},
                   {"start 102 line drop 0:16:40", "end 102-105 3 line drop 0:16:40"}, false},
        OutageCase{"missed_drop_after_a_watching_gap_starts_when_seen",
                   {Polled(100, 1000), Ended(103), Neutral(104), Drop(Polled(108, 2), 108, "0:16:43")},
                   {"start 103 connection ended", "start 108 line drop 0:16:43", "end 103-108 5 connection ended",
                    "end 108-108 0 line drop 0:16:43"}, false},
        OutageCase{"missed_drop_after_the_clock_went_back_starts_when_seen",
                   {Polled(1000, 1000), Quiet(1001), Drop(Polled(900, 1), 900, "0:16:40")},
                   {"start 900 line drop 0:16:40", "end 900-900 0 line drop 0:16:40"}, false},
        OutageCase{"missed_drop_after_the_clock_leapt_starts_when_seen",
                   {Polled(1000, 1000), Drop(Polled(4600, 2), 4600, "0:16:40")},
                   {"start 4600 line drop 0:16:40", "end 4600-4600 0 line drop 0:16:40"}, false},
        OutageCase{"clock_set_back_during_an_outage_gives_no_negative_downtime",
                   {Polled(1000, 1000), Drop(PolledDown(1005, 0), 1005, "0:16:45"), Polled(900, 2)},
                   {"start 1002 line drop 0:16:45", "end 1002-1005 3 line drop 0:16:45"}, false},
        OutageCase{"a_screen_ends_at_the_update_whatever_uptime_it_carries",
                   {LiveWithUptime(100, 1000), Drop(LiveDown(105), 105, "0:16:40"), LiveWithUptime(110, 2)},
                   {"start 105 line drop 0:16:40", "end 105-110 5 line drop 0:16:40"}, false}),
    [](const ::testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.name); });

// An open outage of polled readings has lasted up to the last reading that
// showed it; a screen's up to now.
TEST(OutageRule, AnOpenPolledOutageIsKnownUpToItsLastReading) {
  OutageTracker t;
  OutageTrackerInit(&t);
  OutageEvent out[kMaxOutageEvents];
  // A reading with the line up, needed as the earlier bound for the start of the outage that
  // follows.
  OutageStep(&t, Polled(100, 1000).tick, out);
  OutageStep(&t, Drop(PolledDown(105, 0), 105, "0:16:40").tick, out);
  // A tick without a reading: time passes, but nothing new is known about the line.
  OutageStep(&t, Quiet(107).tick, out);
  // Stops here if no outage is open, since the span read next would then mean nothing.
  ASSERT_TRUE(t.line.open);
  // Now is 107, but the line was last seen down at 105; it may have come up since.
  EXPECT_EQ(OutageSpanKnownUntil(t.line, 107), 105);
  // Another reading with the line down moves the known end on from 105 to 110, while the outage
  // stays the same one.
  OutageStep(&t, PolledDown(110, 0).tick, out);
  EXPECT_EQ(OutageSpanKnownUntil(t.line, 112), 110);

  // Clears the polled outage left open above, so the second half starts afresh with unpolled
  // updates.
  OutageTrackerInit(&t);
  OutageStep(&t, Live(100).tick, out);
  OutageStep(&t, Drop(LiveDown(105), 105, "0:16:40").tick, out);
  ASSERT_TRUE(t.line.open);
  // The same moment as in the first half, 107, now counts in full because the outage came from
  // unpolled updates.
  EXPECT_EQ(OutageSpanKnownUntil(t.line, 107), 107);
}

TEST(OutageRule, DropTextIsCutToItsField) {
  OutageTracker t;
  OutageTrackerInit(&t);
  // Filled by hand rather than with Live() and Drop(), whose text would be terminated.
  OutageTick tick = OutageTickAt(10);
  tick.reader = OutageReader::kLive;
  tick.drops = 1;
  tick.drop_time = 10;
  std::memset(tick.uptime_before, '9', sizeof tick.uptime_before);   // no NUL at all
  OutageEvent out[kMaxOutageEvents];
  // One event, the start. It is an ASSERT because out[0] is read next.
  ASSERT_EQ(OutageStep(&t, tick, out), 1);
  // The event's copy must end with a NUL within its field, which leaves kTextSize - 1 characters
  // of text; without one, strlen would run on past it.
  EXPECT_EQ(std::strlen(out[0].uptime_before), static_cast<size_t>(kTextSize - 1));
}

}  // namespace
