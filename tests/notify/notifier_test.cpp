// The notifier against a private dbus-daemon and the test notification
// service: the texts that arrive, one outage's notifications replacing each
// other, nothing for a short reconnect or with the switch off, and no wait on
// a bus without the service or with a service that never answers.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "ui/notify/notifier.h"
#include "status/outage.h"
#include "ui/notify/policy.h"

namespace {

using namespace notify_test;

constexpr int kWaitMs = 20000;       // bound on every wait for the bus; a fault fails, never hangs
constexpr int kLongCallMs = 60000;   // a call timeout no test waits for

// Runs the event loop until `pred` holds or kWaitMs passes.
bool Pump(const std::function<bool()>& pred) {
  return PollUntil(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return pred();
      },
      kWaitMs, 2);
}

Notice Text(const char* summary, const char* body = "", bool replace = false) {
  Notice n{};
  n.show = true;
  n.replace = replace;
  std::snprintf(n.summary, sizeof n.summary, "%s", summary);
  std::snprintf(n.body, sizeof n.body, "%s", body);
  return n;
}

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    ASSERT_TRUE(bus_.Start(dir_.path)) << "dbus-daemon did not start";
  }
  void TearDown() override {
    NotifierClose(n_);
    n_ = nullptr;
  }
  void StartService(bool mute = false) { ASSERT_TRUE(service_.Start(bus_.address, dir_.path + "/calls", mute)); }
  DesktopNotifier* Open(int timeout_ms = kLongCallMs) {
    n_ = NotifierOpen(NotifierOptions{bus_.address.c_str(), timeout_ms, "Kestrow", nullptr, "kestrow"});
    return n_;
  }
  // Waits until the service has recorded `count` calls; returns them.
  std::vector<Call> CallsAtLeast(size_t count) {
    std::vector<Call> calls;
    Pump([&] { return (calls = service_.Calls()).size() >= count; });
    return calls;
  }
  NotifierState State() const { return NotifierQuery(n_); }

  TempDir dir_;
  PrivateBus bus_;
  TestService service_;
  DesktopNotifier* n_ = nullptr;
};

TEST_F(NotifierTest, TextsAndHintsReachTheService) {
  StartService();
  Open();
  ASSERT_TRUE(State().connected);
  NotifierShow(n_, Text("Link down", "Line drop.\tThe link had been up 2 min."));
  auto calls = CallsAtLeast(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app, "Kestrow");
  EXPECT_EQ(calls[0].summary, "Link down");
  EXPECT_EQ(calls[0].body, "Line drop.\tThe link had been up 2 min.");
  EXPECT_EQ(calls[0].desktop_entry, "kestrow");
  EXPECT_EQ(calls[0].replaces, 0u);
  ASSERT_TRUE(Pump([&] { return State().in_flight == 0; }));
  EXPECT_EQ(State().last_id, calls[0].id);
  EXPECT_EQ(State().failed, 0);
}

TEST_F(NotifierTest, ReplacementWaitsForTheIdOfTheNoticeItReplaces) {
  StartService();
  Open();
  // No event is processed between the two: the second must wait for the first's id.
  NotifierShow(n_, Text("Link down", "a"));
  NotifierShow(n_, Text("Link up again after 3 s", "a", true));
  EXPECT_EQ(State().in_flight, 1);
  EXPECT_EQ(State().queued, 1);
  auto calls = CallsAtLeast(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].summary, "Link up again after 3 s");
  EXPECT_EQ(calls[1].replaces, calls[0].id);
  EXPECT_EQ(calls[1].id, calls[0].id);

  // The next outage is a notification of its own.
  ASSERT_TRUE(Pump([&] { return State().in_flight == 0; }));
  NotifierShow(n_, Text("Link down", "b"));
  calls = CallsAtLeast(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].replaces, 0u);
  EXPECT_NE(calls[2].id, calls[0].id);
}

