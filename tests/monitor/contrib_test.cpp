// The files under contrib/: the systemd unit through systemd-analyze verify,
// and the Grafana dashboard: its shape, every query parsed by promtool, and
// every metric it reads one the monitor exports. (The Prometheus rules and their
// unit tests, and the Alertmanager example, run through promtool and amtool as
// CTest tests of their own.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "monitor/report.h"
#include "monitor_support.h"

namespace {

// Runs `cmd` through the shell with its output in `out`; the exit status.
int RunShell(const std::string& cmd, const std::string& out) {
  int rc = std::system((cmd + " > " + out + " 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// systemd-analyze verify, which also looks up the unit's Documentation= man
// pages: in the build's own (MANPATH), or not at all when they are not built.
#ifdef KESTROW_MAN_DIR
const std::string kVerify = "MANPATH=" KESTROW_MAN_DIR " systemd-analyze verify ";
#else
const std::string kVerify = "systemd-analyze verify --man=no ";
#endif

TEST(SystemdUnit, VerifiesCleanWithTheBuiltMonitor) {
  if (RunShell("systemd-analyze --version", "/dev/null") != 0)
    GTEST_SKIP() << "systemd-analyze cannot run here (Debian package systemd)";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string unit = ReadFileText(KESTROW_SOURCE_DIR "/contrib/systemd/kestrow-monitor.service.in");
  ASSERT_NE(unit.find("@KESTROW_MONITOR_PATH@"), std::string::npos);
  unit = std::regex_replace(unit, std::regex("@KESTROW_MONITOR_PATH@"), KESTROW_MONITOR);
  unit = std::regex_replace(unit, std::regex("@KESTROW_MONITOR_CONFIG@"), "/etc/kestrow/monitor.toml");
  unit = std::regex_replace(unit, std::regex("@KESTROW_CONFIG_DIR@"), "/etc/kestrow");
  EXPECT_FALSE(std::regex_search(unit, std::regex("@[A-Z_]+@"))) << "a placeholder the build fills in is left: " << unit;
  for (const char* want : {"Type=notify\n", "WatchdogSec=", "DynamicUser=yes\n", "StateDirectory=kestrow-monitor\n",
                           "ProtectSystem=strict\n", "NoNewPrivileges=yes\n", "ExecReload=/bin/kill -HUP $MAINPID\n"})
    EXPECT_NE(unit.find(want), std::string::npos) << want;
  const std::string path = dir / "kestrow-monitor.service";
  ASSERT_TRUE(WriteFileMode(path, unit, 0644));
  const std::string out = dir / "verify.txt";
  EXPECT_EQ(RunShell(kVerify + path, out), 0) << ReadFileText(out);
  // verify only warns about settings it does not understand; any word about our unit is a fault.
  EXPECT_EQ(ReadFileText(out).find("kestrow-monitor.service"), std::string::npos) << ReadFileText(out);

  // The check itself catches a broken unit.
  ASSERT_TRUE(WriteFileMode(path, std::regex_replace(unit, std::regex("Type=notify"), "Type=notfy"), 0644));
  RunShell(kVerify + path, out);
  EXPECT_NE(ReadFileText(out).find("kestrow-monitor.service"), std::string::npos);
}

// The metric families the monitor exports, from its own exposition of a live
// router that shows every line quality figure, with process figures, and
// Prometheus' own `up`.
std::set<std::string> ExportedFamilies() {
  NamedSample r{};
  r.name = "r";
  std::strcpy(r.sample.values.status, "Up");
  std::strcpy(r.sample.values.uptime, "1:00:00");
  std::strcpy(r.sample.values.ip, "203.0.113.7");
  r.sample.values.state = ReaderState::kLive;
  r.sample.values.update_age_s = 1;
  r.sample.reachable = r.sample.live = r.sample.link_up = true;
  for (int64_t& v : r.sample.values.figures.value) v = 1;   // a router that shows every line quality figure
  FigureTotalsStep(&r.sample.figure_totals, r.sample.values.figures);
  ProcessStats process;
  process.max_fds = 1024;
  const std::string text = RenderMetrics({r}, MonitorFacts{}, &process);
  std::set<std::string> families = {"up"};
  std::regex type("# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) ");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), type); it != std::sregex_iterator(); ++it)
    families.insert((*it)[1]);
  return families;
}

// A query as Prometheus gets it from Grafana: the dashboard's variables and
// Grafana's own interval variables given values.
std::string Substituted(std::string expr) {
  static const std::pair<const char*, const char*> kValues[] = {
      {"$__rate_interval", "1m"}, {"$__interval", "15s"}, {"$__range", "6h"},
      {"$job", "kestrow"}, {"$instance", ".*"}, {"$router", ".*"}};
  for (const auto& [name, value] : kValues) {
    for (size_t at = expr.find(name); at != std::string::npos; at = expr.find(name, at))
      expr.replace(at, std::strlen(name), value);
  }
  return expr;
}

// Runs promtool check rules on one recording rule per query of `exprs`; its exit status.
int PromtoolParses(const std::vector<std::string>& exprs, const TempDir& dir, std::string* output) {
  nlohmann::json rules;
  for (size_t i = 0; i < exprs.size(); ++i)
    rules.push_back({{"record", "dashboard:query" + std::to_string(i)}, {"expr", exprs[i]}});
  nlohmann::json file = {{"groups", {{{"name", "dashboard"}, {"rules", rules}}}}};
  const std::string path = dir / "dashboard-rules.yml";   // JSON is YAML
  if (!WriteFileMode(path, file.dump(2), 0644)) return -1;
  const std::string out = dir / "promtool.txt";
  int rc = RunShell("promtool check rules " + path, out);
  *output = ReadFileText(out);
  return rc;
}

TEST(GrafanaDashboard, PanelsQueriesAndMetricsHoldUp) {
  const std::string text = ReadFileText(KESTROW_SOURCE_DIR "/contrib/grafana/kestrow-dashboard.json");
  const nlohmann::json d = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(d.is_discarded()) << "not valid JSON";
  ASSERT_TRUE(d.is_object());
  EXPECT_TRUE(d["title"].is_string() && d["uid"].is_string());
  EXPECT_LE(d["uid"].get<std::string>().size(), 40u) << "Grafana's limit on a uid";
  ASSERT_TRUE(d["schemaVersion"].is_number_integer());
  ASSERT_TRUE(d["panels"].is_array() && !d["panels"].empty());
  ASSERT_TRUE(d["templating"]["list"].is_array());

  std::set<std::string> variables;
  std::vector<std::string> queries;
  for (const auto& v : d["templating"]["list"]) {
    variables.insert(v["name"].get<std::string>());
    if (v["type"] == "query") queries.push_back(v["definition"].get<std::string>());
  }
  for (const char* want : {"datasource", "job", "instance", "router"}) EXPECT_TRUE(variables.count(want)) << want;

  std::set<int> ids;
  std::set<std::string> types;
  std::vector<std::string> exprs;
  for (const auto& p : d["panels"]) {
    const std::string title = p.value("title", "");
    EXPECT_FALSE(title.empty());
    EXPECT_TRUE(ids.insert(p["id"].get<int>()).second) << "panel id used twice: " << title;
    types.insert(p["type"].get<std::string>());
    const auto& g = p["gridPos"];
    EXPECT_GE(g["x"].get<int>(), 0) << title;
    EXPECT_LE(g["x"].get<int>() + g["w"].get<int>(), 24) << title << ": wider than the grid";
    EXPECT_GT(g["h"].get<int>(), 0) << title;
    EXPECT_EQ(p["datasource"]["uid"], "${datasource}") << title << ": the chosen data source";
    ASSERT_TRUE(p["targets"].is_array() && !p["targets"].empty()) << title;
    for (const auto& t : p["targets"]) {
      EXPECT_TRUE(t["refId"].is_string()) << title;
      exprs.push_back(t["expr"].get<std::string>());
    }
  }
  // What the dashboard is for.
  for (const char* metric : {"kestrow_router_link_up", "kestrow_router_link_drops_total", "kestrow_router_outages_total",
                             "kestrow_router_transmit_bytes_per_second", "kestrow_router_receive_bytes_per_second",
                             "kestrow_router_reader_state"}) {
    EXPECT_TRUE(std::any_of(exprs.begin(), exprs.end(), [&](const std::string& e) { return e.find(metric) != std::string::npos; }))
        << "no panel shows " << metric;
  }
  for (const std::string& t : types) {
    static const std::set<std::string> kKnown = {"timeseries", "stat", "state-timeline", "bargauge", "table", "gauge"};
    EXPECT_TRUE(kKnown.count(t)) << "panel type " << t << " is not one Grafana ships";
  }

  // Every variable a query names is defined (Grafana's own begin with __).
  const std::set<std::string> families = ExportedFamilies();
  std::regex var("\\$([A-Za-z_][A-Za-z0-9_]*)"), metric("\\b((kestrow|process)_[a-z_]+|up)\\b(?=[{\\[ )]|$)");
  std::vector<std::string> all = exprs;
  all.insert(all.end(), queries.begin(), queries.end());
  for (const std::string& e : all) {
    for (auto it = std::sregex_iterator(e.begin(), e.end(), var); it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[1];
      EXPECT_TRUE(name.rfind("__", 0) == 0 || variables.count(name)) << "$" << name << " in " << e;
    }
    int named = 0;
    for (auto it = std::sregex_iterator(e.begin(), e.end(), metric); it != std::sregex_iterator(); ++it, ++named)
      EXPECT_TRUE(families.count((*it)[1])) << (*it)[1] << " in " << e << " is not exported";
    EXPECT_GT(named, 0) << "no metric in " << e;
  }

  if (RunShell("promtool --version", "/dev/null") != 0) GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<std::string> parsed;
  for (const std::string& e : exprs) parsed.push_back(Substituted(e));
  std::string output;
  EXPECT_EQ(PromtoolParses(parsed, dir, &output), 0) << output;
  // The check itself catches a query that does not parse.
  parsed.push_back("sum(rate(kestrow_router_link_drops_total[5m])");
  EXPECT_NE(PromtoolParses(parsed, dir, &output), 0) << output;
}

}  // namespace
