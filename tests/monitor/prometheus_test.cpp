// A real Prometheus server scraping kestrow-monitor every second, on 127.0.0.1
// with its own storage in the test's directory: its query API shows the
// routers' link state and a simulated drop in the drops counter, and scrapes
// over TLS with basic auth succeed with the right password and fail without.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "prometheus_fixture.h"
#include "sim_process.h"
#include "web_support.h"

namespace {

class PrometheusScrape : public PrometheusRun {
 protected:
  int StartPrometheus(int target) { return PrometheusRun::StartPrometheus({target}); }

  double WaitQuery(int port, const std::string& q, const std::function<bool(double)>& pred) {
    double v = PrometheusRun::WaitQuery(port, q, pred);
    EXPECT_FALSE(HasFailure()) << "monitor:\n" << mon_.Stderr();
    return v;
  }

  SimProcess sim_;
  MonitorProcess mon_;
};

TEST_F(PrometheusScrape, LinkStateAndADropReachPrometheus) {
  ASSERT_TRUE(sim_.Start({"--password", "secret", "--drop-after", "4", "--down-for", "1", "--time-scale", "4"}));
  const std::string config = "[[router]]\nname = \"home\"\naddress = \"" + sim_.address() +
                             "\"\npassword_file = \"pw\"\n\n[[router]]\nname = \"gone\"\naddress = \"127.0.0.1:" +
                             std::to_string(ClosedPort()) + "\"\npassword_file = \"pw\"\n";
  ASSERT_TRUE(WriteFileMode(dir_ / "m.toml", config, 0600));
  ASSERT_TRUE(mon_.Start(dir_.path(), {"--config", "m.toml", "--listen", "127.0.0.1:0"}));
  int target = mon_.WaitListening();
  ASSERT_GT(target, 0) << mon_.Stderr();
  int prom = StartPrometheus(target);
  ASSERT_GT(prom, 0);

  WaitQuery(prom, "up{job=\"kestrow\"}", [](double v) { return v == 1; });
  WaitQuery(prom, "kestrow_router_link_up{router=\"home\"}", [](double v) { return v == 1; });
  EXPECT_EQ(WaitQuery(prom, "kestrow_router_link_up{router=\"gone\"}", [](double v) { return v == 0; }), 0);
  EXPECT_EQ(Query(prom, "kestrow_router_reachable{router=\"gone\"}"), 0);
  WaitQuery(prom, "kestrow_router_link_drops_total{router=\"home\"}", [](double v) { return v >= 1; });
  // The counter's rise is what the alert rule reads.
  WaitQuery(prom, "increase(kestrow_router_link_drops_total{router=\"home\"}[5m])", [](double v) { return v > 0; });
  EXPECT_EQ(Query(prom, "sum(kestrow_router_line_status{router=\"home\"})"), 1)
      << "line_status holds exactly one status";
  EXPECT_EQ(Query(prom, "sum(kestrow_router_reader_state{router=\"gone\"})"), 1)
      << "reader_state holds exactly one state";
}

// Three monitors on one config with --shard K/3, scraped by one Prometheus:
// every router of the config is watched by exactly one of them.
TEST_F(PrometheusRun, ThreeShardsShowEveryRouterOnce) {
  constexpr int kRouters = 12;
  std::string config;
  for (int i = 0; i < kRouters; ++i)   // routers that refuse: enough to be shown, nothing to serve
    config += "[[router]]\nname = \"r" + std::to_string(i) + "\"\naddress = \"127.0.0.1:" +
              std::to_string(ClosedPort()) + "\"\npassword_file = \"pw\"\n\n";
  ASSERT_TRUE(WriteFileMode(dir_ / "m.toml", config, 0600));
  MonitorProcess mons[3];
  std::vector<int> targets;
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(mons[k].Start(dir_.path(), {"--config", "m.toml", "--listen", "127.0.0.1:0",
                                            "--shard", std::to_string(k + 1) + "/3"}));
    targets.push_back(mons[k].WaitListening());
    ASSERT_GT(targets.back(), 0) << mons[k].Stderr();
  }
  int prom = StartPrometheus(targets);
  ASSERT_GT(prom, 0);
  WaitQuery(prom, "count(up{job=\"kestrow\"} == 1)", [](double v) { return v == 3; });
  WaitQuery(prom, "count(kestrow_router_link_up)", [](double v) { return v == kRouters; });
  EXPECT_EQ(Query(prom, "sum(kestrow_routers_configured)"), kRouters);
  EXPECT_EQ(Query(prom, "count(count by (router) (kestrow_router_link_up) == 1)"), kRouters)
      << "each router from one monitor only";
  EXPECT_EQ(Query(prom, "count(count by (router) (kestrow_router_link_up) > 1)"), -1);
  // Each monitor names its shard, and each watches a share of its own.
  for (int k = 1; k <= 3; ++k) {
    const std::string shard = "kestrow_shard_info{shard=\"" + std::to_string(k) + "\",shards=\"3\"}";
    EXPECT_EQ(Query(prom, "count(" + shard + ")"), 1) << shard;
    EXPECT_GT(Query(prom, "sum(kestrow_routers_configured * on(instance) group_left " + shard + ")"), 0)
        << "shard " << k << " of 3 has no routers of 12";
  }
}

TEST_F(PrometheusScrape, OverTlsWithBasicAuthAndWrongCredentialsRefused) {
  std::string out;
  ASSERT_TRUE(MakeSelfSignedCert(dir_, &out)) << out;
  const std::string hash = BcryptHash("scrape-pw");
  ASSERT_FALSE(hash.empty());
  ASSERT_TRUE(WriteFileMode(dir_ / "web.yml",
                            "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n"
                            "basic_auth_users:\n  prometheus: " + hash + "\n", 0600));
  ASSERT_TRUE(sim_.Start({"--password", "secret", "--steady"}));
  ASSERT_TRUE(WriteFileMode(dir_ / "m.toml", "[[router]]\nname = \"home\"\naddress = \"" + sim_.address() +
                                                 "\"\npassword_file = \"pw\"\n", 0600));
  ASSERT_TRUE(mon_.Start(dir_.path(), {"--config", "m.toml", "--listen", "127.0.0.1:0", "--web.config.file", "web.yml"}));
  int target = mon_.WaitListening();
  ASSERT_GT(target, 0) << mon_.Stderr();
  auto job = [&](const std::string& name, const std::string& password) {
    return "  - job_name: " + name + "\n    scheme: https\n    tls_config:\n      ca_file: " + (dir_ / "cert.pem") +
           "\n    basic_auth:\n      username: prometheus\n      password: " + password +
           "\n    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(target) + "']\n";
  };
  int prom = PrometheusRun::StartPrometheus({}, "", job("good", "scrape-pw") + job("wrong", "not-it"));
  ASSERT_GT(prom, 0);
  WaitQuery(prom, "up{job=\"good\"}", [](double v) { return v == 1; });
  WaitQuery(prom, "kestrow_router_link_up{job=\"good\",router=\"home\"}", [](double v) { return v == 1; });
  // The wrong password's job is scraped and refused: up 0, and no router series.
  WaitQuery(prom, "up{job=\"wrong\"}", [](double v) { return v == 0; });
  EXPECT_EQ(Query(prom, "kestrow_router_link_up{job=\"wrong\"}"), -1);
}

}  // namespace
