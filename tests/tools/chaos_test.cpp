// kestrow-chaosrouter against a plain TCP client on 127.0.0.1: each session kind
// as the client sees it, the drops, reboots and refusals, and the schedule it writes.
// The routers run on a clock ten times as fast as real time (time_scale.h): the
// seconds of their options below are router seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim_client.h"
#include "sim_process.h"   // here KESTROW_ROUTERSIM names the chaos router
#include "temp_dir.h"
#include "test_support.h"
#include "time_scale.h"

namespace {

const int kHang = 15000;   // ms: generous bound for anything that should come soon
const std::string kToStatus = "24\r1\r";   // the menu choices to the status screen

// The schedule's lines as (event, detail), in order.
std::vector<std::pair<std::string, std::string>> ReadSchedule(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string ms, event, detail;
    std::getline(fields, ms, '\t');
    std::getline(fields, event, '\t');
    std::getline(fields, detail);
    out.emplace_back(event, detail);
  }
  return out;
}

// How many lines of the schedule at `path` are `event` `detail`.
int Count(const std::string& path, const std::string& event, const std::string& detail) {
  int n = 0;
  for (const auto& [e, d] : ReadSchedule(path)) n += e == event && d == detail;
  return n;
}

// The stream without Telnet commands (IAC x y triples), as a client's decoder passes it on.
std::string WithoutCommands(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xff) {
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

// How many option commands (IAC WILL/WONT/DO/DONT x) the stream holds.
int Commands(const std::string& s) {
  int n = 0;
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    const unsigned char a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    n += a == 0xff && b >= 251 && b <= 254;
  }
  return n;
}

// Tries `step` (connect or bind) with a new socket on 127.0.0.1:port; its errno, or 0.
int TryOn(int port, int (*step)(int, const sockaddr*, socklen_t)) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = LoopbackAddress(port);
  int err = step(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  close(fd);
  return err;
}

// Connects to `port`; the errno of a failed connect, or 0.
int TryConnect(int port) { return TryOn(port, connect); }

// 0 when a socket without SO_REUSEADDR can be bound to 127.0.0.1:port, else errno.
int TryBind(int port) { return TryOn(port, bind); }

// The uptimes the status screen showed, in order, as a client's scraper reads them
// from `stream` (Telnet commands taken out first); rows drawn before the uptime are left out.
std::vector<std::string> Uptimes(const std::string& stream) {
  std::vector<std::string> out;
  for (const Shown& s : ScrapeStatusScreen(WithoutCommands(stream))) {
    if (!s.uptime.empty()) out.push_back(s.uptime);
  }
  return out;
}

class Chaos : public ::testing::Test {
 protected:
  // Starts the chaos router on the tests' fast clock with nothing between sessions
  // and no drops, plus `args`.
  void Start(std::vector<std::string> args) {
    ASSERT_TRUE(dir_.ok());
    std::vector<std::string> all = {"--schedule", schedule_, "--reboot-chance", "0", "--refuse-chance", "0",
                                    "--drop-chance", "0", "--time-scale", kTimeScaleText};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_TRUE(sim_.Start(all));
  }
  TempDir dir_{"kestrow-chaos"};
  std::string schedule_ = dir_.File("schedule.tsv");
  SimProcess sim_;
};

// ---- the session kinds, one session each ----------------------------------

struct KindCase {
  const char* kind;
  bool status_screen;   // the client reaches the status screen
  const char* end;      // the schedule's end: "close" or "reset"; "" while still open
  bool reset;           // the client sees a reset, not a close
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.kind; }

