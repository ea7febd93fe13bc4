// The tick's hand-over to the history: what the link watch reports becomes events,
// outages and samples in the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "history/feed.h"
#include "history_fixture.h"

namespace {

// One tick: the reader's state and status at it, with optional events.
struct FeedStep {
  ReaderState state;
  const char* status;
  // The cases use -1 on steps where the reader is not live. Anything other than 0 or 1 makes the
  // test body report no update for that tick.
  int32_t age;                                  // update_age_s; 0 or 1: an update since the last tick
  std::vector<LinkEvent> events;
};

// Leaves time_ms at zero, so the caller has to stamp it. The fixed after text is what ends up as
// the last part of "1:5:12:40:0:00:00": kind 1, a "5:12:40", b "0:00:00".
LinkEvent Drop(const char* before) {
  LinkEvent e{};
  e.kind = LinkEventKind::kDrop;
  std::snprintf(e.before, sizeof e.before, "%s", before);
  std::snprintf(e.after, sizeof e.after, "0:00:00");
  return e;
}
LinkEvent Text(const char* before, const char* after) {
  LinkEvent e{};
  e.kind = LinkEventKind::kStatusText;
  std::snprintf(e.before, sizeof e.before, "%s", before);
  std::snprintf(e.after, sizeof e.after, "%s", after);
  return e;
}
// Both texts stay empty here. The "Router Closed" expected in "4:Router Closed:" matches the
// step's status, so a step needs the right status beside its state event.
LinkEvent State(ReaderState from, ReaderState to) {
  LinkEvent e{};
  e.kind = LinkEventKind::kReaderState;
  e.old_state = from;
  e.new_state = to;
  return e;
}

struct FeedCase {
  const char* name;
  std::vector<FeedStep> steps;                  // one a second from kT0 + 1
  // In the cases, 1 is a drop, 2 a changed status text, 3 an unreachable router, 4 a closed
  // session or wrong password, and 5 a connection after trouble. A repeat of the same trouble adds
  // no event, even with a connecting step between, but a different text does.
  std::string events;                           // kind:a:b of each event after the start
  // A drop that also shows the line down keeps cause 1, as in "2-4 1"; the same change of text
  // without a drop gives cause 4. A second later trouble opens a new row, as in "1-6 2, 7-open 2".
  std::string outages;                          // "start-end cause" relative to kT0, oldest first
  // Counts live seconds, not updates: the live step with age 3 still adds one, while a stale step
  // adds none.
  int64_t readings;                             // seconds with a reading
  int64_t up;                                   // of those, seconds "Up"
};

// GoogleTest finds this by argument type when it describes a failing parameter, so it must stay in
// the same namespace as FeedCase. Without it the struct would be printed as raw bytes.
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

// HistoryDir supplies the fixture and the file path, so the parameter comes from
// WithParamInterface rather than TestWithParam, which would bring in a second Test base.
class Feed : public HistoryDir, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(Feed, RecordsEventsOutagesAndReadings) {
  const FeedCase& c = GetParam();
  History* h = HistoryOpen(Path().c_str(), kT0);
  HistoryFeed feed;
  HistoryFeedInit(&feed);
  int64_t t = kT0;
  for (const FeedStep& s : c.steps) {
    // Advanced before the step is fed, so step number n happens at kT0 + n and the outage numbers
    // can be read as step numbers.
    ++t;
    LinkEvents ev{};
    for (const LinkEvent& e : s.events) {
      ev.items[ev.count] = e;
      // The helpers leave the time unset. A whole second in milliseconds means rounding cannot
      // move a drop to a neighbouring second.
      ev.items[ev.count].time_ms = t * 1000;
      ++ev.count;
    }
    LinkValues v{};
    v.state = s.state;
    std::snprintf(v.status, sizeof v.status, "%s", s.status);
    // An outage found through silence starts at the tick of the last update, not at now minus this
    // age. In the silent router case the stale tick is second 3 with age 15, yet the outage starts
    // at 1, not at -12.
    v.update_age_s = s.age;
    ev.updates = s.age == 0 || s.age == 1 ? 1 : 0;
    v.tx_rate = 100;
    v.rx_rate = 1000;
    OutageEvent out[kMaxOutageEvents];
    HistoryFeedTick(&feed, h, ev, v, t, out);
  }
  // Closing does not end a running outage; its row keeps no end, which the query below shows as
  // "open". The tables are read after this, so the unfinished minute's samples must be in the file
  // by then.
  HistoryClose(h, t + 1);
  RawDb raw(Path());
  // Joining with NULL gives NULL, which group_concat skips, so an event without texts shows as
  // "5::" only if they are stored as empty strings. The outer coalesce turns a result without rows
  // into "".
  EXPECT_EQ(raw.Text("SELECT coalesce(group_concat(kind || ':' || a || ':' || b, ' '), '') FROM"
                     " (SELECT * FROM events WHERE kind NOT IN (6, 7) ORDER BY rowid)"),
            c.events);
  EXPECT_EQ(raw.Text("SELECT coalesce(group_concat((started - " + std::to_string(kT0) + ") || '-' ||"
                     " coalesce(ended - " + std::to_string(kT0) + ", 'open') || ' ' || cause, ', '), '')"
                     " FROM (SELECT * FROM outages ORDER BY started)"),
            c.outages);
  // A sum over no rows is NULL, so coalesce supplies the 0 that a case without a live second
  // expects.
  EXPECT_EQ(raw.Int("SELECT coalesce(sum(n), 0) FROM minute_samples"), c.readings);
  EXPECT_EQ(raw.Int("SELECT coalesce(sum(up), 0) FROM minute_samples"), c.up);
}

constexpr ReaderState kLive = ReaderState::kLive;

INSTANTIATE_TEST_SUITE_P(
    Sequences, Feed,
    ::testing::Values(
        FeedCase{"drop_until_up_again",
                 {{kLive, "Up", 0, {}},
                  {kLive, "Down", 0, {Drop("5:12:40"), Text("Up", "Down")}},
                  {kLive, "Down", 0, {}},
                  {kLive, "Up", 0, {Text("Down", "Up")}}},
                 "1:5:12:40:0:00:00 2:Up:Down 2:Down:Up", "2-4 1", 4, 2},
        FeedCase{"router_closes_and_comes_back",
                 {{kLive, "Up", 0, {}},
                  {ReaderState::kClosed, "Router Closed", -1, {State(kLive, ReaderState::kClosed)}},
                  {ReaderState::kConnecting, "Connect Router...", -1,
                   {State(ReaderState::kClosed, ReaderState::kConnecting)}},
                  {kLive, "Up", 0, {State(ReaderState::kLoggingIn, kLive)}}},
                 "4:Router Closed: 5::", "2-4 3", 2, 2},
        FeedCase{"no_router_from_the_start",
                 {{ReaderState::kConnecting, "Connect Router...", -1, {State(ReaderState::kIdle, ReaderState::kConnecting)}},
                  {ReaderState::kNoRouter, "No Router", -1, {State(ReaderState::kConnecting, ReaderState::kNoRouter)}},
                  {ReaderState::kNoRouter, "No Router", -1, {}}},
                 "3:No Router:", "2-open 2", 0, 0},
        FeedCase{"the_same_trouble_again_is_one_event",
                 {{ReaderState::kNoRouter, "No Router", -1, {State(ReaderState::kConnecting, ReaderState::kNoRouter)}},
                  {ReaderState::kConnecting, "Connect Router...", -1, {State(ReaderState::kNoRouter, ReaderState::kConnecting)}},
                  {ReaderState::kNoRouter, "No Router", -1, {State(ReaderState::kConnecting, ReaderState::kNoRouter)}},
                  {ReaderState::kRefused, "Router Refused", -1, {State(ReaderState::kConnecting, ReaderState::kRefused)}},
                  {ReaderState::kNoRouter, "No Router", -1, {State(ReaderState::kConnecting, ReaderState::kNoRouter)}},
                  {kLive, "Up", 0, {State(ReaderState::kLoggingIn, kLive)}},
                  {ReaderState::kNoRouter, "No Router", -1, {State(kLive, ReaderState::kNoRouter)}}},
                 "3:No Router: 3:Router Refused: 3:No Router: 5:: 3:No Router:", "1-6 2, 7-open 2", 1, 1},
        FeedCase{"first_connection_is_not_connected_again",
                 {{ReaderState::kLoggingIn, "Send Pass...", -1, {State(ReaderState::kConnecting, ReaderState::kLoggingIn)}},
                  {kLive, "Up", 0, {State(ReaderState::kLoggingIn, kLive)}},
                  {kLive, "Up", 3, {}}},
                 "", "", 2, 2},
        FeedCase{"silent_router_is_unreachable_from_its_last_update",
                 {{kLive, "Up", 0, {}},
                  {kLive, "Up", 2, {}},
                  {ReaderState::kStale, "No Update 15s", 15, {State(kLive, ReaderState::kStale)}},
                  {kLive, "Up", 0, {State(ReaderState::kStale, kLive)}}},
                 "5::", "1-4 2", 3, 3},
        FeedCase{"wrong_password_is_a_watching_gap_not_a_drop",
                 {{ReaderState::kLoggingIn, "Send Pass...", -1, {State(ReaderState::kConnecting, ReaderState::kLoggingIn)}},
                  {ReaderState::kWrongPassword, "Wrong Password", -1,
                   {State(ReaderState::kLoggingIn, ReaderState::kWrongPassword)}},
                  {ReaderState::kWrongPassword, "Wrong Password", -1, {}}},
                 "4:Wrong Password:", "2-open 5", 0, 0},
        FeedCase{"line_shown_down_is_a_line_outage",
                 {{kLive, "Up", 0, {}}, {kLive, "Down", 0, {Text("Up", "Down")}}, {kLive, "Up", 0, {Text("Down", "Up")}}},
                 "2:Up:Down 2:Down:Up", "2-3 4", 3, 2},
        // A router that writes its status in capitals or with blanks around it is up all the same.
        FeedCase{"up_in_any_case_earns_up_seconds",
                 {{kLive, "UP", 0, {}}, {kLive, " up ", 0, {}}, {kLive, "Training", 0, {Text(" up ", "Training")}}},
                 "2: up :Training", "", 3, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Changes one input at a time on the same ev and v, so each later check depends on what the
// earlier ones left set.
TEST(OutageTickFromWatch, TakesTheFirstDropAndTheLiveUpdate) {
  LinkEvents ev{};
  ev.count = 3;
  ev.items[0] = Drop("1:00:00");
  ev.items[0].time_ms = 4500;   // seen at 4.5 s: 5 s, as Router.Log rounds it
  ev.items[1] = Drop("0:00:09");
  ev.items[1].time_ms = 7000;
  ev.items[2] = Text("Up", "Down");
  // Added to the two drops listed, which gives the 4 expected below; the status text event is not
  // counted.
  ev.drops_lost = 2;
  LinkValues v{};
  v.state = ReaderState::kLive;
  ev.updates = 1;
  // Lower case on purpose: the status must be recognised as down whatever its case.
  std::snprintf(v.status, sizeof v.status, "down");
  OutageTick t = OutageTickFromWatch(ev, v, 9);
  EXPECT_EQ(t.now, 9);
  EXPECT_EQ(t.drops, 4);
  EXPECT_EQ(t.drop_time, 5);
  // Time and uptime both come from the first drop, so the later "0:00:09" at 7 s changes neither.
  EXPECT_STREQ(t.uptime_before, "1:00:00");
  EXPECT_TRUE(t.live_update);
  EXPECT_TRUE(t.line_down);
  EXPECT_EQ(t.reader, OutageReader::kLive);

  ev.updates = 0;   // no update since the last tick, but the status text changed
  EXPECT_TRUE(OutageTickFromWatch(ev, v, 9).live_update);
  // Shortening the count hides the status text event in the third slot, leaving nothing that shows
  // a live reading.
  ev.count = 2;         // the drops only: no update since the last tick
  EXPECT_FALSE(OutageTickFromWatch(ev, v, 9).live_update);
  v.state = ReaderState::kClosed;   // not live: nothing is read from the values
  ev.updates = 1;
  t = OutageTickFromWatch(ev, v, 9);
  EXPECT_FALSE(t.live_update);
  EXPECT_FALSE(t.line_down);
  EXPECT_EQ(t.reader, OutageReader::kEnded);
  // With no listed drop there is no time to take, so the tick's own 9 is used.
  ev.count = 0;   // only lost drops: counted, seen at the tick
  t = OutageTickFromWatch(ev, v, 9);
  EXPECT_EQ(t.drops, 2);
  EXPECT_EQ(t.drop_time, 9);
}

// Values read from a command's answers give the tick the answer's time and its
// uptime; a screen's do not, and nor does a tick without a live update.
TEST(OutageTickFromWatch, APolledReadingBringsItsTimeAndUptime) {
  LinkEvents ev{};
  ev.updates = 1;
  LinkValues v{};
  v.state = ReaderState::kLive;
  std::snprintf(v.status, sizeof v.status, "Up");
  v.uptime_s = 42;
  v.answer_wall_ms = 7600;   // 8 s, as the outage rule rounds it
  v.polled = true;
  // The reading counts as polled when three things hold: the reader is live, an update arrived and
  // the values are marked polled. The checks at the end take away the last two in turn.
  OutageTick t = OutageTickFromWatch(ev, v, 9);
  EXPECT_TRUE(t.polled);
  EXPECT_EQ(t.reading, 8);
  EXPECT_EQ(t.uptime, 42);
  v.answer_wall_ms = -1;   // no answer time kept: the tick's
  EXPECT_EQ(OutageTickFromWatch(ev, v, 9).reading, 9);
  ev.updates = 0;
  EXPECT_FALSE(OutageTickFromWatch(ev, v, 9).polled);
  // Restored so that the next result depends on the polled mark alone.
  ev.updates = 1;
  v.polled = false;
  EXPECT_FALSE(OutageTickFromWatch(ev, v, 9).polled);
}

TEST(OutageReaderOf, EveryReaderStateHasItsPlace) {
  // The loop sees just the rows written here, so a new ReaderState needs its own row. No Router
  // and Router Refused share one place, which is why switching between them adds events but keeps
  // a single outage.
  struct { ReaderState s; OutageReader r; } cases[] = {
      {ReaderState::kIdle, OutageReader::kNeutral},          {ReaderState::kConnecting, OutageReader::kNeutral},
      {ReaderState::kLoggingIn, OutageReader::kNeutral},     {ReaderState::kLive, OutageReader::kLive},
      {ReaderState::kStale, OutageReader::kStale},           {ReaderState::kNoRouter, OutageReader::kUnreachable},
      {ReaderState::kRefused, OutageReader::kUnreachable},   {ReaderState::kBadAddress, OutageReader::kUnreachable},
      {ReaderState::kClosed, OutageReader::kEnded},          {ReaderState::kSilent, OutageReader::kEnded},
      {ReaderState::kWrongPassword, OutageReader::kWrongPassword},   {ReaderState::kLoginTimeout, OutageReader::kEnded},
      {ReaderState::kPasswordWait, OutageReader::kNeutral},
  };
  // The number identifies the failing row, as a scoped enum does not print by itself.
  for (const auto& c : cases) EXPECT_EQ(OutageReaderOf(c.s), c.r) << static_cast<int>(c.s);
}

}  // namespace
