// What the link status shows, tick by tick, into the outage tracker's ticks:
// a table of status and uptime sequences and the outages they give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/notify/link_notify.h"

namespace {

struct Shows {
  const char* status;
  const char* uptime;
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

const char* const kUp = "Up";

const FeedCase kFeedCases[] = {
    {"DropWhileConnected",
     {{kUp, "1:00:00"}, {kUp, "1:00:01"}, {"Down", "0:00:00"}, {"Down", "0:00:00"}, {kUp, "0:00:00"},
      {kUp, "0:00:01"}},
     {"start 102 line drop 1:00:01", "end 102-104 2 line drop 1:00:01"}},
    {"RouterClosedAndBack",
     {{kUp, "1:00:00"}, {kUp, "1:00:01"}, {kStatusClosed, ""}, {kStatusConnecting, ""}, {kStatusSendPass, ""},
      {kUp, "1:00:05"}},
     {"start 102 connection ended", "end 102-105 3 connection ended"}},
    {"RouterRebootedIsADrop",
     {{kUp, "1:00:00"}, {kStatusClosed, ""}, {kStatusSendPass, ""}, {kUp, "0:00:00"}, {kUp, "0:00:01"}},
     {"start 101 connection ended", "end 101-103 2 line drop 1:00:00"}},
    {"NoRouterUntilItAnswers",
     {{kStatusConnecting, ""}, {kStatusNoRouter, ""}, {kStatusNoRouter, ""}, {kStatusConnecting, ""},
      {kUp, "0:10:00"}},
     {"start 101 router unreachable", "end 101-104 3 router unreachable"}},
    {"UnchangedValuesAreNoUpdateButNoOutage", {{kUp, "1:00:00"}, {kUp, "1:00:00"}, {kUp, "1:00:00"}}, {}},
    {"LineDownWhenFirstSeenStartsNothing", {{"DOWN", "0:00:00"}, {"down", "0:00:00"}, {kUp, "0:00:01"}}, {}},
    {"DownWithoutDropEndsOnlyWhenUp",
     {{kUp, "2:00:00"}, {kStatusClosed, ""}, {"Down", "2:00:09"}, {"Down", "2:00:09"}, {kUp, "2:00:12"}},
     {"start 101 connection ended", "end 101-104 3 connection ended"}},
};

class Feed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(Feed, GivesItsOutages) {
  LinkSeen seen;
  LinkSeenInit(&seen);
  OutageTracker t;
  OutageTrackerInit(&t);
  std::vector<std::string> got;
  int64_t now = 100;
  for (const Shows& s : GetParam().ticks) {
    LinkValues v{};
    std::snprintf(v.status, sizeof v.status, "%s", s.status);
    std::snprintf(v.uptime, sizeof v.uptime, "%s", s.uptime);
    v.tx_rate = 64;
    v.rx_rate = 1024;
    OutageEvent ev[kMaxOutageEvents];
    int n = OutageStep(&t, OutageTickFromValues(&seen, v, now++), ev);
    for (int i = 0; i < n; ++i) got.push_back(Describe(ev[i]));
  }
  EXPECT_EQ(got, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Sequences, Feed, ::testing::ValuesIn(kFeedCases),
                         [](const ::testing::TestParamInfo<FeedCase>& i) { return std::string(i.param.name); });

TEST(Feed, TextsWithoutTheirNulAreReadToTheirSize) {
  LinkSeen seen;
  LinkSeenInit(&seen);
  LinkValues v{};
  std::memset(v.status, 'D', sizeof v.status);   // no NUL anywhere
  std::memset(v.uptime, '9', sizeof v.uptime);
  OutageTick tick = OutageTickFromValues(&seen, v, 1);
  EXPECT_EQ(tick.reader, OutageReader::kLive);
  EXPECT_FALSE(tick.line_down);
  EXPECT_EQ(std::string(seen.last_uptime), std::string(kTextSize - 1, '9'));
}

}  // namespace
