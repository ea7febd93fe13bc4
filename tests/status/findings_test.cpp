// The link as a user sees it, against kestrow-routersim over real TCP on
// 127.0.0.1: the reader and the once-a-tick watch together, with Router.Log in a
// temporary directory. The router's own record (--events) is the oracle for the
// drops and reboots it made and for the sessions it served.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "readonly_place.h"
#include "router_log.h"
#include "sim_process.h"
#include "status/linkwatch.h"
#include "status/status.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

const int kHang = 30000;   // ms: a generous bound for what should come within seconds

// One line of the simulator's --events file.
struct SimEvent {
  int64_t at_ms;
  std::string what;     // "session", "drop", "reboot", "password"
  std::string detail;   // the uptime of a drop or reboot; "ok" / "wrong"
};

std::vector<SimEvent> ReadSimEvents(const std::string& path) {
  std::vector<SimEvent> out;
  std::istringstream in(ReadFileText(path));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    SimEvent e;
    words >> e.at_ms >> e.what;
    std::getline(words >> std::ws, e.detail);
    out.push_back(e);
  }
  return out;
}

struct FindingCase {
  const char* name;
  std::vector<std::string> sim_args;   // --events is added
  const char* password;                // the reader's
  int stale_ms, give_up_ms, login_ms, backoff_first_ms, backoff_reset_ms;   // 0: the default
  int tick_ms;
  std::vector<const char*> statuses;   // status texts the ticks must see, in this order
  bool ends_there;                     // the last of them is the last one seen
  size_t log_entries;                  // Router.Log lines to wait for, each a drop or reboot of the router
  int settle_ms;                       // then watch this long more
  size_t sessions_min, sessions_max;   // sessions the router served by the end
};

void PrintTo(const FindingCase& c, std::ostream* os) { *os << c.name; }

// The reader against one router address, a watch ticking over it, the log in a
// temporary directory.
class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    LinkStatusInit(&ls_);
    log_ = dir_.File("Router.Log");
    events_ = dir_.File("events");
    ASSERT_TRUE(LinkWatchInit(&watch_, log_.c_str()));
  }
  void TearDown() override {
    if (reader_.joinable()) {
      EXPECT_TRUE(StopStatusReaderWait(&ls_, kHang));
      reader_.join();
    }
  }

  // One tick of the watch with logging on, keeping the status texts shown and the
  // drops reported, and checking what every tick must show: stale values carry no
  // rates, live ones an update age.
  void Tick() {
    LinkEvents ev;
    LinkWatchTick(&watch_, &ls_, true, WallClockMs(), &ev);
    for (int i = 0; i < ev.count; ++i)
      if (ev.items[i].kind == LinkEventKind::kDrop) ++drops_;
    const LinkValues v = ReadLinkValues(&ls_);
    if (statuses_.empty() || statuses_.back() != v.status) statuses_.push_back(v.status);
    if (v.state == ReaderState::kStale) {
      EXPECT_EQ(v.tx_rate, 0);
      EXPECT_EQ(v.rx_rate, 0);
      EXPECT_EQ(std::string(v.status).rfind(kStatusStalePrefix, 0), 0u) << v.status;
      EXPECT_GE(v.update_age_s, 1);
    }
    if (v.state == ReaderState::kLive) {
      EXPECT_GE(v.update_age_s, 0);
    }
  }
  // Whether `want` appears in the statuses seen, in order.
  bool SawInOrder(const std::vector<const char*>& want) const {
    size_t i = 0;
    for (const std::string& s : statuses_)
      if (i < want.size() && s == want[i]) ++i;
    return i == want.size();
  }
  // Ticks every `tick_ms` until `done` holds (true) or `timeout_ms` passes.
  template <typename Done>
  bool TickUntil(Done done, int tick_ms, int timeout_ms) {
    return PollUntil(
        [&] {
          Tick();
          return done();
        },
        timeout_ms, tick_ms);
  }

  TempDir dir_{"kestrow-finding"};
  std::string log_, events_;
  SimProcess sim_;
  RouterTarget target_;   // before ls_: it outlives the reader
  LinkStatus ls_;
  LinkWatch watch_;
  std::thread reader_;
  std::vector<std::string> statuses_;   // the status texts the ticks saw, each change once
  int drops_ = 0;
};