class ChaosKind : public Chaos, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ChaosKind, PlaysTheKind) {
  const KindCase& c = GetParam();
  Start({"--session", "10-10", "--mix", std::string(c.kind) + "=1"});
  RawClient client;
  ASSERT_TRUE(client.Connect(sim_.port()));
  client.Send(kToStatus);
  if (c.status_screen) {
    ASSERT_TRUE(client.ReadUntil([](const std::string& r) { return Uptimes(r).size() >= 2; }, kHang))
        << "no status screen";
    for (const std::string& u : Uptimes(client.received)) {
      EXPECT_EQ(u.substr(0, 5), "1:02:") << "the uptime was not drawn whole";
    }
  }
  if (*c.end) {
    EXPECT_TRUE(client.WaitClosed(kHang));
    EXPECT_EQ(client.reset, c.reset);
    EXPECT_TRUE(PollUntil([&] { return Count(schedule_, "end", c.end) == 1; }, kHang));
  }
  EXPECT_EQ(Count(schedule_, "session", c.kind), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChaosKind,
                         ::testing::Values(KindCase{"normal", true, "close", false},
                                           KindCase{"reset", true, "reset", true},
                                           KindCase{"flood", true, "close", false},
                                           KindCase{"garbage", true, "close", false},
                                           KindCase{"halfline", true, "close", false},
                                           KindCase{"slow", true, "close", false}),
                         [](const auto& info) { return std::string(info.param.kind); });

TEST_F(Chaos, FloodOffersOptionsAndGarbageLandsOnAnUnusedRow) {
  Start({"--session", "6-6", "--mix", "flood=1,garbage=1", "--seed", "5"});
  for (int i = 0; i < 2; ++i) {
    RawClient client;
    ASSERT_TRUE(client.Connect(sim_.port()));
    client.Send(kToStatus);
    ASSERT_TRUE(client.WaitClosed(kHang));
    const bool garbage = client.received.find("\x1b[20;1H") != std::string::npos;
    const bool offers = Commands(client.received) > 2;   // more than the router's own two
    EXPECT_TRUE(garbage || offers) << "session " << i << " had neither";
  }
}

TEST_F(Chaos, SilenceKeepsTheConnectionAndSendsNothing) {
  Start({"--session", "3-3", "--silence-max", "60", "--mix", "silent=1"});
  RawClient client;
  ASSERT_TRUE(client.Connect(sim_.port()));
  client.Send(kToStatus);
  ASSERT_TRUE(PollUntil([&] { return Count(schedule_, "silence", "") == 1; }, kHang));
  client.ReadUntil([](const std::string&) { return false; }, 300);   // what was on its way
  const size_t had = client.received.size();
  client.ReadUntil([](const std::string&) { return false; }, 5 * kRouterSecondMs / 2);   // two redraws' worth
  EXPECT_FALSE(client.closed);
  EXPECT_EQ(client.received.size(), had) << "bytes came after the silence";
}

TEST_F(Chaos, WrongPassRefusesThePassword) {
  Start({"--mix", "wrongpass=1"});
  RawClient client;
  ASSERT_TRUE(client.Connect(sim_.port()));
  ASSERT_TRUE(client.ReadUntilText("Password: ", kHang));
  client.Send("secret\r");
  EXPECT_TRUE(client.ReadUntilText("Invalid password.", kHang));
}

TEST_F(Chaos, DropRestartsTheUptimeAndIsInTheSchedule) {
  Start({"--session", "30-30", "--drop-chance", "1", "--mix", "normal=1"});
  RawClient client;
  ASSERT_TRUE(client.Connect(sim_.port()));
  client.Send(kToStatus);
  ASSERT_TRUE(client.ReadUntil([](const std::string& r) {
    for (const std::string& u : Uptimes(r)) {
      if (u.rfind("0:00:0", 0) == 0) return true;
    }
    return false;
  }, 40000)) << "the uptime never restarted";
  EXPECT_EQ(Count(schedule_, "drop", ""), 1);
}

// A drop that would fall in the last 5 s of its session is not typed: the
// session of 7 s has its drop due at 3 s, 4 s before the end. Typed that late it
// could be lost with the session's end, and the schedule would list a drop that
// the simulator never played.
TEST_F(Chaos, NoDropInTheLastSecondsOfASession) {
  Start({"--session", "7-7", "--drop-chance", "1", "--mix", "normal=1"});
  RawClient client;
  ASSERT_TRUE(client.Connect(sim_.port()));
  client.Send(kToStatus);
  ASSERT_TRUE(client.WaitClosed(kHang));
  ASSERT_TRUE(PollUntil([&] { return Count(schedule_, "end", "close") == 1; }, kHang));
  const std::vector<std::string> shown = Uptimes(client.received);
  ASSERT_GE(shown.size(), 2u) << "no status screen";
  for (const std::string& u : shown) EXPECT_EQ(u.substr(0, 5), "1:02:") << "the uptime restarted";
  EXPECT_EQ(Count(schedule_, "drop", ""), 0);
}

// The children of process `pid`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; in >> child;) out.push_back(child);
  return out;
}

