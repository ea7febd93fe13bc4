// kestrow-routersim's misbehaviour on request, against a plain TCP client on
// 127.0.0.1: wrong-password answers, reboots, silence, fast redraws, and the
// --events record of what it did. The tests that wait on the router's clock run it
// ten times as fast (time_scale.h): the seconds and milliseconds of their options
// are the router's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "sim_client.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_support.h"
#include "time_scale.h"

namespace {

// The lines of an --events file without their times: "session", "drop 0:01:40", ...
std::vector<std::string> EventsOf(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(ReadFileText(path));
  for (std::string line; std::getline(in, line);) {
    size_t space = line.find(' ');
    EXPECT_NE(space, std::string::npos) << line;
    EXPECT_GT(space, 0u) << line;
    for (size_t i = 0; i < space; ++i) EXPECT_TRUE(line[i] >= '0' && line[i] <= '9') << line;
    out.push_back(line.substr(space + 1));
  }
  return out;
}

struct WrongCase {
  const char* name;
  const char* mode;          // --wrong-password; null: the default
  const char* answer;        // what the first wrong password gets
  bool closes;               // the session ends after the first wrong one
  bool takes_more;           // a right password after it still logs in
};

void PrintTo(const WrongCase& c, std::ostream* os) { *os << c.name; }

class SimWrongPassword : public ::testing::TestWithParam<WrongCase> {};

TEST_P(SimWrongPassword, AnswersAsAsked) {
  const WrongCase& c = GetParam();
  TempDir dir("kestrow-sim");
  const std::string events = dir.File("events");
  std::vector<std::string> args = {"--password", "secret", "--events", events};
  if (c.mode) args.insert(args.end(), {"--wrong-password", c.mode});
  SimProcess sim;
  ASSERT_TRUE(sim.Start(args));
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  ASSERT_TRUE(client.ReadUntilText("Password: ", kHang));
  const size_t after_prompt = client.received.size();
  client.Send("guess\r\n");
  ASSERT_TRUE(client.ReadUntilText(c.answer, kHang)) << client.received;
  if (c.closes) {
    EXPECT_TRUE(client.WaitClosed(kHang));
  } else {
    const size_t answered = client.received.size();
    client.Send("secret\r\n");
    if (c.takes_more) {
      EXPECT_TRUE(client.ReadUntilText("Enter Menu Selection Number: ", kHang)) << client.received;
    } else {
      // Ignored: not even echoed, and the session stays.
      EXPECT_FALSE(client.ReadUntil([&](const std::string& r) { return r.size() > answered; }, 500))
          << client.received.substr(answered);
      EXPECT_FALSE(client.closed);
    }
  }
  const std::string shown = client.received.substr(after_prompt);
  if (c.mode && std::string(c.mode) == "reprompt") {
    EXPECT_EQ(shown.find("nvalid"), std::string::npos) << shown;
  }
  std::vector<std::string> want = {"session", "password wrong"};
  if (c.takes_more) want.push_back("password ok");
  EXPECT_TRUE(PollUntil([&] { return EventsOf(events) == want; }, kHang)) << ReadFileText(events);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SimWrongPassword,
    ::testing::Values(WrongCase{"retry_is_the_default", nullptr, "Invalid password.\r\n\r\nPassword: ", false, true},
                      WrongCase{"retry", "retry", "Invalid password.\r\n\r\nPassword: ", false, true},
                      WrongCase{"reprompt", "reprompt", "*****\r\n\r\nPassword: ", false, true},
                      WrongCase{"wait", "wait", "Password incorrect\r\n", false, false},
                      WrongCase{"close", "close", "Access denied.\r\n", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A reboot ends the session; the next one, once the router is back, shows a small
// uptime, and the events name the uptime last drawn before it.
TEST(Sim, RebootEndsTheSessionAndComesBackWithASmallUptime) {
  TempDir dir("kestrow-sim");
  const std::string events = dir.File("events");
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--reboot-after", "2", "--down-for", "1", "--uptime", "5000", "--events", events,
                         "--time-scale", kTimeScaleText}));
  std::string last;
  {
    RawClient client;
    ASSERT_TRUE(client.Connect(sim.port()));
    size_t from = OpenStatusScreen(&client);
    ASSERT_TRUE(client.WaitClosed(kHang));
    for (const Shown& s : ScrapeStatusScreen(client.received.substr(from)))
      if (!s.uptime.empty()) last = s.uptime;
  }
  ASSERT_EQ(last.rfind("1:23:2", 0), 0u) << last;
  RawClient again;
  ASSERT_TRUE(again.Connect(sim.port()));
  size_t from = OpenStatusScreen(&again);
  EXPECT_TRUE(WaitShown(&again, from, [](const Shown& s) { return s.uptime.rfind("0:00:0", 0) == 0; }, kHang));
  const std::vector<std::string> got = EventsOf(events);
  ASSERT_GE(got.size(), 3u) << ReadFileText(events);
  EXPECT_EQ(got[0], "session");
  EXPECT_EQ(got[1], "reboot " + last);
  EXPECT_EQ(got[2], "session");
}

// Mute from the start: the connection stands, nothing ever comes, what is typed
// is still taken (and recorded). Mute later: the screen stops being redrawn.
// The waits for nothing are in router time: the menus and redraws that must not
// come would come within a few router milliseconds.
TEST(Sim, MuteKeepsTheConnectionAndSendsNothing) {
  TempDir dir("kestrow-sim");
  const std::string record = dir.File("received");
  {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--mute-after", "0", "--record", record, "--time-scale", kTimeScaleText}));
    RawClient client;
    ASSERT_TRUE(client.Connect(sim.port()));
    client.Send("24\r\n1\r\n");
    ASSERT_TRUE(PollUntil([&] { return ReadFileText(record) == "24\r\n1\r\n"; }, kHang));
    EXPECT_FALSE(client.ReadUntil([](const std::string& r) { return !r.empty(); }, kRouterSecondMs / 2))
        << client.received;
    EXPECT_FALSE(client.closed);
  }
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--mute-after", "1", "--redraw-ms", "50", "--time-scale", kTimeScaleText}));
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  size_t from = OpenStatusScreen(&client);
  // Redraws until the router's second is over, then none: the byte count stands still.
  client.ReadUntil([](const std::string&) { return false; }, 3 * kRouterSecondMs / 2);
  EXPECT_GE(Parks(client.received, from), 3u) << "no redraws before the router went mute";
  const size_t muted = client.received.size();
  EXPECT_FALSE(client.ReadUntil([&](const std::string& r) { return r.size() > muted; }, 7 * kRouterSecondMs / 10));
  EXPECT_FALSE(client.closed);
}

// --redraw-ms, and --time-scale on the redraw period: the status screen's values
// come that often in real time.
struct RedrawCase {
  const char* name;
  std::vector<std::string> args;
  int period_ms;   // the real period asked for
};

void PrintTo(const RedrawCase& c, std::ostream* os) { *os << c.name; }

class SimRedraw : public ::testing::TestWithParam<RedrawCase> {};

TEST_P(SimRedraw, AsOftenAsAsked) {
  const RedrawCase& c = GetParam();
  SimProcess sim;
  ASSERT_TRUE(sim.Start(c.args));
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  size_t from = OpenStatusScreen(&client);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.ReadUntil([&](const std::string& r) { return Parks(r, from) >= 12; }, kHang));
  // Once a second would take eleven seconds; allow a loaded machine eight times the period.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(12 * c.period_ms * 8));
}

