// The reader-state table: what each state says, and that the names and texts
// the outputs depend on stay distinct and well formed.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "status/state.h"

namespace {

// Every state's machine name is a distinct lower-case identifier, usable as a
// Prometheus label value and a JSON string without escaping.
TEST(ReaderStateTable, NamesAreDistinctIdentifiers) {
  std::set<std::string> names;
  for (const ReaderStateTraits& t : kReaderStates) {
    const std::string name = ReaderStateName(t.state);
    ASSERT_FALSE(name.empty()) << static_cast<int>(t.state);
    for (char c : name) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || c == '_') << name;
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kReaderStateCount));
}

// The classifications agree with each other: a failure has no connection, a
// state with a connection is never the outage rule's "could not be opened", and
// every failure starts trouble for the outage rule.
TEST(ReaderStateTable, ClassificationsAgree) {
  for (const ReaderStateTraits& t : kReaderStates) {
    const ReaderState s = t.state;
    SCOPED_TRACE(ReaderStateName(s));
    if (ReaderStateFailed(s)) {
      EXPECT_FALSE(ReaderStateReachable(s));
      EXPECT_TRUE(OutageReaderOf(s) == OutageReader::kUnreachable || OutageReaderOf(s) == OutageReader::kEnded ||
                  OutageReaderOf(s) == OutageReader::kWrongPassword);
      EXPECT_STRNE(ReaderStateText(s), "") << "a failure is told in words";
    } else {
      EXPECT_TRUE(OutageReaderOf(s) != OutageReader::kUnreachable && OutageReaderOf(s) != OutageReader::kEnded &&
                  OutageReaderOf(s) != OutageReader::kWrongPassword);
    }
  }
}

// The machine names and the two classifications the monitor reads, per state.
TEST(ReaderStateTable, EachStateSaysWhatItIs) {
  struct Case {
    ReaderState s;
    const char* name;
    bool reachable, failed, locks_out;
  };
  const Case cases[] = {
      {ReaderState::kIdle, "idle", false, false, false},
      {ReaderState::kConnecting, "connecting", false, false, false},
      {ReaderState::kLoggingIn, "logging_in", true, false, false},
      {ReaderState::kLive, "live", true, false, false},
      {ReaderState::kStale, "stale", true, false, false},
      {ReaderState::kNoRouter, "no_router", false, true, false},
      {ReaderState::kRefused, "refused", false, true, false},
      {ReaderState::kBadAddress, "bad_address", false, true, false},
      {ReaderState::kClosed, "closed", false, true, false},
      {ReaderState::kSilent, "silent", false, true, false},
      {ReaderState::kWrongPassword, "wrong_password", false, true, true},
      {ReaderState::kLoginTimeout, "login_timeout", false, true, false},
      {ReaderState::kPasswordWait, "password_wait", false, false, false},
      {ReaderState::kHostKeyUnknown, "host_key_unknown", false, true, true},
      {ReaderState::kHostKeyChanged, "host_key_changed", false, true, true},
  };
  static_assert(sizeof cases / sizeof cases[0] == kReaderStateCount);
  for (const Case& c : cases) {
    EXPECT_STREQ(ReaderStateName(c.s), c.name);
    EXPECT_EQ(ReaderStateReachable(c.s), c.reachable) << c.name;
    EXPECT_EQ(ReaderStateFailed(c.s), c.failed) << c.name;
    EXPECT_EQ(ReaderStateLocksOut(c.s), c.locks_out) << c.name;
  }
}

// A value outside the enum (a corrupted record) reads as idle, never out of the table.
TEST(ReaderStateTable, ValueOutsideTheEnumReadsAsIdle) {
  const ReaderState bad = static_cast<ReaderState>(200);
  EXPECT_STREQ(ReaderStateName(bad), "idle");
  EXPECT_STREQ(ReaderStateText(bad), "");
  EXPECT_FALSE(ReaderStateReachable(bad));
  EXPECT_EQ(OutageReaderOf(bad), OutageReader::kNeutral);
}

}  // namespace
