// A real Prometheus server scraping kestrow-monitor four times a second, on 127.0.0.1
// with its own storage in the test's directory: its query API shows the
// routers' link state and a simulated drop in the drops counter, and scrapes
// over TLS with basic auth, a wrong password refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor_support.h"
#include "sim_process.h"
#include "web_support.h"

namespace {

constexpr char kPrometheus[] = "/usr/bin/prometheus";
const int kStartup = 90000;   // ms: Prometheus starts in a few seconds, slower under load

class PrometheusScrape : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kPrometheus, X_OK) != 0) GTEST_SKIP() << kPrometheus << " is not installed (Debian package prometheus)";
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(WriteFileMode(dir_ / "pw", "secret\n", 0600));
  }

  // Starts Prometheus scraping 127.0.0.1:`target` every 250 ms (with the
  // scrape configs `jobs` instead when given); its port.
  int StartPrometheus(int target, const std::string& jobs = "") {
    const std::string config =
        "global:\n  scrape_interval: 250ms\n  evaluation_interval: 250ms\n"
        "scrape_configs:\n" + (jobs.empty() ? "  - job_name: kestrow\n    static_configs:\n"
        "      - targets: ['127.0.0.1:" + std::to_string(target) + "']\n" : jobs);
    EXPECT_TRUE(WriteFileMode(dir_ / "prometheus.yml", config, 0600));
    // The port is picked free and then bound by Prometheus; another program
    // may take it in between, so a start that fails is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      int port = ClosedPort();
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
          }, kStartup, 200) && status == 200)
        return port;
      prom_->Kill();
    }
    ADD_FAILURE() << "Prometheus did not start:\n" << prom_->Stderr();
    return 0;
  }

  // The value of instant query `q` with one series in the result; -1 when there is none.
  double Query(int port, const std::string& q) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10);
    auto res = client.Get("/api/v1/query", httplib::Params{{"query", q}}, httplib::Headers{});
    std::string body = res ? res->body : std::string();
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || j["status"] != "success" || j["data"]["result"].size() != 1) return -1;
    return std::stod(j["data"]["result"][0]["value"][1].get<std::string>());
  }

  double WaitQuery(int port, const std::string& q, const std::function<bool(double)>& pred) {
    double v = -1;
    bool ok = PollUntil([&] { return pred(v = Query(port, q)); }, kStartup, 250);
    EXPECT_TRUE(ok) << q << " = " << v << "\nmonitor:\n" << mon_.Stderr();
    return v;
  }

  TempDir dir_;
  SimProcess sim_;
  MonitorProcess mon_;
  std::unique_ptr<MonitorProcess> prom_;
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
  EXPECT_EQ(Query(prom, "kestrow_router_status_info{router=\"home\",status=\"Up\"}") +
                Query(prom, "kestrow_router_status_info{router=\"home\",status=\"Down\"}"),
            0)   // one of the two is there (1), the other absent (-1)
      << "status_info should hold exactly one status";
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
  int prom = StartPrometheus(target, job("good", "scrape-pw") + job("wrong", "not-it"));
  ASSERT_GT(prom, 0);
  WaitQuery(prom, "up{job=\"good\"}", [](double v) { return v == 1; });
  WaitQuery(prom, "kestrow_router_link_up{job=\"good\",router=\"home\"}", [](double v) { return v == 1; });
  // The wrong password's job is scraped and refused: up 0, and no router series.
  WaitQuery(prom, "up{job=\"wrong\"}", [](double v) { return v == 0; });
  EXPECT_EQ(Query(prom, "kestrow_router_link_up{job=\"wrong\"}"), -1);
}

}  // namespace