INSTANTIATE_TEST_SUITE_P(
    Periods, SimRedraw,
    ::testing::Values(RedrawCase{"redraw_ms", {"--redraw-ms", "50"}, 50},
                      RedrawCase{"time_scale", {"--time-scale", "20"}, 50},
                      RedrawCase{"both", {"--time-scale", "4", "--redraw-ms", "200"}, 50}),
    [](const auto& info) { return std::string(info.param.name); });

// Each drop is an event with the uptime last drawn before it.
TEST(Sim, DropEventsNameTheUptimeLastDrawn) {
  TempDir dir("kestrow-sim");
  const std::string events = dir.File("events");
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--drop-after", "3", "--down-for", "0", "--redraw-ms", "50", "--uptime", "100",
                         "--events", events, "--time-scale", kTimeScaleText}));
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  size_t from = OpenStatusScreen(&client);
  ASSERT_TRUE(PollUntil([&] { return EventsOf(events).size() >= 3; }, kHang));   // session and two drops
  std::vector<std::string> got = EventsOf(events);
  EXPECT_EQ(got[0], "session");
  EXPECT_EQ(got[1], "drop 0:01:42");
  EXPECT_EQ(got[2], "drop 0:00:02");
  client.ReadUntil([](const std::string&) { return false; }, 100);
  std::vector<std::string> uptimes;
  for (const Shown& s : ScrapeStatusScreen(client.received.substr(from)))
    if (!s.uptime.empty() && (uptimes.empty() || uptimes.back() != s.uptime)) uptimes.push_back(s.uptime);
  EXPECT_NE(std::find(uptimes.begin(), uptimes.end(), "0:01:42"), uptimes.end());
}

}  // namespace