class Finding : public LinkFixture, public ::testing::WithParamInterface<FindingCase> {};

TEST_P(Finding, TellsTheTruth) {
  const FindingCase& c = GetParam();
  std::vector<std::string> args = c.sim_args;
  args.insert(args.end(), {"--events", events_});
  ASSERT_TRUE(sim_.Start(args));
  ASSERT_TRUE(RouterTargetSet(&target_, sim_.address().c_str(), c.password));
  ReaderConfig config{&target_};
  config.timing.quiet_ms = 50;   // prompts handed over 50 ms after the router's last byte, not a second
  if (c.stale_ms) config.timing.stale_ms = c.stale_ms;
  if (c.give_up_ms) config.timing.give_up_ms = c.give_up_ms;
  if (c.login_ms) config.timing.login_ms = c.login_ms;
  if (c.backoff_first_ms) config.timing.backoff_first_ms = c.backoff_first_ms;
  if (c.backoff_reset_ms) config.timing.backoff_reset_ms = c.backoff_reset_ms;
  const time_t started = time(nullptr);
  reader_ = std::thread(StatusReader, &ls_, config);

  auto logged = [&] { return Entries(ReadFileText(log_), started, time(nullptr)); };
  ASSERT_TRUE(TickUntil([&] { return SawInOrder(c.statuses) && logged().size() >= c.log_entries; }, c.tick_ms,
                        kHang))
      << ::testing::PrintToString(statuses_) << " log: " << ReadFileText(log_);
  if (c.settle_ms > 0) TickUntil([] { return false; }, c.tick_ms, c.settle_ms);
  if (c.ends_there) {
    EXPECT_EQ(statuses_.back(), c.statuses.back()) << ::testing::PrintToString(statuses_);
  }

  // Each line of the log is one drop or reboot of the router, with the uptime it
  // last showed before it, in order; at most one more may be on its way.
  const std::vector<SimEvent> sim = ReadSimEvents(events_);
  std::vector<std::string> made;
  std::vector<int64_t> sessions;
  for (const SimEvent& e : sim) {
    if (e.what == "drop" || e.what == "reboot") made.push_back(e.detail);
    if (e.what == "session") sessions.push_back(e.at_ms);
  }
  const std::vector<std::string> got = logged();
  if (c.log_entries == 0) {
    EXPECT_TRUE(got.empty()) << ReadFileText(log_);
    EXPECT_TRUE(made.empty());
  } else {
    ASSERT_LE(got.size(), made.size()) << ReadFileText(log_);
    EXPECT_EQ(got, std::vector<std::string>(made.begin(), made.begin() + static_cast<long>(got.size())));
    EXPECT_LE(made.size(), got.size() + 1);
    EXPECT_EQ(static_cast<size_t>(drops_), got.size());
  }
  EXPECT_GE(sessions.size(), c.sessions_min) << ReadFileText(events_);
  EXPECT_LE(sessions.size(), c.sessions_max) << ReadFileText(events_);
}

