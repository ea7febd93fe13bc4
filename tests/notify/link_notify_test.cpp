// What the link status shows, tick by tick, through the one outage tracker (the
// history feed's, with a history that cannot be written) to the notifications:
// a table of status and uptime sequences and the outages they give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "history/feed.h"
#include "history/history.h"
#include "temp_dir.h"
#include "ui/notify/link_notify.h"

namespace {

// One tick: the reader's state and what it shows, the age of the last row 7
// update, and the watch's events of the tick.
struct Shows {
  ReaderState state;
  const char* status;
  const char* uptime;
  int32_t age;                 // update_age_s; 0 or 1: an update since the last tick
  const char* drop_before;     // a drop event with this uptime before it; null: none
  bool status_changed;         // a status text event
};

struct FeedCase {
  const char* name;
  std::vector<Shows> ticks;            // one a second from t = 100
  std::vector<std::string> events;     // every outage event, in order
};
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

// "start 102 line drop 1:00:01" / "end 102-104 2 line drop 1:00:01".
std::string Describe(const OutageEvent& e) {
  char buf[128];
  if (e.kind == OutageEventKind::kStarted)
    std::snprintf(buf, sizeof buf, "start %lld %s %s", static_cast<long long>(e.start), OutageCauseName(e.cause),
                  e.uptime_before);
  else
    std::snprintf(buf, sizeof buf, "end %lld-%lld %lld %s %s", static_cast<long long>(e.start),
                  static_cast<long long>(e.end), static_cast<long long>(e.downtime), OutageCauseName(e.cause),
                  e.uptime_before);
  std::string s = buf;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

constexpr auto kLive = ReaderState::kLive;
Shows Up(const char* uptime, int age = 0) { return Shows{kLive, "Up", uptime, age, nullptr, false}; }
Shows Down(const char* uptime, const char* drop_before = nullptr, bool changed = false) {
  return Shows{kLive, "Down", uptime, 0, drop_before, changed};
}
Shows Reader(ReaderState s) { return Shows{s, "", "", -1, nullptr, true}; }

const FeedCase kFeedCases[] = {
    {"DropWhileConnected",
     {Up("1:00:00"), Up("1:00:01"), Down("0:00:00", "1:00:01", true), Down("0:00:00"),
      Shows{kLive, "Up", "0:00:00", 0, nullptr, true}, Up("0:00:01")},
     {"start 102 line drop 1:00:01", "end 102-104 2 line drop 1:00:01"}},
    {"RouterClosedAndBack",
     {Up("1:00:00"), Up("1:00:01"), Reader(ReaderState::kClosed), Reader(ReaderState::kConnecting),
      Reader(ReaderState::kLoggingIn), Up("1:00:05")},
     {"start 102 connection ended", "end 102-105 3 connection ended"}},
    {"RouterRebootedIsADrop",
     {Up("1:00:00"), Reader(ReaderState::kClosed), Reader(ReaderState::kLoggingIn),
      Shows{kLive, "Up", "0:00:00", 0, "1:00:00", true}, Up("0:00:01")},
     {"start 101 connection ended", "start 103 line drop 1:00:00", "end 101-103 2 connection ended",
      "end 103-103 0 line drop 1:00:00"}},
    {"NoRouterUntilItAnswers",
     {Reader(ReaderState::kConnecting), Reader(ReaderState::kNoRouter), Reader(ReaderState::kRefused),
      Reader(ReaderState::kConnecting), Up("0:10:00")},
     {"start 101 router unreachable", "end 101-104 3 router unreachable"}},
    {"GivenUpWrongPasswordAndLoginTimeoutEndTheConnection",
     {Up("1:00:00"), Reader(ReaderState::kSilent), Reader(ReaderState::kWrongPassword),
      Reader(ReaderState::kLoginTimeout), Up("1:00:04")},
     {"start 101 connection ended", "end 101-104 3 connection ended"}},
    {"WrongPasswordIsAGapOfItsOwn",
     {Reader(ReaderState::kLoggingIn), Reader(ReaderState::kWrongPassword), Reader(ReaderState::kWrongPassword),
      Reader(ReaderState::kLoggingIn), Up("0:00:09")},
     {"start 101 wrong password", "end 101-104 3 wrong password"}},
    {"StaleStartsAtTheLastUpdate",
     {Up("1:00:00"), Up("1:00:00", 1), Up("1:00:00", 2), Shows{ReaderState::kStale, "No Update 15s", "1:00:00", 15,
                                                              nullptr, true},
      Up("1:00:20")},
     {"start 101 router unreachable", "end 101-104 3 router unreachable"}},
    {"OldUpdatesAreNoLiveUpdate", {Up("1:00:00", 5), Up("1:00:00", 6), Up("1:00:00", -1)}, {}},
    {"LineDownWhenFirstSeenIsALineOutage",
     {Shows{kLive, "DOWN", "0:00:00", 0, nullptr, true}, Shows{kLive, "down", "0:00:00", 0, nullptr, false},
      Up("0:00:01")},
     {"start 100 line down", "end 100-102 2 line down"}},
    {"BackWithTheLineDownEndsTheGapAndStartsALineOutage",
     {Up("2:00:00"), Reader(ReaderState::kClosed), Down("2:00:09", nullptr, true), Down("2:00:09"),
      Shows{kLive, "Up", "2:00:12", 0, nullptr, true}},
     {"start 101 connection ended", "end 101-102 1 connection ended", "start 102 line down",
      "end 102-104 2 line down"}},
    {"SeveralDropsInOneTickStartOneOutage",
     {Up("3:00:00"), Shows{kLive, "Up", "0:00:01", 0, "3:00:00", true}},
     {"start 101 line drop 3:00:00", "end 101-101 0 line drop 3:00:00"}},
};

// A history whose file cannot be opened (its directory does not exist): it
// records nothing, and the feed must give the outages all the same.
class Feed : public ::testing::TestWithParam<FeedCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    history_ = HistoryOpen(dir_.File("missing/Kestrow.History").c_str(), 100);
    ASSERT_FALSE(HistoryRecording(history_));
    HistoryFeedInit(&feed_);
    notify_.notifier = nullptr;   // the policy runs; nothing goes to a bus
    notify_.last_uptime[0] = '\0';
    NotifyPolicyInit(&notify_.policy);
  }
  void TearDown() override { HistoryClose(history_, 200); }

