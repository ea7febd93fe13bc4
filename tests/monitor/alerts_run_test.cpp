// The alerting rules in a real Prometheus against real monitors and simulated
// routers: a link that flaps (up 45 % in short spells), one that is mostly down
// (down 70 s, up 45 s), a steady one, one that refuses the password and one that
// refuses the connection. The simulators' clocks run ten times as fast and the
// rules' windows are ten times shorter in the test's copy of kestrow-alerts.yml;
// the alerts' states are read through Prometheus' API.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "prometheus_fixture.h"
#include "sim_process.h"

namespace {

const int kAlertWait = 240000;   // ms: a 60 s window to fill, 12 s pending, a loaded machine

// The rules with their windows and delays divided by ten; every text must be
// found, so a changed rule makes this copy fail loudly instead of testing less.
std::string ScaledRules(std::string rules) {
  static const std::pair<const char*, const char*> kScale[] = {
      {"[10m]", "[60s]"}, {"[1h]", "[6m]"}, {"for: 2m", "for: 12s"}, {"for: 1m", "for: 6s"},
      {"for: 5m", "for: 30s"}, {"keep_firing_for: 10m", "keep_firing_for: 60s"}};
  for (const auto& [from, to] : kScale) {
    size_t at = rules.find(from);
    EXPECT_NE(at, std::string::npos) << from << " is gone from kestrow-alerts.yml";
    for (; at != std::string::npos; at = rules.find(from, at)) rules.replace(at, std::strlen(from), to);
  }
  return rules;
}

// Lines of the simulator's --events file that record a drop.
int DropsIn(const std::string& events) {
  int n = 0;
  for (size_t at = events.find(" drop "); at != std::string::npos; at = events.find(" drop ", at + 1)) ++n;
  return n;
}

class AlertsRun : public PrometheusRun {
 protected:
  // The state of alert `name` for `router` ("" for none): "pending" or "firing".
  std::string AlertState(int prom, const std::string& name, const std::string& router) {
    auto j = Api(prom, "/api/v1/alerts", {});
    if (j.is_discarded() || j["status"] != "success") return "";
    for (const auto& a : j["data"]["alerts"]) {
      if (a["labels"].value("alertname", "") == name && a["labels"].value("router", "") == router)
        return a.value("state", "");
    }
    return "";
  }

  void WaitFiring(int prom, const std::string& name, const std::string& router) {
    std::string state;
    EXPECT_TRUE(PollUntil([&] { return (state = AlertState(prom, name, router)) == "firing"; }, kAlertWait, 500))
        << name << " for " << router << " is \"" << state << "\"\nmonitor:\n" << mon_.Stderr();
  }

  void TearDown() override {
    if (refusing_fd_ >= 0) close(refusing_fd_);
  }

  SimProcess flap_, mostly_, steady_, pw_;
  MonitorProcess mon_;
  // A port bound and never listened on, held for the whole test: connections to
  // it are refused, and no other program on the machine can take it meanwhile.
  int refusing_fd_ = -1;
};

TEST_F(AlertsRun, FlappingAndMostlyDownLinksAlertOnceAndStay) {
  const std::string scale = "10";
  ASSERT_TRUE(flap_.Start({"--password", "secret", "--drop-after", "45", "--down-for", "55", "--time-scale", scale,
                           "--events", dir_ / "flap.events"}));
  ASSERT_TRUE(mostly_.Start({"--password", "secret", "--drop-after", "45", "--down-for", "70", "--time-scale", scale}));
  ASSERT_TRUE(steady_.Start({"--password", "secret", "--time-scale", scale}));
  ASSERT_TRUE(pw_.Start({"--password", "another", "--time-scale", scale}));
  int refusing = 0;
  refusing_fd_ = BoundSocket(&refusing);
  ASSERT_GE(refusing_fd_, 0);
  auto router = [](const std::string& name, const std::string& address) {
    return "[[router]]\nname = \"" + name + "\"\naddress = \"" + address + "\"\npassword_file = \"pw\"\n\n";
  };
  ASSERT_TRUE(WriteFileMode(dir_ / "m.toml",
                            router("flap", flap_.address()) + router("mostly", mostly_.address()) +
                                router("steady", steady_.address()) + router("pw", pw_.address()) +
                                router("gone", "127.0.0.1:" + std::to_string(refusing)),
                            0600));
  ASSERT_TRUE(mon_.Start(dir_.path(), {"--config", "m.toml", "--listen", "127.0.0.1:0"}));
  const int target = mon_.WaitListening();
  ASSERT_GT(target, 0) << mon_.Stderr();
  ASSERT_TRUE(WriteFileMode(dir_ / "rules.yml",
                            ScaledRules(ReadFileText(KESTROW_SOURCE_DIR "/contrib/prometheus/kestrow-alerts.yml")), 0600));
  const int prom = StartPrometheus({target}, dir_ / "rules.yml");
  ASSERT_GT(prom, 0);
  const time_t begun = time(nullptr);

  WaitFiring(prom, "KestrowLinkDown", "flap");
  WaitFiring(prom, "KestrowLinkDown", "mostly");
  WaitFiring(prom, "KestrowFrequentDrops", "flap");
  WaitFiring(prom, "KestrowWrongPassword", "pw");
  WaitFiring(prom, "KestrowRouterUnreachable", "gone");
  EXPECT_EQ(AlertState(prom, "KestrowRouterUnreachable", "pw"), "") << "a refused password is its own alert";
  ASSERT_FALSE(HasFailure());

  // Three more drops of the flapping link, each a reconnect of sorts: neither
  // link alert goes back to pending (as a reset `for` would) or away.
  const time_t fired = time(nullptr);
  const int drops = DropsIn(ReadFileText(dir_ / "flap.events"));
  ASSERT_TRUE(PollUntil([&] { return DropsIn(ReadFileText(dir_ / "flap.events")) >= drops + 3; }, kAlertWait, 200));
  const std::string since = std::to_string(time(nullptr) - fired) + "s";
  for (const char* r : {"flap", "mostly"}) {
    EXPECT_EQ(AlertState(prom, "KestrowLinkDown", r), "firing") << r;
    EXPECT_EQ(Query(prom, "count_over_time(ALERTS{alertname=\"KestrowLinkDown\",router=\"" + std::string(r) +
                              "\",alertstate=\"pending\"}[" + since + "])"),
              -1)
        << r << ": the alert went back to pending within " << since;
  }
  // The steady link never alerted, not even pending.
  const std::string all = std::to_string(time(nullptr) - begun + 5) + "s";
  EXPECT_EQ(Query(prom, "count(count_over_time(ALERTS{router=\"steady\"}[" + all + "]))"), -1)
      << QueryAll(prom, "ALERTS{router=\"steady\"}").dump();

  // The monitor dies: its own alert fires, and the link alerts stay as they were.
  mon_.Kill();
  WaitFiring(prom, "KestrowMonitorDown", "");
  EXPECT_EQ(AlertState(prom, "KestrowLinkDown", "flap"), "firing");
  EXPECT_EQ(AlertState(prom, "KestrowLinkDown", "mostly"), "firing");
}

}  // namespace
