// The monitor with router types: the config's router_type and user, and the
// running monitor against the simulator's command-line consoles, each read
// through its bundled definition, and against its menu console with line
// quality rows, read through a test definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/config.h"
#include "run_fixture.h"
#include "status/definition.h"

namespace {

const std::string kRouters = std::string(KESTROW_SOURCE_DIR) + "/routers";

struct TypeCase {
  const char* what;
  const char* extra;    // keys added to the [[router]] table
  const char* error;    // "" for a config that loads; else inside the message
  const char* type;     // the router type read
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.what; }

class RouterTypes : public ::testing::TestWithParam<TypeCase> {
 protected:
  TempDir dir_;
};

TEST_P(RouterTypes, ConfigTakesOrRefusesIt) {
  const TypeCase& c = GetParam();
  ASSERT_TRUE(WriteFileMode(dir_ / "pw", "secret\n", 0600));
  const std::string text = std::string("[[router]]\nname = \"home\"\naddress = \"127.0.0.1\"\npassword_file = \"pw\"\n") + c.extra;
  ASSERT_TRUE(WriteFileMode(dir_ / "m.toml", text, 0644));
  const std::vector<std::string> folders = {kRouters};
  ConfigEnv env;
  env.definition_folders = &folders;
  std::vector<RouterConfig> r;
  std::string error;
  const bool ok = LoadConfigFile(dir_ / "m.toml", env, &r, &error);
  if (c.error[0] != '\0') {
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(ok) << error;
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].router_type, c.type);
  if (c.type[0] != '\0') {
    ASSERT_TRUE(r[0].def);
    EXPECT_EQ(r[0].def->name, c.type);
  } else {
    EXPECT_TRUE(!r[0].def || r[0].def.get() == &BuiltinDefinition()) << "the built-in console";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RouterTypes,
    ::testing::Values(
        TypeCase{"None", "", "", ""},
        TypeCase{"Builtin", "router_type = \"builtin\"\n", "", ""},
        TypeCase{"Table", "router_type = \"cli-table\"\n", "", "cli-table"},
        TypeCase{"KeyValueWithUser", "router_type = \"cli-keyvalue\"\nuser = \"admin\"\n", "", "cli-keyvalue"},
        TypeCase{"KeyValueWithoutUser", "router_type = \"cli-keyvalue\"\n", "m.toml:1: router \"home\": router type cli-keyvalue logs in with a user name; give user", ""},
        TypeCase{"Unknown", "router_type = \"nonesuch\"\n", "m.toml:5: router type \"nonesuch\": no nonesuch.toml in", ""},
        TypeCase{"NotAName", "router_type = \"../x\"\n", "m.toml:5: router_type \"../x\" must be a router type's name", ""},
        TypeCase{"NotAString", "router_type = 3\n", "m.toml:5: router_type must be a string", ""},
        TypeCase{"UserOnTwoLines", "user = \"a\\nb\"\n", "m.toml:5: user must be 1 to 90 bytes on one line", ""}),
    [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.what); });

// A definition with an error is named with its own file and line.
TEST(RouterTypesBroken, ABrokenDefinitionIsNamedWithItsLine) {
  TempDir dir;
  ASSERT_TRUE(WriteFileMode(dir / "pw", "secret\n", 0600));
  ASSERT_TRUE(WriteFileMode(dir / "bad.toml", "[status]\nmode = \"screen\"\ntitle = \"x\"\ncolour = 2\n", 0644));
  ASSERT_TRUE(WriteFileMode(dir / "m.toml", "[[router]]\nname = \"home\"\naddress = \"h\"\npassword_file = \"pw\"\nrouter_type = \"bad\"\n", 0644));
  const std::vector<std::string> folders = {dir.path()};
  ConfigEnv env;
  env.definition_folders = &folders;
  std::vector<RouterConfig> r;
  std::string error;
  EXPECT_FALSE(LoadConfigFile(dir / "m.toml", env, &r, &error));
  EXPECT_NE(error.find("m.toml:5: " + dir.path() + "/bad.toml:4: unknown key \"colour\" in [status]"), std::string::npos) << error;
}

struct StyleRun {
  const char* name;
  const char* style;
  const char* extra;       // router_type and user
  const char* sim_extra;   // one more simulator option; "" for none
};
void PrintTo(const StyleRun& c, std::ostream* os) { *os << c.name; }

class MonitorStyles : public MonitorRun, public ::testing::WithParamInterface<StyleRun> {};