  TempDir dir_;
  History* history_ = nullptr;
  HistoryFeed feed_;
  LinkNotify notify_;
};

// The tick's events for `s` at `now_ms`.
LinkEvents EventsOf(const Shows& s, int64_t now_ms) {
  LinkEvents ev{};
  auto add = [&](LinkEventKind k, const char* before) {
    LinkEvent& e = ev.items[ev.count++];
    e.kind = k;
    e.time_ms = now_ms - 300;   // seen between the ticks
    std::snprintf(e.before, sizeof e.before, "%s", before);
  };
  if (s.drop_before) add(LinkEventKind::kDrop, s.drop_before);
  if (s.drop_before && std::strcmp(s.drop_before, "3:00:00") == 0) add(LinkEventKind::kDrop, "0:00:05");
  if (s.status_changed) add(LinkEventKind::kStatusText, "");
  ev.updates = s.age == 0 || s.age == 1 ? 1 : 0;
  return ev;
}

TEST_P(Feed, GivesItsOutages) {
  std::vector<std::string> got;
  int64_t now_ms = 100000;
  for (const Shows& s : GetParam().ticks) {
    LinkValues v{};
    v.state = s.state;
    std::snprintf(v.status, sizeof v.status, "%s", s.status);
    std::snprintf(v.uptime, sizeof v.uptime, "%s", s.uptime);
    v.update_age_s = s.age;
    OutageEvent ev[kMaxOutageEvents];
    int64_t now_s = OutageSeconds(now_ms);
    int n = HistoryFeedTick(&feed_, history_, EventsOf(s, now_ms), v, now_s, ev);
    for (int i = 0; i < n; ++i) got.push_back(Describe(ev[i]));
    LinkNotifyTick(&notify_, ev, n, v, now_s, true);
    // The policy follows the tracker: each kind is open exactly while the tracker's is.
    EXPECT_EQ(notify_.policy.line.open, feed_.outages.line.open) << "at " << now_s;
    EXPECT_EQ(notify_.policy.watch.open, feed_.outages.watch.open) << "at " << now_s;
    now_ms += 1000;
  }
  EXPECT_EQ(got, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Sequences, Feed, ::testing::ValuesIn(kFeedCases),
                         [](const ::testing::TestParamInfo<FeedCase>& i) { return std::string(i.param.name); });

TEST(Feed, TextsWithoutTheirNulAreReadToTheirSize) {
  LinkValues v{};
  v.state = ReaderState::kLive;
  v.update_age_s = 0;
  std::memset(v.status, 'D', sizeof v.status);   // no NUL anywhere
  std::memset(v.uptime, '9', sizeof v.uptime);
  LinkEvents none{};
  none.updates = 1;
  OutageTick tick = OutageTickFromWatch(none, v, 1);
  EXPECT_EQ(tick.reader, OutageReader::kLive);
  EXPECT_TRUE(tick.live_update);
  EXPECT_FALSE(tick.line_down);
  LinkNotify ln{};
  NotifyPolicyInit(&ln.policy);
  LinkNotifyTick(&ln, nullptr, 0, v, 1, true);
  EXPECT_EQ(std::string(ln.last_uptime), std::string(kTextSize - 1, '9'));
  // An empty uptime (a closed session) keeps the last one.
  v = LinkValues{};
  v.state = ReaderState::kClosed;
  tick = OutageTickFromWatch(none, v, 2);
  EXPECT_EQ(tick.reader, OutageReader::kEnded);
  LinkNotifyTick(&ln, nullptr, 0, v, 2, true);
  EXPECT_EQ(std::string(ln.last_uptime), std::string(kTextSize - 1, '9'));
}

// The line shown down brings no uptime of its own: the notifications tell it
// with the last uptime the router showed; a drop keeps the uptime it came with;
// a watching gap takes none (it says nothing of the line).
TEST(LinkNotifyTick, LineOutagesTakeTheLastUptimeShown) {
  struct Case {
    const char* name;
    OutageCause cause;
    const char* event_uptime;   // the kStarted event's uptime before
    const char* shown;          // the uptime the values show at the tick; "" for none
    const char* want;           // what the policy keeps as the uptime before
  };
  const Case cases[] = {
      {"LineDownAfterAnUptime", OutageCause::kLineDown, "", "", "4:05:06"},
      {"LineDownWithAnUptimeShownNow", OutageCause::kLineDown, "", "4:05:07", "4:05:07"},
      {"DropKeepsItsOwn", OutageCause::kLineDrop, "1:00:01", "0:00:00", "1:00:01"},
      {"GapTakesNone", OutageCause::kConnectionEnded, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkNotify ln{};
    NotifyPolicyInit(&ln.policy);
    LinkValues up{};
    up.state = ReaderState::kLive;
    std::snprintf(up.uptime, sizeof up.uptime, "4:05:06");
    LinkNotifyTick(&ln, nullptr, 0, up, 10, true);
    LinkValues now{};
    const bool line = OutageCauseIsLine(c.cause);
    now.state = line ? ReaderState::kLive : ReaderState::kClosed;
    std::snprintf(now.uptime, sizeof now.uptime, "%s", c.shown);
    OutageEvent ev{};
    ev.kind = OutageEventKind::kStarted;
    ev.cause = c.cause;
    ev.start = ev.end = 11;
    std::snprintf(ev.uptime_before, sizeof ev.uptime_before, "%s", c.event_uptime);
    LinkNotifyTick(&ln, &ev, 1, now, 11, true);
    const NoticeTrack& t = line ? ln.policy.line : ln.policy.watch;
    EXPECT_TRUE(t.open);
    EXPECT_EQ(t.cause, c.cause);
    EXPECT_STREQ(t.uptime_before, c.want);
  }
}

}  // namespace