// Whether process `pid` has ended: gone, or a zombie that nobody has reaped yet.
bool Ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' || stat[paren + 2] == 'X';
}

// A chaos router killed outright cannot stop its simulator: the simulator ends by
// itself when its parent is gone, and leaves nothing listening behind.
TEST_F(Chaos, ItsSimulatorEndsWhenItIsKilled) {
  Start({"--session", "30-30", "--mix", "normal=1"});
  RawClient client;   // a session, so that the simulator surely runs
  ASSERT_TRUE(client.Connect(sim_.port()));
  client.Send(kToStatus);
  ASSERT_TRUE(client.ReadUntil([](const std::string& r) { return !Uptimes(r).empty(); }, kHang));
  const std::vector<pid_t> children = ChildrenOf(sim_.pid());
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(kill(sim_.pid(), SIGKILL), 0);
  int status = 0;
  ASSERT_TRUE(sim_.WaitExit(kHang, &status));
  EXPECT_TRUE(PollUntil([&] { return Ended(children[0]); }, kHang)) << "the simulator outlived its router";
  if (!Ended(children[0])) kill(children[0], SIGKILL);   // no stray left by a failure
}

// After a reboot or a refusal nothing listens for a while, then the router serves
// again; after a reboot its uptime starts from 0:00:00.
struct BetweenCase {
  const char* name;
  const char* chance_option;
  const char* event;
  const char* uptime_prefix;   // of the next session's uptime
};

void PrintTo(const BetweenCase& c, std::ostream* os) { *os << c.name; }

class ChaosBetween : public Chaos, public ::testing::WithParamInterface<BetweenCase> {};

TEST_P(ChaosBetween, NothingListensThenItServesAgain) {
  const BetweenCase& c = GetParam();
  // Sessions that end with a reset leave nothing in TIME_WAIT on the router's
  // port, so a plain bind below tells whether the port is held. Nothing listens
  // for a real second, time enough to see the refusal under load.
  Start({"--session", "2-2", "--refuse", "10-10", "--mix", "reset=1", c.chance_option, "1"});
  {
    RawClient first;
    ASSERT_TRUE(first.Connect(sim_.port()));
    ASSERT_TRUE(first.WaitClosed(kHang));
  }
  EXPECT_TRUE(PollUntil([&] { return TryConnect(sim_.port()) == ECONNREFUSED; }, kHang));
  // While nothing listens the router still holds its port: no other program is
  // given it and answers in the router's place.
  if (Count(schedule_, "listen", "") == 0) {
    EXPECT_EQ(TryBind(sim_.port()), EADDRINUSE);
  }
  EXPECT_TRUE(PollUntil([&] { return Count(schedule_, "listen", "") == 1; }, kHang));
  // It serves again: a connection comes through (tried afresh while one is
  // refused: under a sanitizer the first may come as the router hands its port
  // back to the listening socket).
  std::unique_ptr<RawClient> next;
  ASSERT_TRUE(PollUntil([&] {
    next = std::make_unique<RawClient>();
    return next->Connect(sim_.port());
  }, kHang));
  next->Send(kToStatus);
  ASSERT_TRUE(next->ReadUntil([](const std::string& r) { return !Uptimes(r).empty(); }, kHang));
  EXPECT_EQ(Uptimes(next->received).front().rfind(c.uptime_prefix, 0), 0u) << Uptimes(next->received).front();
  const auto lines = ReadSchedule(schedule_);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[3].first, c.event);   // start, session, end, then this
}