INSTANTIATE_TEST_SUITE_P(
    Findings, Finding,
    ::testing::Values(
        // The router reboots: the session ends, the router comes back with a small
        // uptime, and the drop is logged with the uptime shown before it. Sessions of
        // two real seconds leave the login, a prompt at a time, the time to reach the
        // screen, in a sanitizer build too.
        FindingCase{"reboot_is_logged",
                    {"--reboot-after", "20", "--down-for", "1", "--uptime", "5000", "--time-scale", "10"}, "",
                    0, 0, 0, 500, 0, 200, {"Up", kStatusClosed, "Up"}, false, 1, 0, 2, 3},
        // Redraws every 6.25 ms (50 router ms at eight times the speed), 0:00:00 on screen for
        // far less than a tick: every drop is logged. The first drop comes 1.5 s in,
        // after the login reached the screen.
        FindingCase{"fast_redraw_logs_every_drop",
                    {"--drop-after", "12", "--down-for", "0", "--redraw-ms", "50", "--uptime", "100", "--time-scale", "8"},
                    "",
                    0, 0, 0, 0, 0, 500, {"Up"}, false, 3, 0, 1, 1},
        // A wrong password, however the router answers it: said once. That it is not
        // tried again is the session's rule (session_test.cpp).
        FindingCase{"wrong_password_router_waits", {"--password", "secret", "--wrong-password", "wait"}, "guess",
                    0, 0, 0, 100, 0, 200, {kStatusWrongPassword}, true, 0, 0, 1, 1},
        FindingCase{"wrong_password_router_prompts_again",
                    {"--password", "secret", "--wrong-password", "reprompt"}, "guess", 0, 0, 0, 100, 0, 200,
                    {kStatusWrongPassword}, true, 0, 0, 1, 1},
        FindingCase{"wrong_password_router_closes", {"--password", "secret", "--wrong-password", "close"}, "guess",
                    0, 0, 0, 100, 0, 200, {kStatusWrongPassword}, true, 0, 0, 1, 1},
        // A router that floods the login with garbage and never asks for anything:
        // the login times out (here at 1 s), it is never taken for a status screen
        // that went silent.
        FindingCase{"login_flood_times_out", {"--login-flood"}, "secret", 0, 0, 1000, 0, 0, 50,
                    {kStatusSendPass, kStatusLoginTimeout}, true, 0, 0, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- settings take effect at once ------------------------------------------------

class SettingsAtOnce : public LinkFixture {
 protected:
  void SetAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(target_.lock);
    target_.address.Set(address.c_str());
  }
  void SetPassword(const char* password) {
    std::lock_guard<std::mutex> lock(target_.lock);
    target_.password.Set(password);
  }
  bool WaitState(ReaderState state, int timeout_ms = kHang) {
    return TickUntil([&] { return ReadLinkValues(&ls_).state == state; }, 20, timeout_ms);
  }
  // The reader's settings: a router's timing, but prompts handed over 50 ms after
  // the router's last byte instead of a second.
  ReaderConfig Config() {
    ReaderConfig config{&target_};
    config.timing.quiet_ms = 50;
    return config;
  }
  size_t Sessions(const std::string& path) {
    size_t n = 0;
    for (const SimEvent& e : ReadSimEvents(path)) n += e.what == "session";
    return n;
  }
};

// A new address while the reader waits out a long back-off, and while it is
// connected elsewhere: it connects to the new one at once; white space around the
// address does not matter.
TEST_F(SettingsAtOnce, NewAddressConnectsAtOnce) {
  int port = 0;
  {
    SimProcess gone;
    ASSERT_TRUE(gone.Start({}));
    port = gone.port();
  }
  SetAddress("127.0.0.1:" + std::to_string(port));   // nothing listens there now
  ReaderConfig config = Config();
  config.timing.backoff_first_ms = 60000;
  reader_ = std::thread(StatusReader, &ls_, config);
  ASSERT_TRUE(WaitState(ReaderState::kRefused));

  const std::string events_a = dir_.File("events-a"), events_b = dir_.File("events-b");
  SimProcess a, b;
  ASSERT_TRUE(a.Start({"--events", events_a}));
  ASSERT_TRUE(b.Start({"--events", events_b}));
  SetAddress("  " + a.address() + " ");
  auto asked = std::chrono::steady_clock::now();
  RestartStatusConnection(&ls_);
  ASSERT_TRUE(WaitState(ReaderState::kLive));
  // Far sooner than the minute of back-off.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));

  SetAddress(b.address());
  RestartStatusConnection(&ls_);
  ASSERT_TRUE(PollUntil([&] { return Sessions(events_b) == 1; }, kHang));
  ASSERT_TRUE(WaitState(ReaderState::kLive));
  EXPECT_EQ(Sessions(events_a), 1u);
}

// One typo at a router that locks after three wrong passwords is one wrong
// password there: it is shown as such, nothing more is typed, and the right
// password, once given, still logs in.
TEST_F(SettingsAtOnce, OneTypoIsOneAttempt) {
  const std::string record = dir_.File("record");
  ASSERT_TRUE(sim_.Start({"--password", "secret", "--lock-after", "3", "--events", events_, "--record", record}));
  SetAddress(sim_.address());
  SetPassword("secrte");
  reader_ = std::thread(StatusReader, &ls_, Config());
  ASSERT_TRUE(WaitState(ReaderState::kWrongPassword));
  EXPECT_STREQ(ReadLinkValues(&ls_).status, kStatusWrongPassword);
  SetPassword("secret");
  RestartStatusConnection(&ls_);
  ASSERT_TRUE(WaitState(ReaderState::kLive));
  std::vector<std::string> events;
  for (const SimEvent& e : ReadSimEvents(events_)) events.push_back(e.what + " " + e.detail);
  EXPECT_EQ(events, (std::vector<std::string>{"session ", "password wrong", "session ", "password ok"}));
  // What the router was sent, its option answers aside: the first session's
  // password alone, then the second's login.
  std::string typed;
  const std::string bytes = ReadFileText(record);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) == 255) i += 2;
    else typed += bytes[i];
  }
  EXPECT_EQ(typed, "secrte\r\nsecret\r\n24\r\n1\r\n");
}

