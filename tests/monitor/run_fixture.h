// The fixture of the suites that run kestrow-monitor against kestrow-routersim:
// a directory with a password file, simulators that ask for it, a config, the
// monitor, and polling of its /metrics.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitor_support.h"
#include "sim_process.h"

inline const int kHang = 20000;   // ms: a generous bound for what should come in a second or two

// The clocks of the simulators and of the monitor run this many times as fast as
// real time (their --time-scale), together: a back-off of 2 s, a drop after 2 s
// and the tick of a second each pass in a tenth of the time, so a test ends within
// a few round trips.
inline const char kTimeScale[] = "10";

// `args` with the shared time scale: an existing --time-scale takes it, else it is added.
inline std::vector<std::string> Scaled(std::vector<std::string> args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--time-scale") {
      args[i + 1] = kTimeScale;
      return args;
    }
  }
  args.push_back("--time-scale");
  args.push_back(kTimeScale);
  return args;
}

// `series` for router `name`: `metric{router="name"}`.
inline std::string Series(const std::string& metric, const std::string& name) {
  return metric + "{router=\"" + name + "\"}";
}

class MonitorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(WriteFileMode(dir_ / "pw", "secret\n", 0600));
  }

  // Starts a simulator asking for "secret", with extra `args`, on the shared time
  // scale; its address.
  std::string StartSim(const std::vector<std::string>& args = {}) {
    sims_.push_back(std::make_unique<SimProcess>());
    std::vector<std::string> all = {"--password", "secret"};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_TRUE(sims_.back()->Start(Scaled(all)));
    return sims_.back()->address();
  }

  // One [[router]] table.
  static std::string Router(const std::string& name, const std::string& address, const std::string& extra = "") {
    return "[[router]]\nname = \"" + name + "\"\naddress = \"" + address + "\"\npassword_file = \"pw\"\n" +
           extra + "\n";
  }

  void WriteConfig(const std::string& text) { ASSERT_TRUE(WriteFileMode(dir_ / "m.toml", text, 0644)); }

  // Starts the monitor on the config with `args` on the shared time scale; waits for its port.
  void StartMonitor(const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {"--config", "m.toml", "--listen", "127.0.0.1:0"};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_TRUE(mon_.Start(dir_.path(), Scaled(all)));
    ASSERT_GT(mon_.WaitListening(), 0) << mon_.Stderr();
  }

  std::string Metrics() { return HttpGet(mon_.port(), "/metrics"); }

  // Polls /metrics until `series` has a value satisfying `pred`; the last scrape.
  std::string WaitMetric(const std::string& series, const std::function<bool(double)>& pred) {
    std::string text;
    bool ok = PollUntil([&] {
      text = Metrics();
      return pred(MetricValue(text, series));
    }, kHang, 100);
    EXPECT_TRUE(ok) << "no good value for " << series << " in:\n" << text << "\nstderr:\n" << mon_.Stderr();
    return text;
  }

  TempDir dir_;
  std::vector<std::unique_ptr<SimProcess>> sims_;
  MonitorProcess mon_;
};