TEST_F(NotifierTest, NoticesWaitingTogetherCollapseToOnePerOutage) {
  StartService();
  Open();
  NotifierShow(n_, Text("down 1"));
  NotifierShow(n_, Text("up 1", "", true));
  NotifierShow(n_, Text("up 1 again", "", true));   // takes the place of "up 1"
  NotifierShow(n_, Text("down 2"));
  NotifierShow(n_, Text("up 2", "", true));         // takes the place of "down 2", a new one still
  EXPECT_EQ(State().queued, 2);
  ASSERT_TRUE(Pump([&] { return State().in_flight == 0 && State().queued == 0; }));
  auto calls = service_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].summary, "up 1 again");
  EXPECT_EQ(calls[1].replaces, calls[0].id);
  EXPECT_EQ(calls[2].summary, "up 2");
  EXPECT_EQ(calls[2].replaces, 0u);
  EXPECT_NE(calls[2].id, calls[0].id);
}

// Scripted ticks through the outage tracker and the policy into the notifier.
// After each script a marker notice goes out; what the service saw before it
// is the script's.
struct Shown {
  const char* summary;
  bool replaces_previous;   // it replaced the notification shown just before it
};
struct ChainCase {
  const char* name;
  std::vector<OutageTick> ticks;
  bool enabled;
  std::vector<Shown> shown;
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

// Ticks from `from` to `to` (inclusive) with the reader `r`; `live`, `down`: a
// live update came and it shows the line down.
void Ticks(std::vector<OutageTick>* v, int64_t from, int64_t to, OutageReader r, bool live, bool down = false) {
  for (int64_t t = from; t <= to; ++t) {
    OutageTick k = OutageTickAt(t);
    k.reader = r;
    k.live_update = live;
    k.line_down = down;
    v->push_back(k);
  }
}
// Live ticks up to 9, then a drop at 10 with the line down until `back`, live again.
std::vector<OutageTick> DropScript(int64_t back) {
  std::vector<OutageTick> v;
  Ticks(&v, 0, 9, OutageReader::kLive, true);
  Ticks(&v, 10, back - 1, OutageReader::kLive, true, true);
  v[10].drops = 1;
  v[10].drop_time = 10;
  std::snprintf(v[10].uptime_before, sizeof v[10].uptime_before, "%s", "1:02:05");
  Ticks(&v, back, back + 3, OutageReader::kLive, true);
  return v;
}
// Live ticks up to 9, the reader in `r` from 10 until `back`, live again.
std::vector<OutageTick> TroubleScript(OutageReader r, int64_t back) {
  std::vector<OutageTick> v;
  Ticks(&v, 0, 9, OutageReader::kLive, true);
  Ticks(&v, 10, back - 1, r, false);
  Ticks(&v, back, back + 3, OutageReader::kLive, true);
  return v;
}

// `a`, then `b` later by `shift` seconds.
std::vector<OutageTick> Then(std::vector<OutageTick> a, std::vector<OutageTick> b, int64_t shift) {
  for (OutageTick& t : b) {
    t.now += shift;
    t.drop_time += shift;
    a.push_back(t);
  }
  return a;
}

const ChainCase kChain[] = {
    {"DropAndReturn", DropScript(143), true, {{"Link down", false}, {"Link up again after 2 min 13 s", true}}},
    {"ShortReconnect", TroubleScript(OutageReader::kEnded, 16), true, {}},
    {"SwitchOff", DropScript(143), false, {}},
    {"RouterAwayLong", TroubleScript(OutageReader::kUnreachable, 100), true,
     {{"Cannot reach the router", false}, {"Router reachable again after 1 min 30 s", true}}},
    {"WrongPassword", TroubleScript(OutageReader::kWrongPassword, 75), true,
     {{"Wrong password", false}, {"Logged in again after 1 min 5 s", true}}},
    {"LineThenWatching", Then(DropScript(15), TroubleScript(OutageReader::kEnded, 80), 100), true,
     {{"Link down", false}, {"Link up again after 5 s", true}, {"Cannot reach the router", false},
      {"Router reachable again after 1 min 10 s", true}}},
};

class NotifyChain : public NotifierTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(NotifyChain, ServiceSeesTheScriptsNotifications) {
  StartService();
  Open();
  OutageTracker tracker;
  OutageTrackerInit(&tracker);
  NotifyPolicy p;
  NotifyPolicyInit(&p);
  for (const OutageTick& tick : GetParam().ticks) {
    OutageEvent ev[kMaxOutageEvents];
    int n = OutageStep(&tracker, tick, ev);
    for (int i = 0; i < n; ++i) NotifierShow(n_, NotifyOutageEvent(&p, ev[i], GetParam().enabled));
    NotifierShow(n_, NotifyTick(&p, tick.now, GetParam().enabled));
    // A tick is a second apart from the next: the reply is in by then.
    ASSERT_TRUE(Pump([&] { return State().in_flight == 0; }));
  }
  NotifierShow(n_, Text("marker"));
  std::vector<Call> calls;
  ASSERT_TRUE(Pump([&] {
    calls = service_.Calls();
    return !calls.empty() && calls.back().summary == "marker";
  }));
  calls.pop_back();
  const auto& want = GetParam().shown;
  ASSERT_EQ(calls.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].summary, want[i].summary);
    if (want[i].replaces_previous) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(calls[i].replaces, calls[i - 1].id);
    } else {
      EXPECT_EQ(calls[i].replaces, 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, NotifyChain, ::testing::ValuesIn(kChain),
                         [](const ::testing::TestParamInfo<ChainCase>& i) { return std::string(i.param.name); });

TEST_F(NotifierTest, NoServiceOnTheBusShowsNothingAndSettles) {
  Open();
  ASSERT_TRUE(State().connected);
  NotifierShow(n_, Text("Link down"));
  NotifierShow(n_, Text("Link up again after 1 s", "", true));
  EXPECT_EQ(State().in_flight, 1);   // asynchronous: nothing answered yet
  ASSERT_TRUE(Pump([&] { return State().in_flight == 0 && State().queued == 0; }));
  EXPECT_EQ(State().sent, 2);
  EXPECT_EQ(State().failed, 2);
  EXPECT_EQ(State().last_id, 0u);
}

TEST_F(NotifierTest, NoBusAtAllShowsNothing) {
  n_ = NotifierOpen(NotifierOptions{("unix:path=" + dir_.path + "/no-bus").c_str(), 0, "Kestrow", nullptr, nullptr});
  EXPECT_FALSE(State().connected);
  NotifierShow(n_, Text("Link down"));
  EXPECT_EQ(State().sent, 0);
  EXPECT_EQ(State().in_flight, 0);
}

TEST_F(NotifierTest, BusThatGoesAwayShowsNothingMore) {
  StartService();
  Open();
  NotifierShow(n_, Text("Link down"));
  ASSERT_EQ(CallsAtLeast(1).size(), 1u);
  ASSERT_TRUE(Pump([&] { return State().in_flight == 0; }));
  service_.proc.Stop();
  bus_.daemon.Stop();
  ASSERT_TRUE(Pump([&] { return !State().connected; })) << "the closed bus was not noticed";
  const int sent = State().sent;
  NotifierShow(n_, Text("Link up again after 1 s", "", true));
  EXPECT_EQ(State().sent, sent);
  EXPECT_EQ(State().in_flight, 0);
}

TEST_F(NotifierTest, MuteServiceDoesNotHoldUpTheCaller) {
  StartService(/*mute=*/true);
  Open(kLongCallMs);
  NotifierShow(n_, Text("Link down"));
  // Back from the call while the service holds it: a call that waited for the
  // reply would have ended (failed) by now.
  EXPECT_EQ(State().in_flight, 1);
  EXPECT_EQ(State().failed, 0);
  NotifierShow(n_, Text("Link up again after 4 s", "", true));
  EXPECT_EQ(State().queued, 1);
  auto calls = CallsAtLeast(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(State().in_flight, 1);
  // Closing with the call in flight drops it; nothing arrives afterwards.
  NotifierClose(n_);
  n_ = nullptr;
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

TEST_F(NotifierTest, UnansweredCallsTimeOutAndTheNewestOutagesGoOut) {
  StartService(/*mute=*/true);
  Open(/*timeout_ms=*/100);
  NotifierShow(n_, Text("first"));
  NotifierShow(n_, Text("first up", "", true));   // replaces nothing: "first" never got an id
  for (const char* s : {"o2", "o3", "o4", "o5", "o6"}) NotifierShow(n_, Text(s));
  EXPECT_EQ(State().queued, 4);   // "first up" and "o2" gave way to newer outages
  ASSERT_TRUE(Pump([&] { return State().in_flight == 0 && State().queued == 0; }));
  EXPECT_EQ(State().failed, State().sent);
  auto calls = service_.Calls();
  std::vector<std::string> seen;
  for (const auto& c : calls) {
    seen.push_back(c.summary);
    EXPECT_EQ(c.replaces, 0u);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "o3", "o4", "o5", "o6"}));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