// A refused password locks the logins out until the password changes; the right
// one then logs in at once.
TEST_F(SettingsAtOnce, NewPasswordEndsTheLockOut) {
  ASSERT_TRUE(sim_.Start({"--password", "secret", "--wrong-password", "reprompt", "--events", events_}));
  SetAddress(sim_.address());
  SetPassword("guess");
  reader_ = std::thread(StatusReader, &ls_, Config());
  ASSERT_TRUE(WaitState(ReaderState::kWrongPassword));
  EXPECT_STREQ(ReadLinkValues(&ls_).status, kStatusWrongPassword);
  SetPassword("secret");
  RestartStatusConnection(&ls_);
  ASSERT_TRUE(WaitState(ReaderState::kLive));
  EXPECT_EQ(Sessions(events_), 2u);
}

}  // namespace

// The disconnect log is checked when logging comes on, without writing it: a
// read-only file system is its reason; logging off clears it; a writable
// place has none, and no file is made by the check.
TEST(LinkWatchLog, CheckedWhenLoggingComesOn) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string log = dir.File("Router.Log");
  const std::string got = OnReadOnlyPlace(dir.path(), [&] {
    LinkStatus ls;
    LinkStatusInit(&ls);
    LinkWatch w;
    LinkWatchInit(&w, log.c_str());
    LinkEvents ev;
    LinkWatchTick(&w, &ls, true, WallClockMs(), &ev);
    std::string out = std::strerror(w.log_error);
    LinkWatchTick(&w, &ls, false, WallClockMs(), &ev);
    out += std::string(" off=") + std::to_string(w.log_error);
    return out;
  });
  if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got;
  EXPECT_EQ(got, std::string(std::strerror(EROFS)) + " off=0");

  LinkStatus ls;
  LinkStatusInit(&ls);
  LinkWatch w;
  ASSERT_TRUE(LinkWatchInit(&w, log.c_str()));
  LinkEvents ev;
  LinkWatchTick(&w, &ls, true, WallClockMs(), &ev);
  EXPECT_EQ(w.log_error, 0);
  struct stat st;
  EXPECT_NE(stat(log.c_str(), &st), 0) << "the check wrote the log";
}
