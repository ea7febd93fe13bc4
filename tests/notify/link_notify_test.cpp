// What the link status shows, tick by tick, into the outage tracker's ticks:
// a table of status and uptime sequences and the outages they give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/notify/link_notify.h"

namespace {

// One tick: the reader's state and what it shows, the age of the last row 7
// update, and the watch's events of the tick.
struct Shows {
  ReaderState state;
  const char* status;
  const char* uptime;
  int32_t age;                 // update_age_s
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
     {"start 101 connection ended", "end 101-103 2 line drop 1:00:00"}},
    {"NoRouterUntilItAnswers",
     {Reader(ReaderState::kConnecting), Reader(ReaderState::kNoRouter), Reader(ReaderState::kRefused),
      Reader(ReaderState::kConnecting), Up("0:10:00")},
     {"start 101 router unreachable", "end 101-104 3 router unreachable"}},
    {"GivenUpWrongPasswordAndLoginTimeoutEndTheConnection",
     {Up("1:00:00"), Reader(ReaderState::kSilent), Reader(ReaderState::kWrongPassword),
      Reader(ReaderState::kLoginTimeout), Up("1:00:04")},
     {"start 101 connection ended", "end 101-104 3 connection ended"}},
    {"StaleStartsAtTheLastUpdate",
     {Up("1:00:00"), Up("1:00:00", 1), Up("1:00:00", 2), Shows{ReaderState::kStale, "No Update 15s", "1:00:00", 15,
                                                              nullptr, true},
      Up("1:00:20")},
     {"start 101 router unreachable", "end 101-104 3 router unreachable"}},
    {"OldUpdatesAreNoLiveUpdate", {Up("1:00:00", 5), Up("1:00:00", 6), Up("1:00:00", -1)}, {}},
    {"LineDownWhenFirstSeenStartsNothing",
     {Shows{kLive, "DOWN", "0:00:00", 0, nullptr, true}, Shows{kLive, "down", "0:00:00", 0, nullptr, false},
      Up("0:00:01")},
     {}},
    {"DownWithoutDropEndsOnlyWhenUp",
     {Up("2:00:00"), Reader(ReaderState::kClosed), Down("2:00:09", nullptr, true), Down("2:00:09"),
      Shows{kLive, "Up", "2:00:12", 0, nullptr, true}},
     {"start 101 connection ended", "end 101-104 3 connection ended"}},
    {"SeveralDropsInOneTickStartOneOutage",
     {Up("3:00:00"), Shows{kLive, "Up", "0:00:01", 0, "3:00:00", true}},
     {"start 101 line drop 3:00:00", "end 101-101 0 line drop 3:00:00"}},
};

class Feed : public ::testing::TestWithParam<FeedCase> {};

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
  return ev;
}

TEST_P(Feed, GivesItsOutages) {
  LinkSeen seen;
  LinkSeenInit(&seen);
  OutageTracker t;
  OutageTrackerInit(&t);
  std::vector<std::string> got;
  int64_t now_ms = 100000;
  for (const Shows& s : GetParam().ticks) {
    LinkValues v{};
    v.state = s.state;
    std::snprintf(v.status, sizeof v.status, "%s", s.status);
    std::snprintf(v.uptime, sizeof v.uptime, "%s", s.uptime);
    v.update_age_s = s.age;
    OutageEvent ev[kMaxOutageEvents];
    int n = OutageStep(&t, OutageTickFromWatch(&seen, EventsOf(s, now_ms), v, now_ms), ev);
    for (int i = 0; i < n; ++i) got.push_back(Describe(ev[i]));
    now_ms += 1000;
  }
  EXPECT_EQ(got, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Sequences, Feed, ::testing::ValuesIn(kFeedCases),
                         [](const ::testing::TestParamInfo<FeedCase>& i) { return std::string(i.param.name); });

TEST(Feed, TextsWithoutTheirNulAreReadToTheirSize) {
  LinkSeen seen;
  LinkSeenInit(&seen);
  LinkValues v{};
  v.state = ReaderState::kLive;
  v.update_age_s = 0;
  std::memset(v.status, 'D', sizeof v.status);   // no NUL anywhere
  std::memset(v.uptime, '9', sizeof v.uptime);
  LinkEvents none{};
  OutageTick tick = OutageTickFromWatch(&seen, none, v, 1000);
  EXPECT_EQ(tick.reader, OutageReader::kLive);
  EXPECT_TRUE(tick.live_update);
  EXPECT_FALSE(tick.line_down);
  EXPECT_EQ(std::string(seen.last_uptime), std::string(kTextSize - 1, '9'));
  // An empty uptime (a closed session) keeps the last one.
  v = LinkValues{};
  v.state = ReaderState::kClosed;
  tick = OutageTickFromWatch(&seen, none, v, 2000);
  EXPECT_EQ(tick.reader, OutageReader::kEnded);
  EXPECT_EQ(std::string(seen.last_uptime), std::string(kTextSize - 1, '9'));
}

}  // namespace
