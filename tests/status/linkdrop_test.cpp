// The drop rule and the disconnect log: uptime readings as the reader feeds them,
// session ends between them, and ticks of the watch writing Router.Log, with real
// files in a temporary directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "status/linkwatch.h"
#include "router_log.h"
#include "status/status.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// One step of a sequence: an uptime reading, a session end, or a tick of the watch.
struct Step {
  enum Kind { kRead, kEnd, kTick } kind;
  const char* text;     // kRead: the uptime field as scraped
  const char* tail;     // kRead: the row from the uptime field on; null: none
  int64_t advance_ms;   // monotonic time that passes before this step
  bool log;             // kTick: the LOG switch
};

Step Read(const char* text, int64_t advance_ms = 1000) { return {Step::kRead, text, nullptr, advance_ms, false}; }
Step ReadTail(const char* text, const char* tail) { return {Step::kRead, text, tail, 1000, false}; }
Step End(int64_t gap_s = 3) { return {Step::kEnd, nullptr, nullptr, gap_s * 1000, false}; }
Step Tick(bool log = true) { return {Step::kTick, nullptr, nullptr, 0, log}; }

// Part of a sequence: a reading and then a tick, as with a router that redraws once a second.
std::vector<Step> Ticked(std::initializer_list<const char*> uptimes, bool log = true) {
  std::vector<Step> steps;
  for (const char* u : uptimes) {
    steps.push_back(Read(u));
    steps.push_back(Tick(log));
  }
  return steps;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct DropCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> dropped;   // the uptime before each drop the ticks report, in order
  std::vector<std::string> logged;    // the uptimes the log lines end in, in order
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class DropRule : public ::testing::Test {
 protected:
  void SetUp() override {
    LinkStatusInit(&ls_);
    ASSERT_TRUE(dir_.ok());
    log_ = dir_.File("Router.Log");
    ASSERT_TRUE(LinkWatchInit(&watch_, log_.c_str()));
  }
  // One reading as the session takes it: through the drop rule, its seconds kept
  // with the values, and a drop handed to the link record as the reader hands it.
  void Read(const char* text, const char* tail, int64_t now_ms, int64_t wall_ms) {
    LinkDrop d{};
    int64_t seconds = -1;
    const bool drop = UptimeReadingStep(&track_, text, tail, now_ms, d.after, &seconds, d.before);
    {
      std::lock_guard<std::mutex> lock(ls_.value_lock);
      ls_.shown.uptime_s = seconds;
    }
    d.seen_ms = wall_ms;
    if (drop) PublishDrops(&ls_, &d, 1, 0);
  }
  // Runs the steps; returns the uptime before each drop the ticks reported.
  std::vector<std::string> Run(const std::vector<Step>& steps) {
    std::vector<std::string> dropped;
    for (const Step& s : steps) {
      now_ms_ += s.advance_ms;
      if (s.kind == Step::kRead) {
        Read(s.text, s.tail, now_ms_, WallClockMs());
      } else if (s.kind == Step::kEnd) {
        UptimeTrackSessionEnd(&track_);
      } else {
        LinkEvents ev;
        LinkWatchTick(&watch_, &ls_, s.log, WallClockMs(), &ev);
        EXPECT_EQ(ev.drops_lost, 0);
        for (int i = 0; i < ev.count; ++i)
          if (ev.items[i].kind == LinkEventKind::kDrop) dropped.push_back(ev.items[i].before);
      }
    }
    return dropped;
  }

  UptimeTrack track_ = [] {
    UptimeTrack t;
    UptimeTrackInit(&t);
    return t;
  }();
  LinkStatus ls_;
  LinkWatch watch_;
  TempDir dir_{"kestrow-droprule"};
  std::string log_;
  int64_t now_ms_ = 1000000;
};

class DropRuleTest : public DropRule, public ::testing::WithParamInterface<DropCase> {};

// The seconds the drop rule read go with the values: a day count that only the row
// from the uptime field on shows counts, and an uptime cleared with its
// connection reads as none.
TEST_F(DropRule, ValuesCarryTheUptimeTheRuleRead) {
  struct Case {
    const char* field;
    const char* tail;
    int64_t seconds;
  };
  for (const Case& c : {Case{"1:02:03", "1:02:03", 3723}, Case{"3d", "3d 04:05:06", 273906},
                        Case{"3", "3 days, 04:05:06", 273906}, Case{"3d04:05:06", nullptr, 273906},
                        Case{"soon", "soon", -1}}) {
    Read(c.field, c.tail, now_ms_ += 1000, WallClockMs());
    {
      std::lock_guard<std::mutex> lock(ls_.value_lock);
      std::snprintf(ls_.shown.uptime, sizeof ls_.shown.uptime, "%s", c.field);   // as the reader copies the field
    }
    EXPECT_EQ(ReadLinkValues(&ls_).uptime_s, c.seconds) << c.field;
  }
  {
    std::lock_guard<std::mutex> lock(ls_.value_lock);
    ls_.shown.uptime[0] = '\0';   // the connection ended
  }
  Read("0:00:05", nullptr, now_ms_ += 1000, WallClockMs());
  EXPECT_EQ(ReadLinkValues(&ls_).uptime_s, -1) << "no uptime shown";
}

TEST_P(DropRuleTest, LogsEachDropOnce) {
  const DropCase& c = GetParam();
  const time_t before = time(nullptr);
  EXPECT_EQ(Run(c.steps), c.dropped);
  const time_t after = time(nullptr);
  if (c.logged.empty()) {
    EXPECT_FALSE(Exists(log_)) << ReadFileText(log_);
    return;
  }
  EXPECT_EQ(Entries(ReadFileText(log_), before, after), c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, DropRuleTest,
    ::testing::Values(
        // Kept from the byte-wise rule: a reset to 0:00:00 seen at a tick.
        DropCase{"drop", Ticked({"5:12:40", "0:00:00", "0:00:00", "0:00:00"}), {"5:12:40"}, {"5:12:40"}},
        DropCase{"short_link", Ticked({"0:00:07", "0:00:00"}), {"0:00:07"}, {"0:00:07"}},
        DropCase{"first_tick_at_reset", Ticked({"0:00:00"}), {}, {}},
        DropCase{"counting_up_from_reset", Ticked({"0:00:00", "0:00:03"}), {}, {}},
        DropCase{"more_digits_is_no_drop", Ticked({"9:59:59", "10:00:00"}), {}, {}},
        DropCase{"ten_hours_then_reset", Ticked({"10:00:00", "0:00:00"}), {"10:00:00"}, {"10:00:00"}},
        // Unreadable texts fall back to the byte-wise rule.
        DropCase{"unreadable_prefix_counts", Ticked({"1:00:00", "0:00:00 x"}), {"1:00:00"}, {"1:00:00"}},
        DropCase{"unsigned_compare", Ticked({"\xe9:00:00", "0:00:00"}), {"\xe9:00:00"}, {"\xe9:00:00"}},
        DropCase{"unreadable_not_reset", Ticked({"5:12:40", "--:--:--"}), {}, {}},
        // LOG off: the drop is reported, nothing is written, and it is not written later.
        DropCase{"log_off_writes_nothing", Ticked({"5:12:40", "0:00:00"}, false), {"5:12:40"}, {}},
        DropCase{"log_off_still_follows",
                 Join({Ticked({"5:12:40", "0:00:00"}, false), Ticked({"0:00:00"})}), {"5:12:40"}, {}},
        DropCase{"two_drops", Ticked({"1:00:00", "0:00:00", "0:00:05", "0:00:00"}), {"1:00:00", "0:00:05"},
                 {"1:00:00", "0:00:05"}},
        // A backwards step is a drop, whether or not it lands on 0:00:00.
        DropCase{"backwards_not_to_zero", Ticked({"1:00:00", "0:00:05"}), {"1:00:00"}, {"1:00:00"}},
        DropCase{"one_second_back", Ticked({"0:00:02", "0:00:01"}), {"0:00:02"}, {"0:00:02"}},
        // Drops between ticks: a router that redraws faster than the tick.
        DropCase{"fast_redraw",
                 {Read("1:00:00", 100), Read("1:00:01", 100), Read("0:00:00", 100), Read("0:00:01", 100), Tick()},
                 {"1:00:01"}, {"1:00:01"}},
        DropCase{"two_drops_in_one_tick",
                 {Read("0:00:05", 100), Read("0:00:00", 100), Read("0:00:03", 100), Read("0:00:00", 100), Tick()},
                 {"0:00:05", "0:00:03"}, {"0:00:05", "0:00:03"}},
        // Across sessions: the connection ended, and the reader comes back.
        DropCase{"drop_across_reconnect", Join({Ticked({"5:12:40"}), {End(), Tick(), End(), Tick()},
                                               Ticked({"0:00:00"})}),
                 {"5:12:40"}, {"5:12:40"}},
        DropCase{"reboot_small_uptime", Join({Ticked({"5:12:40", "5:12:41"}), {End(60), Tick()},
                                             Ticked({"0:00:12", "0:00:13"})}),
                 {"5:12:41"}, {"5:12:41"}},
        DropCase{"zero_over_several_sessions_once",
                 Join({Ticked({"5:12:40"}), {End()}, Ticked({"0:00:00"}), {End()}, Ticked({"0:00:00"}), {End()},
                       Ticked({"0:00:00", "0:00:01"})}),
                 {"5:12:40"}, {"5:12:40"}},
        DropCase{"link_stayed_up_across_reconnect", Join({Ticked({"5:12:39", "5:12:40"}), {End(30), Tick()},
                                                         Ticked({"5:13:11"})}),
                 {}, {}},
        // The time away is allowed for: an uptime lower than the last plus the gap
        // (less the slack) means the link went down and came back meanwhile.
        DropCase{"down_and_up_while_away", Join({Ticked({"1:00:00", "1:00:01"}), {End(3 * 3600)},
                                                Ticked({"1:30:00"})}),
                 {"1:00:01"}, {"1:00:01"}},
        DropCase{"gap_within_slack", Join({Ticked({"1:00:00", "1:00:01"}), {End(100)}, Ticked({"1:01:35"})}), {},
                 {}},
        DropCase{"gap_just_beyond_slack", Join({Ticked({"1:00:00", "1:00:01"}), {End(100)}, Ticked({"1:01:34"})}),
                 {"1:00:01"}, {"1:00:01"}},
        DropCase{"frozen_uptime_is_not_counting",
                 Join({Ticked({"5:12:40", "5:12:41", "5:12:41", "5:12:41", "5:12:41", "5:12:41", "5:12:41",
                               "5:12:41"}),
                       {End(100)}, Ticked({"5:12:45"})}),
                 {}, {}},
        DropCase{"one_reading_is_not_counting", Join({Ticked({"5:12:40"}), {End(100)}, Ticked({"5:12:45"})}), {},
                 {}},
        // A router that shows a day count: the row from the uptime field on is read,
        // and logged as the router showed it.
        DropCase{"day_count",
                 {ReadTail("3", "3 days, 04:05:06"), Tick(), ReadTail("3", "3 days, 04:05:07"), Tick(),
                  ReadTail("0", "0 days, 00:00:00"), Tick()},
                 {"3 days, 04:05:07"}, {"3 days, 04:05:07"}},
        DropCase{"day_count_going_up", {ReadTail("2d", "2d 23:59:59"), Tick(), ReadTail("3d", "3d 00:00:00"), Tick()},
                 {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// More drops between two ticks than the record keeps: the first are reported and
// logged, the rest counted as lost.
TEST_F(DropRule, DropsBeyondTheBoundAreCounted) {
  for (int i = 0; i < kPendingDropsMax + 3; ++i) {
    now_ms_ += 10;
    Read("0:00:09", nullptr, now_ms_, WallClockMs());
    now_ms_ += 10;
    Read("0:00:00", nullptr, now_ms_, WallClockMs());
  }
  LinkEvents ev;
  LinkWatchTick(&watch_, &ls_, true, WallClockMs(), &ev);
  // The first 0:00:09 has no predecessor; each 0:00:00 after it is a drop.
  EXPECT_EQ(ev.count, kPendingDropsMax);
  EXPECT_EQ(ev.drops_lost, 3);
  EXPECT_EQ(Entries(ReadFileText(log_), time(nullptr) - 5, time(nullptr)).size(), size_t{kPendingDropsMax});
  LinkWatchTick(&watch_, &ls_, true, WallClockMs(), &ev);
  EXPECT_EQ(ev.count, 0);
  EXPECT_EQ(ev.drops_lost, 0);
}

// The line carries the time the reader saw the drop, not the tick's.
TEST_F(DropRule, LogsTheTimeTheDropWasSeen) {
  Read("2:00:00", nullptr, now_ms_, WallClockMs());
  const int64_t seen = int64_t{86400} * 1000 * 365 * 40 + 400;   // early in 2010, .4 s: rounds down
  Read("0:00:00", nullptr, now_ms_ + 1000, seen);
  LinkEvents ev;
  LinkWatchTick(&watch_, &ls_, true, WallClockMs(), &ev);
  ASSERT_EQ(ev.count, 1);
  EXPECT_EQ(ev.items[0].time_ms, seen);
  EXPECT_STREQ(ev.items[0].after, "0:00:00");
  time_t t = static_cast<time_t>(seen / 1000);
  tm local{};
  localtime_r(&t, &local);
  char want[32];
  strftime(want, sizeof want, "%Y/%m/%d %H:%M:%S 2:00:00\r\n", &local);
  EXPECT_EQ(ReadFileText(log_), want);
}

TEST_F(DropRule, AppendsToWhatTheLogHolds) {
  { std::ofstream(log_, std::ios::binary) << "earlier entry\r\n"; }
  Run(Ticked({"2:00:00", "0:00:00"}));
  const std::string text = ReadFileText(log_);
  ASSERT_EQ(text.rfind("earlier entry\r\n", 0), 0u) << text;
  EXPECT_EQ(text.size(), std::strlen("earlier entry\r\n") + 19 + 1 + 7 + 2) << text;
  EXPECT_EQ(text.substr(text.size() - 10), " 2:00:00\r\n");
}

// Standard error of the calls in `body`, through a file in `dir`.
template <typename F>
std::string CaptureStderr(const TempDir& dir, F body) {
  const std::string file = dir.File("stderr");
  fflush(stderr);
  int saved = dup(2);
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, 2);
  close(fd);
  body();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return ReadFileText(file);
}

// A log that cannot be opened: no entry, the drop is still reported and not
// reported again, and standard error says so once per run of failures, with the
// path and the reason.
TEST_F(DropRule, UnwritableLogSaysSoOnce) {
  const std::string file = dir_.File("plain-file");
  { std::ofstream(file) << "x"; }
  struct Bad {
    std::string path;
    const char* reason;
  };
  for (const Bad& bad : {Bad{dir_.File("missing-dir/Router.Log"), "No such file or directory"},
                         Bad{file + "/Router.Log", "Not a directory"}}) {
    SetUp();
    ASSERT_TRUE(LinkWatchInit(&watch_, bad.path.c_str()));
    std::vector<std::string> dropped;
    const std::string err = CaptureStderr(dir_, [&] {
      dropped = Run(Join({Ticked({"3:00:00", "0:00:00", "0:00:00"}), Ticked({"0:00:07", "0:00:00"})}));
    });
    EXPECT_EQ(dropped, (std::vector<std::string>{"3:00:00", "0:00:07"}));
    EXPECT_FALSE(Exists(bad.path));
    const std::string want = "cannot append to the disconnect log " + bad.path + ": " + bad.reason + "\n";
    EXPECT_NE(err.find(want), std::string::npos) << err;
    EXPECT_EQ(err.find(want), err.rfind(want)) << "said more than once: " << err;
    // A success re-arms the message.
    ASSERT_TRUE(LinkWatchSetLogPath(&watch_, log_.c_str()));
    Run(Ticked({"0:00:05", "0:00:00"}));
    EXPECT_EQ(Entries(ReadFileText(log_), time(nullptr) - 5, time(nullptr)), (std::vector<std::string>{"0:00:05"}));
    ASSERT_TRUE(LinkWatchSetLogPath(&watch_, bad.path.c_str()));
    const std::string again = CaptureStderr(dir_, [&] { Run(Ticked({"0:00:09", "0:00:00"})); });
    EXPECT_NE(again.find(want), std::string::npos) << again;
    std::remove(log_.c_str());
  }
  EXPECT_EQ(ReadFileText(file), "x");
}

// The check when logging comes on meets what an append would: a directory in
// the log's place is said on standard error at once, with its reason, before
// any drop; again once logging went off and came back on; and it writes nothing.
TEST_F(DropRule, ALogInTheWayIsSaidWhenLoggingComesOn) {
  ASSERT_EQ(mkdir(log_.c_str(), 0755), 0);
  const std::string want = "cannot append to the disconnect log " + log_ + ": " + std::strerror(EISDIR) + "\n";
  const std::string err = CaptureStderr(dir_, [&] { Run({Tick(), Tick()}); });
  EXPECT_EQ(watch_.log_error, EISDIR);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  EXPECT_EQ(err.find(want), err.rfind(want)) << "said more than once: " << err;
  const std::string again = CaptureStderr(dir_, [&] { Run({Tick(false), Tick()}); });
  EXPECT_NE(again.find(want), std::string::npos) << again;
  ASSERT_EQ(rmdir(log_.c_str()), 0);
  Run({Tick(false), Tick()});
  EXPECT_EQ(watch_.log_error, 0);
  EXPECT_FALSE(Exists(log_)) << "the check made the log";
}

// Sets what the reader would have published.
void Publish(LinkStatus* ls, const char* status, ReaderState state) {
  std::lock_guard<std::mutex> lock(ls->value_lock);
  std::snprintf(ls->shown.status, sizeof ls->shown.status, "%s", status);
  ls->shown.state = state;
}

// Status text and reader state changes come once each, stamped with the tick's
// time; the stale count going up is no change of text, going stale is.
TEST_F(DropRule, ReportsStatusAndStateChangesOnce) {
  struct Want {
    const char* status;
    ReaderState state;
    bool text_event;
    bool state_event;
  };
  const Want steps[] = {
      {kStatusConnecting, ReaderState::kConnecting, true, true},
      {kStatusConnecting, ReaderState::kConnecting, false, false},
      {kStatusSendPass, ReaderState::kLoggingIn, true, true},
      {"Up", ReaderState::kLive, true, true},
      {"No Update 15s", ReaderState::kStale, true, true},
      {"No Update 16s", ReaderState::kStale, false, false},
      {"Up", ReaderState::kLive, true, true},
      {"Down", ReaderState::kLive, true, false},
  };
  const char* before = "";
  ReaderState state_before = ReaderState::kIdle;
  int64_t now = 1700000000000;
  for (const Want& w : steps) {
    Publish(&ls_, w.status, w.state);
    LinkEvents ev;
    LinkWatchTick(&watch_, &ls_, true, ++now, &ev);
    std::vector<LinkEvent> want;
    if (w.text_event) {
      LinkEvent e{LinkEventKind::kStatusText, now, {}, {}, ReaderState::kIdle, ReaderState::kIdle};
      std::strcpy(e.before, before);
      std::strcpy(e.after, w.status);
      want.push_back(e);
    }
    if (w.state_event) want.push_back({LinkEventKind::kReaderState, now, {}, {}, state_before, w.state});
    ASSERT_EQ(ev.count, static_cast<int>(want.size())) << w.status;
    for (size_t i = 0; i < want.size(); ++i) {
      const LinkEvent& got = ev.items[i];
      EXPECT_EQ(got.kind, want[i].kind) << w.status;
      EXPECT_EQ(got.time_ms, want[i].time_ms);
      EXPECT_STREQ(got.before, want[i].before);
      EXPECT_STREQ(got.after, want[i].after);
      EXPECT_EQ(got.old_state, want[i].old_state);
      EXPECT_EQ(got.new_state, want[i].new_state);
    }
    before = w.status;
    state_before = w.state;
  }
  EXPECT_FALSE(Exists(log_));
}

TEST(LinkWatchInitTest, RefusesAPathThatDoesNotFit) {
  LinkWatch w;
  const std::string too_long(kLogPathSize, 'a');
  EXPECT_FALSE(LinkWatchInit(&w, too_long.c_str()));
  EXPECT_EQ(w.log_path, "");
  const std::string longest(kLogPathSize - 1, 'a');
  EXPECT_TRUE(LinkWatchInit(&w, longest.c_str()));
  EXPECT_EQ(w.log_path, longest);
  // Moving a running watch's log obeys the same bound and never keeps a cut path.
  EXPECT_FALSE(LinkWatchSetLogPath(&w, too_long.c_str()));
  EXPECT_EQ(w.log_path, "");
  EXPECT_TRUE(LinkWatchSetLogPath(&w, "Router.Log"));
  EXPECT_EQ(w.log_path, "Router.Log");
}

// ---- uptime texts --------------------------------------------------------------

struct UptimeCase {
  const char* text;
  int64_t seconds;   // -1: not an uptime
};

void PrintTo(const UptimeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class UptimeParse : public ::testing::TestWithParam<UptimeCase> {};

TEST_P(UptimeParse, ReadsTheForms) {
  EXPECT_EQ(ParseUptime(GetParam().text), GetParam().seconds) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UptimeParse,
    ::testing::Values(UptimeCase{"0:00:00", 0}, UptimeCase{"0:00:07", 7}, UptimeCase{"1:02:03", 3723},
                      UptimeCase{"10:00:00", 36000}, UptimeCase{"123456:59:59", 123456LL * 3600 + 3599},
                      UptimeCase{"3d 04:05:06", 3 * 86400 + 4 * 3600 + 5 * 60 + 6},
                      UptimeCase{"3d04:05:06", 3 * 86400 + 14706}, UptimeCase{"3 D 04:05:06", 3 * 86400 + 14706},
                      UptimeCase{"3 days, 04:05:06", 3 * 86400 + 14706},
                      UptimeCase{"1 Day 4:05:06", 86400 + 14706}, UptimeCase{" 1:02:03 ", 3723},
                      // Not uptimes.
                      UptimeCase{"", -1}, UptimeCase{"1:02", -1}, UptimeCase{"1:2:03", -1},
                      UptimeCase{"1:02:3", -1}, UptimeCase{"1:60:00", -1}, UptimeCase{"1:00:60", -1},
                      UptimeCase{"1:02:034", -1}, UptimeCase{"0:00:00 x", -1}, UptimeCase{"-1:00:00", -1},
                      UptimeCase{"3 dayz 04:05:06", -1}, UptimeCase{"3d", -1}, UptimeCase{"days 04:05:06", -1},
                      UptimeCase{"\xe9:00:00", -1},
                      // Beyond int64: hours, and days.
                      UptimeCase{"9999999999999999999:00:00", -1}, UptimeCase{"2562047788015216:00:00", -1},
                      UptimeCase{"106751991167301d 00:00:00", -1}));

TEST(UptimeParsePrefix, StopsAfterTheUptime) {
  int64_t s = -1;
  const char row[] = "3 days, 04:05:06   more";
  EXPECT_EQ(ParseUptimePrefix(row, sizeof row, &s), 16u);
  EXPECT_EQ(s, 3 * 86400 + 14706);
  EXPECT_EQ(ParseUptimePrefix("1:02:03", 5, &s), 0u) << "the length bounds the text";
  EXPECT_EQ(ParseUptimePrefix("x1:02:03", 8, &s), 0u);
}

}  // namespace