// The monitor reaches live with the values the console shows, found through
// $XDG_DATA_HOME/kestrow/routers, and counts the router's drop once.
TEST_P(MonitorStyles, LiveWithTheValuesAndADropCountedOnce) {
  const std::string data = dir_ / "data";
  std::filesystem::create_directories(data + "/kestrow/routers");
  for (const char* f : {"cli-keyvalue.toml", "cli-table.toml"})
    std::filesystem::copy_file(kRouters + "/" + f, data + "/kestrow/routers/" + f);
  std::filesystem::copy_file(std::string(KESTROW_SOURCE_DIR) + "/tests/status/menu-figures.toml",
                             data + "/kestrow/routers/menu-figures.toml");
  // A drop 20 router seconds after the start and every 20 s of link up after it.
  std::vector<std::string> sim = {"--style", GetParam().style, "--user", "admin", "--steady", "--tx", "12",
                                  "--rx", "34", "--uptime", "3723", "--ip", "203.0.113.9", "--drop-after",
                                  "20", "--down-for", "1"};
  if (GetParam().sim_extra[0] != '\0') sim.push_back(GetParam().sim_extra);
  const std::string address = StartSim(sim);
  WriteConfig(Router("home", address, GetParam().extra));
  std::vector<std::string> args = Scaled({"--config", "m.toml", "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(mon_.Start(dir_.path(), args, {"XDG_DATA_HOME=" + data}));
  ASSERT_GT(mon_.WaitListening(), 0) << mon_.Stderr();

  WaitMetric(Series("kestrow_router_link_up", "home"), [](double v) { return v == 1; });
  // A screen draws its figure rows after the link row: wait for the last of them.
  std::string m = WaitMetric(Series("kestrow_router_resyncs_total", "home"), [](double v) { return v >= 0; });
  EXPECT_EQ(MetricValue(m, Series("kestrow_router_link_up", "home")), 1);
  EXPECT_EQ(MetricValue(m, Series("kestrow_router_transmit_bytes_per_second", "home")), 12000);
  EXPECT_EQ(MetricValue(m, Series("kestrow_router_receive_bytes_per_second", "home")), 34000);
  EXPECT_GE(MetricValue(m, Series("kestrow_router_link_uptime_seconds", "home")), 3723);
  EXPECT_NE(m.find("kestrow_router_wan_address_info{router=\"home\",address=\"203.0.113.9\"} 1"), std::string::npos) << m;
  // The line quality figures the console shows, in the metrics' units.
  for (const char* line : {"kestrow_router_snr_margin_db{router=\"home\",direction=\"down\"} 6.5",
                           "kestrow_router_attenuation_db{router=\"home\",direction=\"up\"} 18.0",
                           "kestrow_router_sync_bytes_per_second{router=\"home\",direction=\"down\"} 34000"})
    EXPECT_NE(m.find(line), std::string::npos) << line << " in:\n" << m;
  // After the drop the uptime counts from 0; below 20 s no second drop has come.
  m = WaitMetric(Series("kestrow_router_link_uptime_seconds", "home"), [](double v) { return v >= 3 && v < 20; });
  EXPECT_EQ(MetricValue(m, Series("kestrow_router_link_drops_total", "home")), 1) << m;
}

INSTANTIATE_TEST_SUITE_P(Bundled, MonitorStyles,
                         ::testing::Values(StyleRun{"KeyValue", "kv", "router_type = \"cli-keyvalue\"\nuser = \"admin\"\n", ""},
                                           StyleRun{"Table", "table", "router_type = \"cli-table\"\n", ""},
                                           StyleRun{"MenuScreenFigures", "menu", "router_type = \"menu-figures\"\n", "--figures"}),
                         [](const ::testing::TestParamInfo<StyleRun>& i) { return std::string(i.param.name); });

struct DropRun {
  const char* name;
  std::vector<std::string> sim;   // the console style's options
  const char* extra;              // router_type and user
};
void PrintTo(const DropRun& c, std::ostream* os) { *os << c.name; }

class MonitorDropLength : public MonitorRun, public ::testing::WithParamInterface<DropRun> {};

// A drop of 3 s on each console. The menu console is seen every second; the
// command consoles are read every 5 s (and a pager's quiet second), so a
// reading sees the line down or none does, by chance. Either way the outage
// ends when the router's uptime says the line came up and starts in the
// middle of what bounds its start, so it is off from the 3 s by at most half
// the time between two readings, and a second of rounding. (Had it ended at the
// reading that shows the line up, a drop that no reading saw would last
// nothing.) Every uptime is shown as H:MM:SS.
TEST_P(MonitorDropLength, ADropOfThreeSecondsEndsWhenTheRouterSaysTheLineCameUp) {
  const std::string data = dir_ / "data";
  std::filesystem::create_directories(data + "/kestrow/routers");
  for (const char* f : {"cli-keyvalue.toml", "cli-table.toml"})
    std::filesystem::copy_file(kRouters + "/" + f, data + "/kestrow/routers/" + f);
  std::vector<std::string> sim = {"--user", "admin", "--steady", "--uptime", "3723", "--drop-after", "40",
                                  "--down-for", "3"};
  sim.insert(sim.end(), GetParam().sim.begin(), GetParam().sim.end());
  WriteConfig(Router("home", StartSim(sim), GetParam().extra));
  ASSERT_TRUE(mon_.Start(dir_.path(), Scaled({"--config", "m.toml", "--listen", "127.0.0.1:0", "--json"}),
                         {"XDG_DATA_HOME=" + data}));
  ASSERT_GT(mon_.WaitListening(), 0) << mon_.Stderr();

  const std::string line_drops = "kestrow_router_outages_total{router=\"home\",cause=\"line_drop\"}";
  const std::string downtime = Series("kestrow_router_downtime_seconds_total", "home");
  std::string m = WaitMetric(Series("kestrow_router_link_up", "home"), [](double v) { return v == 1; });
  ASSERT_EQ(MetricValue(m, line_drops), 0) << m;
  const double before = MetricValue(m, downtime);   // a line seen down at the very start, if any
  m = WaitMetric(line_drops, [](double v) { return v >= 1; });
  EXPECT_EQ(MetricValue(m, line_drops), 1) << m;
  const double length = MetricValue(m, downtime) - before;
  mon_.Signal(SIGTERM);
  ASSERT_EQ(mon_.WaitExit(kHang), 0) << mon_.Stderr();

  // Whether a reading showed the line down with the drop: its status event
  // comes with the drop's, within a second.
  double drop_at = -1;
  std::vector<double> down_at;
  const std::regex clock("[0-9]+:[0-5][0-9]:[0-5][0-9]");
  std::istringstream out(mon_.Stdout());
  for (std::string line; std::getline(out, line);) {
    const auto j = nlohmann::json::parse(line);
    if (j["type"] == "sample" && j.contains("uptime")) {
      EXPECT_TRUE(std::regex_match(j["uptime"].get<std::string>(), clock)) << line;
    }
    if (j["type"] != "event") continue;
    if (j["event"] == "drop" && drop_at < 0) {
      drop_at = j["time"].get<double>();
      EXPECT_TRUE(std::regex_match(j["previous_uptime"].get<std::string>(), clock)) << line;
      EXPECT_TRUE(std::regex_match(j["uptime"].get<std::string>(), clock)) << line;
    }
    if (j["event"] == "status" && j["status"] == "Down") down_at.push_back(j["time"].get<double>());
  }
  ASSERT_GE(drop_at, 0) << mon_.Stdout();
  bool seen_down = false;
  for (double t : down_at) seen_down = seen_down || std::fabs(t - drop_at) <= 1.0;
  std::printf("%s: a 3 s drop lasted %.0f s (%s)\n", GetParam().name, length,
              seen_down ? "a reading showed it down" : "no reading showed it down");
  RecordProperty("outage_seconds", static_cast<int>(length));
  if (GetParam().sim.empty()) {
    EXPECT_TRUE(seen_down);
    EXPECT_GE(length, 2);
    EXPECT_LE(length, 4);
  } else {
    EXPECT_NEAR(length, 3, 4.5);
    if (!seen_down) {
      EXPECT_GE(length, 1) << "it starts before the drop was seen";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Consoles, MonitorDropLength,
    ::testing::Values(DropRun{"Menu", {}, ""},
                      DropRun{"KeyValue", {"--style", "kv"}, "router_type = \"cli-keyvalue\"\nuser = \"admin\"\n"},
                      DropRun{"Table", {"--style", "table"}, "router_type = \"cli-table\"\n"}),
    [](const ::testing::TestParamInfo<DropRun>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The gadget's profile names its router type and user name; the monitor's
// --profile reads them, and refuses a type it cannot find.
TEST(RouterTypesProfile, TheProfilesRouterTypeAndUserAreRead) {
  TempDir dir;
  const std::string data = dir / "data";
  std::filesystem::create_directories(data + "/kestrow/routers");
  std::filesystem::copy_file(kRouters + "/cli-keyvalue.toml", data + "/kestrow/routers/cli-keyvalue.toml");
  struct Case {
    const char* type;
    const char* user;
    bool ok;
  };
  for (const Case& c : {Case{"cli-keyvalue", "admin", true}, Case{"", "", true}, Case{"nonesuch", "", false}}) {
    Settings s;
    SetDefaultSettings(&s, 0);
    std::strcpy(s.password, "pw");
    std::snprintf(s.router_type, sizeof s.router_type, "%s", c.type);
    std::snprintf(s.router_user, sizeof s.router_user, "%s", c.user);
    ASSERT_EQ(SaveSettings(&s, (dir / "Kestrow.INI").c_str()), 0);
    const char* was = std::getenv("XDG_DATA_HOME");
    const std::string kept = was ? was : "";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::vector<RouterConfig> r;
    std::string error;
    const bool ok = LoadProfileRouter(dir / "Kestrow.INI", nullptr, &r, &error);
    if (was) setenv("XDG_DATA_HOME", kept.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(ok, c.ok) << c.type << ": " << error;
    if (!ok) {
      EXPECT_NE(error.find("ROUTERTYPE \"nonesuch\""), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(r[0].router_type, c.type);
    EXPECT_EQ(r[0].user, c.user);
    EXPECT_EQ(r[0].def != nullptr, c.type[0] != '\0');
  }
}

}  // namespace