namespace {

// --lock-after 3: the third wrong password locks the router, and from then on
// every password, the right one too, is refused and ends the session.
TEST(Sim, LocksAfterThreeWrongPasswords) {
  TempDir dir("kestrow-sim");
  const std::string events = dir.File("events");
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--password", "secret", "--lock-after", "3", "--wrong-password", "reprompt", "--events", events}));
  {
    RawClient client;
    ASSERT_TRUE(client.Connect(sim.port()));
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(client.ReadUntil([&](const std::string& r) {
        size_t n = 0;
        for (size_t at = 0; (at = r.find("Password: ", at)) != std::string::npos; ++at) ++n;
        return n == static_cast<size_t>(i) + 1;
      }, kHang)) << client.received;
      client.Send("guess\r\n");
    }
    ASSERT_TRUE(client.ReadUntilText("*****\r\n\r\nPassword: ", kHang)) << client.received;
    client.Send("guess\r\n");
    ASSERT_TRUE(client.ReadUntilText("Account locked.\r\n", kHang)) << client.received;
    EXPECT_TRUE(client.WaitClosed(kHang));
  }
  RawClient again;
  ASSERT_TRUE(again.Connect(sim.port()));
  ASSERT_TRUE(again.ReadUntilText("Password: ", kHang));
  again.Send("secret\r\n");
  ASSERT_TRUE(again.ReadUntilText("Account locked.\r\n", kHang)) << again.received;
  EXPECT_TRUE(again.WaitClosed(kHang));
  EXPECT_EQ(again.received.find("Menu Selection"), std::string::npos);
  const std::vector<std::string> want = {"session", "password wrong", "password wrong", "password wrong", "locked",
                                         "session", "password locked"};
  EXPECT_TRUE(PollUntil([&] { return EventsOf(events) == want; }, kHang)) << ReadFileText(events);
}

// Without --lock-after no number of wrong passwords locks it.
TEST(Sim, DoesNotLockWithoutLockAfter) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--password", "secret", "--wrong-password", "close"}));
  for (int i = 0; i < 4; ++i) {
    RawClient client;
    ASSERT_TRUE(client.Connect(sim.port()));
    ASSERT_TRUE(client.ReadUntilText("Password: ", kHang));
    client.Send("guess\r\n");
    ASSERT_TRUE(client.ReadUntilText("Access denied.\r\n", kHang)) << client.received;
    EXPECT_TRUE(client.WaitClosed(kHang));
  }
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  ASSERT_TRUE(client.ReadUntilText("Password: ", kHang));
  client.Send("secret\r\n");
  EXPECT_TRUE(client.ReadUntilText("Enter Menu Selection Number: ", kHang)) << client.received;
}

// --any-password: the prompt is shown, an empty answer is refused, any other taken.
TEST(Sim, AnyPasswordTakesEveryOneButEmpty) {
  TempDir dir("kestrow-sim");
  const std::string events = dir.File("events");
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--any-password", "--events", events}));
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  ASSERT_TRUE(client.ReadUntilText("Password: ", kHang));
  client.Send("\r\n");
  ASSERT_TRUE(client.ReadUntilText("Invalid password.\r\n\r\nPassword: ", kHang)) << client.received;
  client.Send("whatever\r\n");
  EXPECT_TRUE(client.ReadUntilText("Enter Menu Selection Number: ", kHang)) << client.received;
  const std::vector<std::string> want = {"session", "password wrong", "password ok"};
  EXPECT_TRUE(PollUntil([&] { return EventsOf(events) == want; }, kHang)) << ReadFileText(events);
}

// --login-flood: line after line of garbage, no prompt in any, and what is typed
// is neither echoed nor taken.
TEST(Sim, LoginFloodNeverAsks) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--login-flood", "--password", "secret"}));
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  auto lines = [](const std::string& r) {
    size_t n = 0;
    for (size_t at = 0; (at = r.find("\r\n", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  ASSERT_TRUE(client.ReadUntil([&](const std::string& r) { return lines(r) >= 20; }, kHang)) << client.received;
  client.Send("secret\r\n24\r\n1\r\n");
  const size_t typed_at = lines(client.received);
  ASSERT_TRUE(client.ReadUntil([&](const std::string& r) { return lines(r) >= typed_at + 50; }, kHang));
  const std::string text = client.received.substr(kOffer.size());
  EXPECT_EQ(client.received.rfind(kOffer, 0), 0u);
  EXPECT_EQ(text.find(':'), std::string::npos) << "no prompt";
  EXPECT_EQ(text.find("secret"), std::string::npos) << "no echo";
  EXPECT_EQ(text.find("24.1"), std::string::npos);
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    EXPECT_GE(end - at, 8u) << "every line is garbage of 8 bytes or more";
  EXPECT_FALSE(client.closed);
}

}  // namespace
