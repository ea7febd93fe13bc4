// The reader's own status texts and the override of its time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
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
  // Shared by both loops below, so a keyring text that equals a state's text fails as well as two
  // equal state texts.
  std::vector<std::string> seen;
  for (ReaderState st : own) {
    const std::string text = ReaderStateText(st);
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), 19u) << text;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
    // rfind with position 0 can match only at the start, so 0 means the text begins with the stale
    // prefix. A fixed text that did could be taken for a stale count.
    EXPECT_NE(text.rfind(kStatusStalePrefix, 0), 0u) << text;
    seen.push_back(text);
  }
  // The keyring's other texts, shown in the same state.
  for (const std::string text : {kStatusKeyringLocked, kStatusKeyringFailed}) {
    EXPECT_LE(text.size(), 19u) << text;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
    seen.push_back(text);
  }
  // These states have no fixed text, and the result must be an empty string: EXPECT_STREQ fails on
  // a null pointer.
  for (ReaderState st : {ReaderState::kIdle, ReaderState::kLive, ReaderState::kStale})
    EXPECT_STREQ(ReaderStateText(st), "");
  struct Stale {
    int64_t seconds;
    const char* text;
  };
  // Out-of-range counts are clamped: -5 reads as 0 and INT64_MAX as 99999999. That upper bound
  // gives 10 + 8 + 1 = 19 characters, the same limit as the fixed texts.
  for (const Stale& c : {Stale{15, "No Update 15s"}, Stale{0, "No Update 0s"}, Stale{-5, "No Update 0s"},
                         Stale{99999999, "No Update 99999999s"}, Stale{INT64_MAX, "No Update 99999999s"}}) {
    char out[kTextSize];
    FormatStaleText(out, c.seconds);
    EXPECT_STREQ(out, c.text);
  }
}

// The numbers are what the config must hold after the call, in the order the text gives them; for
// a refused text they are the defaults.
struct TimeoutCase {
  const char* text;
  bool ok;
  int stale, give_up, login, reset;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of TimeoutCase.
// Streaming a null char pointer is undefined, hence the substitute.
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << '"' << (c.text ? c.text : "(null)") << '"'; }

class ReaderTimeouts : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(ReaderTimeouts, ComeFromTheOverride) {
  const TimeoutCase& c = GetParam();
  Settings s{};
  ReaderConfig config{&s, nullptr};
  // The fields are checked after a refusal too, which catches a partial write: "1,2,3" must leave
  // stale_ms at 15000, not 1.
  EXPECT_EQ(ReaderTimeoutsFrom(c.text, &config), c.ok);
  EXPECT_EQ(config.stale_ms, c.stale);
  EXPECT_EQ(config.give_up_ms, c.give_up);
  EXPECT_EQ(config.login_ms, c.login);
  EXPECT_EQ(config.backoff_reset_ms, c.reset);
  // The override has no place for these two, so they keep their defaults even when the text is
  // accepted.
  EXPECT_EQ(config.backoff_first_ms, 2000);
  EXPECT_EQ(config.backoff_max_ms, 60000);
}

// The edges come in pairs: 1 passes and 0 fails in the first place, 86400000 passes and 86400001
// fails in the last.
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

}  // namespace
