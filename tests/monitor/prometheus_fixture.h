// A real Prometheus server for the tests: started on a free 127.0.0.1 port with
// its own storage in the test's directory, scraping and evaluating every
// second, and asked through its HTTP query API.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "monitor_support.h"

inline constexpr char kPrometheus[] = "/usr/bin/prometheus";
inline const int kPrometheusStartup = 90000;   // ms: Prometheus starts in a few seconds, slower under load

class PrometheusRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kPrometheus, X_OK) != 0) GTEST_SKIP() << kPrometheus << " is not installed (Debian package prometheus)";
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(WriteFileMode(dir_ / "pw", "secret\n", 0600));
  }

  // Starts Prometheus scraping the monitors at 127.0.0.1:`targets` every second
  // as job "kestrow" (or with the scrape configs `jobs` instead, when given),
  // loading the rule file `rules` (a path; "" for none); its port.
  int StartPrometheus(const std::vector<int>& targets, const std::string& rules = "",
                      const std::string& jobs = "") {
    std::string config = "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n";
    if (!rules.empty()) config += "rule_files:\n  - '" + rules + "'\n";
    config += "scrape_configs:\n";
    if (!jobs.empty()) {
      config += jobs;
    } else {
      config += "  - job_name: kestrow\n    static_configs:\n      - targets: [";
      for (size_t i = 0; i < targets.size(); ++i)
        config += (i ? ", '" : "'") + std::string("127.0.0.1:") + std::to_string(targets[i]) + "'";
      config += "]\n";
    }
    EXPECT_TRUE(WriteFileMode(dir_ / "prometheus.yml", config, 0600));
    // The port is picked free and then bound by Prometheus; another program
    // may take it in between, so a start that fails is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      int port = ListenPort();
      prom_ = std::make_unique<MonitorProcess>();
      EXPECT_TRUE(prom_->Start(dir_.path(),
                               {"--config.file=" + (dir_ / "prometheus.yml"),
                                "--storage.tsdb.path=" + (dir_ / "data"),
                                "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                               {}, kPrometheus));
      int status = 0;
      if (PollUntil([&] {
            HttpGet(port, "/-/ready", &status);
            return status == 200 || !prom_->Running();
          }, kPrometheusStartup, 200) && status == 200)
        return port;
      prom_->Kill();
    }
    ADD_FAILURE() << "Prometheus did not start:\n" << prom_->Stderr();
    return 0;
  }

  // The JSON answer of API `path` with `params`; discarded when there is none.
  static nlohmann::json Api(int port, const std::string& path, const httplib::Params& params) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10);
    auto res = client.Get(path, params, httplib::Headers{});
    return nlohmann::json::parse(res ? res->body : std::string(), nullptr, false);
  }

  // The series of instant query `q`; empty on any failure.
  static nlohmann::json QueryAll(int port, const std::string& q) {
    auto j = Api(port, "/api/v1/query", {{"query", q}});
    if (j.is_discarded() || j["status"] != "success") return nlohmann::json::array();
    return j["data"]["result"];
  }

  // The value of instant query `q` with one series in the result; -1 when there is none.
  static double Query(int port, const std::string& q) {
    auto r = QueryAll(port, q);
    if (r.size() != 1) return -1;
    return std::stod(r[0]["value"][1].get<std::string>());
  }

  // Polls `q` until `pred` holds for its value (at most `ms`); the last value.
  double WaitQuery(int port, const std::string& q, const std::function<bool(double)>& pred,
                   int ms = kPrometheusStartup) {
    double v = -1;
    bool ok = PollUntil([&] { return pred(v = Query(port, q)); }, ms, 250);
    EXPECT_TRUE(ok) << q << " = " << v;
    return v;
  }

  TempDir dir_;
  std::unique_ptr<MonitorProcess> prom_;
};