INSTANTIATE_TEST_SUITE_P(Between, ChaosBetween,
                         ::testing::Values(BetweenCase{"reboot", "--reboot-chance", "reboot", "0:00:0"},
                                           BetweenCase{"refusal", "--refuse-chance", "refuse", "1:02:"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The schedule's wall-clock times: a session of 10 router seconds lasts a real
// second on a clock ten times as fast, not less and not the ten it would unscaled.
TEST_F(Chaos, TimeScaleShortensTheSessions) {
  Start({"--session", "10-10", "--mix", "normal=1"});
  RawClient client;
  ASSERT_TRUE(client.Connect(sim_.port()));
  client.Send(kToStatus);
  ASSERT_TRUE(client.WaitClosed(kHang));
  ASSERT_TRUE(PollUntil([&] { return Count(schedule_, "end", "close") == 1; }, kHang));
  long long began = -1, ended = -1;
  std::ifstream in(schedule_);
  for (std::string line; std::getline(in, line);) {
    const long long ms = std::atoll(line.c_str());
    if (line.find("\tsession\t") != std::string::npos) began = ms;
    if (line.find("\tend\t") != std::string::npos) ended = ms;
  }
  ASSERT_GT(began, 0);
  EXPECT_GE(ended - began, 10 * kRouterSecondMs * 9 / 10) << "the clock ran faster than asked";
  EXPECT_LT(ended - began, 5000) << "the clock did not run faster";
  // The simulator behind it runs on the same clock: its uptime moved by router seconds.
  const std::vector<std::string> shown = Uptimes(client.received);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_GE(UptimeSeconds(shown.back()) - UptimeSeconds(shown.front()), 5) << shown.back();
}

TEST_F(Chaos, SameSeedPlaysTheSameKinds) {
  auto kinds = [&](const char* seed) {
    TempDir dir("kestrow-chaos-seed");
    SimProcess sim;
    const std::string file = dir.File("s.tsv");
    EXPECT_TRUE(sim.Start({"--seed", seed, "--session", "1-1", "--schedule", file, "--reboot-chance", "0",
                           "--refuse-chance", "0", "--silence-max", "1", "--mix", "wrongpass=1",
                           "--time-scale", kTimeScaleText}));
    for (int i = 0; i < 6; ++i) {
      RawClient c;
      EXPECT_TRUE(c.Connect(sim.port()));
      c.WaitClosed(kHang);
    }
    sim.Stop();
    std::string played;
    for (const auto& [e, d] : ReadSchedule(file)) {
      if (e == "session") played += d + " ";
    }
    return played;
  };
  const std::string a = kinds("7"), b = kinds("7");
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::count(a.begin(), a.end(), ' '), 6) << a;
}

TEST(ChaosOptions, RefusesBadOptions) {
  const std::vector<std::vector<std::string>> bad = {
      {"--session", "5"}, {"--session", "9-3"}, {"--drop-chance", "2"}, {"--mix", "loud=1"},
      {"--mix", "normal=0,reset=0"}, {"--seed"}, {"--frobnicate"}, {"--time-scale", "0"},
      {"--time-scale", "101"}, {"--time-scale", "-1"}, {"--time-scale", "2x"}, {"--time-scale", ""},
      {"--time-scale"}};
  for (const auto& args : bad) {
    SimProcess sim;
    EXPECT_FALSE(sim.Start(args)) << args[0];
    int status = 0;
    ASSERT_TRUE(sim.WaitExit(kHang, &status)) << args[0];
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[0];
  }
}

}  // namespace
