// The reader's own status texts, the stale values as they read, and the override
// of its time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "status/status.h"

namespace {

// Every state of the reader's own has its text, at most 19 characters, none alike;
// the stale count fits whatever its value.
TEST(ReaderTexts, AreShortDistinctAndOnePerState) {
  const ReaderState own[] = {ReaderState::kConnecting, ReaderState::kLoggingIn,  ReaderState::kNoRouter,
                             ReaderState::kRefused,    ReaderState::kBadAddress, ReaderState::kClosed,
                             ReaderState::kSilent,     ReaderState::kWrongPassword, ReaderState::kLoginTimeout,
                             ReaderState::kPasswordWait};
  std::vector<std::string> seen;
  for (ReaderState st : own) {
    const std::string text = ReaderStateText(st);
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), 19u) << text;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
    EXPECT_NE(text.rfind(kStatusStalePrefix, 0), 0u) << text;
    seen.push_back(text);
  }
  // The keyring's other texts, shown in the same state.
  for (const std::string text : {kStatusKeyringLocked, kStatusKeyringFailed}) {
    EXPECT_LE(text.size(), 19u) << text;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
    seen.push_back(text);
  }
  for (ReaderState st : {ReaderState::kIdle, ReaderState::kLive, ReaderState::kStale})
    EXPECT_STREQ(ReaderStateText(st), "");
  struct Stale {
    int64_t seconds;
    const char* text;
  };
  for (const Stale& c : {Stale{15, "No Update 15s"}, Stale{0, "No Update 0s"}, Stale{-5, "No Update 0s"},
                         Stale{99999999, "No Update 99999999s"}, Stale{INT64_MAX, "No Update 99999999s"}}) {
    char out[kTextSize];
    FormatStaleText(out, c.seconds);
    EXPECT_STREQ(out, c.text);
  }
}

struct TimeoutCase {
  const char* text;
  bool ok;
  int stale, give_up, login, reset;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << '"' << (c.text ? c.text : "(null)") << '"'; }

class ReaderTimeouts : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(ReaderTimeouts, ComeFromTheOverride) {
  const TimeoutCase& c = GetParam();
  RouterTarget target;
  ReaderConfig config{&target};
  EXPECT_EQ(ReaderTimeoutsFrom(c.text, &config), c.ok);
  EXPECT_EQ(config.timing.stale_ms, c.stale);
  EXPECT_EQ(config.timing.give_up_ms, c.give_up);
  EXPECT_EQ(config.timing.login_ms, c.login);
  EXPECT_EQ(config.timing.backoff_reset_ms, c.reset);
  EXPECT_EQ(config.timing.backoff_first_ms, 2000);
  EXPECT_EQ(config.timing.backoff_max_ms, 60000);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReaderTimeouts,
    ::testing::Values(TimeoutCase{"1500,4000,1500,1000", true, 1500, 4000, 1500, 1000},
                      TimeoutCase{"1,1,1,86400000", true, 1, 1, 1, 86400000},
                      // Malformed: the defaults stay.
                      TimeoutCase{nullptr, false, 15000, 60000, 30000, 60000},
                      TimeoutCase{"", false, 15000, 60000, 30000, 60000},
                      TimeoutCase{"1,2,3", false, 15000, 60000, 30000, 60000},
                      TimeoutCase{"1,2,3,4,5", false, 15000, 60000, 30000, 60000},
                      TimeoutCase{"0,1,1,1", false, 15000, 60000, 30000, 60000},
                      TimeoutCase{"1,,1,1", false, 15000, 60000, 30000, 60000},
                      TimeoutCase{"a,1,1,1", false, 15000, 60000, 30000, 60000},
                      TimeoutCase{"1,1,1,86400001", false, 15000, 60000, 30000, 60000},
                      TimeoutCase{"-1,1,1,1", false, 15000, 60000, 30000, 60000}));

// Staleness is derived when the values are read, from the last update and the
// threshold: the count goes up and the rates read 0 with nobody writing the record
// (as while the reader sleeps until it gives up), the router's own values come
// back with the next update, and a record that is not at the screen never reads stale.
TEST(StaleValues, AreDerivedWhenRead) {
  struct Step {
    const char* what;      // "reach": at the screen; "update": a row 7 update; "read"
    int64_t at_ms;         // from the arrival at the screen
    int32_t tx, rx;        // the update's rates; for reads, the rates that must show
    ReaderState state;     // for reads
    const char* status;
    int32_t age_s;
  };
  const Step steps[] = {
      {"read", 86400000, 0, 0, ReaderState::kLoggingIn, "Send Pass...", -1},   // not yet at the screen
      {"reach", 0, 0, 0, {}, nullptr, 0},
      {"read", 14999, 0, 0, ReaderState::kLoggingIn, "Send Pass...", -1},
      {"read", 15000, 0, 0, ReaderState::kStale, "No Update 15s", -1},       // stale before any update
      {"update", 20000, 800, 1600, {}, nullptr, 0},
      {"read", 20000, 800, 1600, ReaderState::kLive, "Up", 0},
      {"read", 34999, 800, 1600, ReaderState::kLive, "Up", 14},
      {"read", 35000, 0, 0, ReaderState::kStale, "No Update 15s", 15},
      {"read", 35999, 0, 0, ReaderState::kStale, "No Update 15s", 15},
      {"read", 36000, 0, 0, ReaderState::kStale, "No Update 16s", 16},
      {"read", 81000, 0, 0, ReaderState::kStale, "No Update 61s", 61},       // past the give-up, not yet given up
      {"update", 90000, 8, 16, {}, nullptr, 0},
      {"read", 90500, 8, 16, ReaderState::kLive, "Up", 0},
      {"read", 105000, 0, 0, ReaderState::kStale, "No Update 15s", 15},
  };
  LinkShown shown;
  LinkShownInit(&shown);
  std::snprintf(shown.status, sizeof shown.status, "%s", kStatusSendPass);
  shown.state = ReaderState::kLoggingIn;
  const int64_t t0 = 5000000;
  for (const Step& s : steps) {
    const std::string what = s.what;
    SCOPED_TRACE(what + " at " + std::to_string(s.at_ms));
    if (what == "reach") {
      shown.quiet_since_ms = t0 + s.at_ms;   // the session reaching the screen
      continue;
    }
    if (what == "update") {
      std::snprintf(shown.status, sizeof shown.status, "Up");   // the router's own text, as the scrape copies it
      LinkShownLive(&shown, s.tx, s.rx, t0 + s.at_ms);
      continue;
    }
    const LinkValues v = LinkShownAt(shown, 15000, t0 + s.at_ms);
    EXPECT_EQ(v.state, s.state);
    EXPECT_STREQ(v.status, s.status);
    EXPECT_EQ(v.tx_rate, s.tx);
    EXPECT_EQ(v.rx_rate, s.rx);
    EXPECT_EQ(v.update_age_s, s.age_s);
  }
}

}  // namespace
