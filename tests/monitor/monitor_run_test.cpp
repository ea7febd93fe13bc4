// kestrow-monitor as a user runs it, against kestrow-routersim over real TCP on
// 127.0.0.1: live metrics, a drop, an unreachable router, JSON lines, --once,
// usage errors and a listen port in use.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/revision.h"   // KESTROW_REVISION, as the monitor was built with
#include "run_fixture.h"

namespace {

// The whole test reads one scrape: WaitMetric returns the text in which the uptime condition first
// held, so the checks on router figures, process figures and promtool all speak of the same
// moment.
TEST_F(MonitorRun, LiveRouterMetricsPassPromtool) {
  WriteConfig(Router("home", StartSim({"--tx", "100", "--rx", "2000", "--steady"})));
  StartMonitor();
  // 3723 s is 1:02:03 (3600 + 120 + 3). A router not yet reached shows an uptime of -1, so this
  // wait also makes sure that the status was read before the figures below are compared.
  std::string text = WaitMetric(Series("kestrow_router_link_uptime_seconds", "home"), [](double v) { return v >= 3723; });
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_up", "home")), 1);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_reachable", "home")), 1);
  // The simulator's --tx and --rx count units of 8 kb/s, and 1 kb/s is 125 bytes per second: 100 *
  // 8 = 800 kb/s gives 100000 bytes/s, and 2000 gives 2000000. Equality holds only while the rates
  // do not vary, hence --steady.
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_transmit_bytes_per_second", "home")), 100 * 8 * 125);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_receive_bytes_per_second", "home")), 2000 * 8 * 125);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_drops_total", "home")), 0);
  // A cause that has not occurred must still have its series, at 0, so each one is looked up by
  // its label.
  for (const char* cause : {"line_drop", "line_down", "router_unreachable", "connection_ended", "wrong_password"})
    EXPECT_EQ(MetricValue(text, "kestrow_router_outages_total{router=\"home\",cause=\"" + std::string(cause) + "\"}"), 0)
        << cause;
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_downtime_seconds_total", "home")), 0);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_unwatched_seconds_total", "home")), 0);
  // One attempt means that the first connection was kept up to this scrape, with no reconnect
  // behind the good figures.
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_connection_attempts_total", "home")), 1);
  EXPECT_GE(MetricValue(text, Series("kestrow_router_last_update_age_seconds", "home")), 0);
  EXPECT_EQ(MetricValue(text, "kestrow_router_line_status{router=\"home\",status=\"up\"}"), 1);
  EXPECT_EQ(MetricValue(text, "kestrow_router_line_status{router=\"home\",status=\"down\"}"), 0);
  EXPECT_EQ(MetricValue(text, "kestrow_router_reader_state{router=\"home\",state=\"live\"}"), 1);
  EXPECT_EQ(MetricValue(text, "kestrow_router_reader_state{router=\"home\",state=\"stale\"}"), 0);
  EXPECT_EQ(MetricValue(text, "kestrow_router_wan_address_info{router=\"home\",address=\"203.0.113.7\"}"), 1) << text;
  // The version and revision macros are string literals that the compiler joins with their
  // neighbours, so a test built with other values than the monitor fails here.
  EXPECT_EQ(MetricValue(text, "kestrow_build_info{version=\"" KESTROW_VERSION "\",revision=\"" KESTROW_REVISION "\"}"), 1);
  EXPECT_EQ(MetricValue(text, "kestrow_routers_configured"), 1);
  EXPECT_EQ(MetricValue(text, "kestrow_routers_watched"), 1);
  EXPECT_EQ(MetricValue(text, "kestrow_config_last_reload_successful"), 1);
  EXPECT_EQ(MetricValue(text, "kestrow_shard_info{shard=\"1\",shards=\"1\"}"), 1);
  // The process figures of the monitor itself.
  EXPECT_GT(MetricValue(text, "process_resident_memory_bytes"), 1e5);
  // Resident memory is the part of the address space that is in RAM, so it cannot exceed the
  // virtual size.
  EXPECT_GE(MetricValue(text, "process_virtual_memory_bytes"), MetricValue(text, "process_resident_memory_bytes"));
  EXPECT_GE(MetricValue(text, "process_cpu_seconds_total"), 0);
  EXPECT_GE(MetricValue(text, "process_open_fds"), 4) << "stdio and the listening socket at least";
  EXPECT_GE(MetricValue(text, "process_max_fds"), MetricValue(text, "process_open_fds"));
  // The start must fall in a window around the config load: with a load at 1000 it must be above
  // 940 and at most 1001. The second beyond the load leaves room for two timestamps that do not
  // agree exactly.
  const double started = MetricValue(text, "process_start_time_seconds");
  EXPECT_GT(started, MetricValue(text, "kestrow_config_last_reload_success_timestamp_seconds") - 60);
  EXPECT_LE(started, MetricValue(text, "kestrow_config_last_reload_success_timestamp_seconds") + 1)
      << "the config is loaded after the process starts";

  ASSERT_TRUE(WriteFileMode(dir_ / "scrape.txt", text, 0600));
  // promtool reads the saved scrape on its stdin, and both its output streams go to a file so that
  // a failure can show what it objected to. If promtool is not on the PATH the shell returns a
  // nonzero status and the check fails.
  std::string cmd = "promtool check metrics < " + (dir_ / "scrape.txt") + " > " + (dir_ / "promtool.txt") + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadFileText(dir_ / "promtool.txt") << "\n" << text;

  int status = 0;
  EXPECT_EQ(HttpGet(mon_.port(), "/healthz", &status), "ok\n");
  EXPECT_EQ(status, 200);
  // Only the status matters for an unknown path; the body is ignored.
  HttpGet(mon_.port(), "/nothing", &status);
  EXPECT_EQ(status, 404);
}

TEST_F(MonitorRun, DropIsCountedAndLoggedOnce) {
  // On the shared time scale the drop comes after a fifth of a second.
  WriteConfig(Router("home", StartSim({"--drop-after", "2", "--down-for", "1", "--uptime", "7"}),
                     "log = true"));
  StartMonitor({"--json"});
  WaitMetric(Series("kestrow_router_link_drops_total", "home"), [](double v) { return v >= 1; });
  // The monitor is stopped before its events and its log are compared. While it runs, a further
  // drop could be in one and not yet in the other, and the counts would differ.
  mon_.Signal(SIGTERM);
  ASSERT_EQ(mon_.WaitExit(kHang), 0) << mon_.Stderr();

  // Every drop the monitor reported is one line of the router's disconnect log.
  int drop_events = 0;
  std::istringstream out(mon_.Stdout());
  for (std::string line; std::getline(out, line);) {
    // A line that is not JSON makes parse throw, which fails the test.
    auto j = nlohmann::json::parse(line);
    // Looking up a key that is absent gives null, which equals no string, so samples and other
    // events simply pass by.
    if (j["type"] == "event" && j["event"] == "drop") {
      ++drop_events;
      EXPECT_EQ(j["router"], "home");
      // The uptime starts at 7 and the line drops after 2, so the first drop reads about 0:00:09;
      // later ones count from zero again and stay within one digit as well.
      EXPECT_TRUE(std::regex_match(j["previous_uptime"].get<std::string>(), std::regex("0:00:0[0-9]")))
          << line;
      EXPECT_EQ(j["uptime"], "0:00:00") << line;
    }
  }
  std::string log = ReadFileText(dir_ / "Router-home.Log");
  std::regex entry("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} 0:00:0[0-9]\r\n");
  int log_lines = 0;
  // The iterator steps through the matches without overlap, and a default-constructed one marks
  // the end.
  for (auto it = std::sregex_iterator(log.begin(), log.end(), entry); it != std::sregex_iterator(); ++it) ++log_lines;
  EXPECT_GE(drop_events, 1);
  EXPECT_EQ(log_lines, drop_events) << log;
  // An entry has 29 bytes: date 10, space 1, time 8, space 1, uptime 7, CR LF 2. Two entries must
  // therefore make a log of exactly 58 bytes, and anything between or after them shows up as a
  // difference.
  EXPECT_EQ(log.size(), static_cast<size_t>(log_lines) * 29) << "stray bytes in the log: " << log;
}

// Outages as the outage rule counts them, one router for each cause: a line
// that drops and comes back, a router that closes each session after 5 s and
// is connected again, and one that never answers, whose outage is under way.
TEST_F(MonitorRun, OutagesAreCountedByCauseWithTheirDowntime) {
  WriteConfig(Router("drops", StartSim({"--drop-after", "2", "--down-for", "2", "--uptime", "7"})) +
              Router("closes", StartSim({"--close-after", "5"})) +
              Router("gone", "127.0.0.1:" + std::to_string(ClosedPort())));
  StartMonitor();
  // Builds the name of the outage series for one router and cause, with the labels in the order
  // the monitor writes them.
  auto outages = [](const std::string& name, const char* cause) {
    return "kestrow_router_outages_total{router=\"" + name + "\",cause=\"" + cause + "\"}";
  };
  WaitMetric(outages("drops", "line_drop"), [](double v) { return v >= 1; });
  WaitMetric(outages("closes", "connection_ended"), [](double v) { return v >= 1; });
  // This scrape comes after both waits above, and counters only grow, so its text also holds the
  // drop and the ended connection that they saw.
  std::string text = WaitMetric(Series("kestrow_router_unwatched_seconds_total", "gone"), [](double v) { return v >= 2; });
  // The line was down for about 2 s each time; an outage lasts at least as long.
  EXPECT_GE(MetricValue(text, Series("kestrow_router_downtime_seconds_total", "drops")), 1) << text;
  EXPECT_EQ(MetricValue(text, outages("drops", "router_unreachable")), 0) << text;
  EXPECT_EQ(MetricValue(text, outages("drops", "connection_ended")), 0) << text;
  EXPECT_EQ(MetricValue(text, outages("closes", "line_drop")), 0) << "the uptime went on counting: no drop";
  // The router never answered: its watching gap has not ended, but its unwatched
  // time counts; it is no downtime of the line.
  EXPECT_EQ(MetricValue(text, outages("gone", "router_unreachable")), 0) << text;
  EXPECT_EQ(MetricValue(text, outages("gone", "line_drop")), 0);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_downtime_seconds_total", "gone")), 0) << text;
  // A router closing its sessions is watching trouble, not the line.
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_downtime_seconds_total", "closes")), 0) << text;

  // Counters never go back between scrapes.
  const double before = MetricValue(text, Series("kestrow_router_unwatched_seconds_total", "gone"));
  // The new value must be strictly greater: the gap is still open, and its seconds have to show
  // while it lasts, not only once it ends.
  std::string later = WaitMetric(Series("kestrow_router_unwatched_seconds_total", "gone"),
                                 [&](double v) { return v > before; });
  EXPECT_GE(MetricValue(later, outages("drops", "line_drop")), MetricValue(text, outages("drops", "line_drop")));

  // The later scrape goes to promtool, as it has several routers and nonzero outage counts in the
  // same metric families.
  ASSERT_TRUE(WriteFileMode(dir_ / "scrape.txt", later, 0600));
  std::string cmd = "promtool check metrics < " + (dir_ / "scrape.txt") + " > " + (dir_ / "promtool.txt") + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadFileText(dir_ / "promtool.txt") << "\n" << later;
}

TEST_F(MonitorRun, UnreachableRouterIsReportedAndRetried) {
  std::string live = StartSim();
  // The refused router stands first in the config, so the link of "home" coming up also shows that
  // a failing router does not hold up the one after it.
  WriteConfig(Router("gone", "127.0.0.1:" + std::to_string(ClosedPort())) + Router("home", live));
  StartMonitor();
  // The first retry comes after 2 s; a second attempt shows the back-off at work.
  std::string text = WaitMetric(Series("kestrow_router_connection_attempts_total", "gone"), [](double v) { return v >= 2; });
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_reachable", "gone")), 0);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_up", "gone")), 0);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_uptime_seconds", "gone")), -1) << "no uptime for a router not reached";
  // The line of a router that was not reached is "unknown" and not "down": nothing was read that
  // could tell.
  EXPECT_EQ(MetricValue(text, "kestrow_router_line_status{router=\"gone\",status=\"unknown\"}"), 1);
  // The search stops before the address label, so a series with whatever address, even an empty
  // one, would be found.
  EXPECT_EQ(text.find("kestrow_router_wan_address_info{router=\"gone\""), std::string::npos);
  WaitMetric(Series("kestrow_router_link_up", "home"), [](double v) { return v == 1; });
  EXPECT_NE(mon_.Stderr().find("router gone: not reachable (Router Refused); retrying"), std::string::npos)
      << mon_.Stderr();
}

TEST_F(MonitorRun, JsonLinesParseBack) {
  WriteConfig(Router("home", StartSim({"--tx", "64", "--rx", "1024", "--steady"})));
  StartMonitor({"--json"});
  WaitMetric(Series("kestrow_router_link_up", "home"), [](double v) { return v == 1; });
  // The metric can turn to 1 before a sample has reached stdout. Without this wait the signal
  // could come too early and saw_live would stay false.
  ASSERT_TRUE(PollUntil([&] { return mon_.Stdout().find("\"uptime_seconds\"") != std::string::npos; }, kHang, 50));
  mon_.Signal(SIGINT);
  ASSERT_EQ(mon_.WaitExit(kHang), 0) << mon_.Stderr();

  bool saw_live = false, saw_state = false, saw_status = false;
  std::istringstream out(mon_.Stdout());
  int lines = 0;
  for (std::string line; std::getline(out, line); ++lines) {
    nlohmann::json j;
    // An assertion, not an expectation: the fields below mean nothing if the line did not parse.
    ASSERT_NO_THROW(j = nlohmann::json::parse(line)) << line;
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["router"], "home");
    EXPECT_TRUE(j["time"].is_number());
    // Samples from before the link came up are valid too, but have no figures to compare; they
    // fall to the last branch, which checks their type alone.
    if (j["type"] == "sample" && j["link_up"] == true) {
      saw_live = true;
      EXPECT_EQ(j["status"], "Up");
      // As in the metrics, the simulator's units are 8 kb/s: 64 * 8 = 512 and 1024 * 8 = 8192.
      EXPECT_EQ(j["tx_kbps"], 512);
      EXPECT_EQ(j["rx_kbps"], 8192);
      EXPECT_EQ(j["ip"], "203.0.113.7");
      EXPECT_GE(j["uptime_seconds"].get<int64_t>(), 3723);
    } else if (j["type"] == "event") {
      saw_state |= j["event"] == "state" && j["state"] == "live";
      saw_status |= j["event"] == "status" && j["status"] == "Up";
    } else {
      EXPECT_EQ(j["type"], "sample");
    }
  }
  // The loop would pass on empty output, so each kind of line must have been seen at least once.
  EXPECT_TRUE(saw_live && saw_state && saw_status) << mon_.Stdout();
}

struct OnceCase {
  const char* what;
  int routers_up;      // simulators that run
  bool one_down;       // a router with nothing listening
  const char* extra;   // an extra argument, or null
  int exit_code;
  const char* output;  // expected on stdout (or stderr for code 2)
};
// GoogleTest finds this function through the parameter's namespace and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const OnceCase& c, std::ostream* os) { *os << c.what; }

class MonitorOnce : public MonitorRun, public ::testing::WithParamInterface<OnceCase> {};

TEST_P(MonitorOnce, ExitCode) {
  const OnceCase& c = GetParam();
  std::string config;
  // The names up0, up1 follow the order of the config, and the expected outputs rely on both.
  for (int i = 0; i < c.routers_up; ++i) config += Router("up" + std::to_string(i), StartSim());
  if (c.one_down) config += Router("down", "127.0.0.1:" + std::to_string(ClosedPort()));
  // A file with only a comment is valid TOML, so the BadConfig case fails for its lack of routers
  // and not for its syntax.
  if (config.empty()) config = "# nothing\n";
  WriteConfig(config);
  std::vector<std::string> args = {"--config", "m.toml", "--once"};
  if (c.extra) args.push_back(c.extra);
  ASSERT_TRUE(mon_.Start(dir_.path(), Scaled(args)));
  EXPECT_EQ(mon_.WaitExit(60000), c.exit_code) << mon_.Stdout() << mon_.Stderr();
  std::string said = c.exit_code == 2 ? mon_.Stderr() : mon_.Stdout();
  // The pattern may match anywhere in the output. A dot does not match a line break here, so
  // patterns with an explicit \n also fix the order of the lines.
  EXPECT_TRUE(std::regex_search(said, std::regex(c.output))) << said;
}

// The exit codes are 0 when every router is up, 1 when one is not and 2 for a bad config or
// option. The uptime pattern starts at the simulator's 1:02:03 and allows six more seconds. The
// Json row depends on the order of keys within an object: link_up and reachable come before
// router.
const OnceCase kOnce[] = {
    {"AllUp", 2, false, nullptr, 0, "up0: up \\(Up\\) tx [0-9]+ kb/s rx [0-9]+ kb/s uptime 1:02:0[3-9] ip 203\\.0\\.113\\.7\nup1: up"},
    {"OneDown", 1, true, nullptr, 1, "up0: up \\(Up\\)[^\n]*\ndown: down \\(Router Refused\\)\n"},
    {"Json", 1, true, "--json", 1, "\"link_up\":true.*\"router\":\"up0\"[^\n]*\n.*\"reachable\":false,\"router\":\"down\""},
    {"BadConfig", 0, false, nullptr, 2, "m\\.toml: no \\[\\[router\\]\\] table"},
    {"BadOption", 1, false, "--pasword=x", 2, "--pasword"},
    {"BadTimeout", 1, false, "--timeout=0", 2, "--timeout"},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, MonitorOnce, ::testing::ValuesIn(kOnce),
                         [](const ::testing::TestParamInfo<OnceCase>& i) { return std::string(i.param.what); });

TEST_F(MonitorRun, UsageErrorsExitTwo) {
  struct { std::vector<std::string> args; const char* says; } cases[] = {
      {{}, "give the routers with --config FILE or --profile"},
      {{"--config", "m.toml", "--profile", "Kestrow.INI"}, "excludes"},
      {{"--config", "m.toml", "--listen", "127.0.0.1"}, "--listen 127.0.0.1: expected ADDRESS:PORT"},
      {{"--config", "m.toml", "--listen", "127.0.0.1:70000"}, "the port must be a number from 0 to 65535"},
      {{"--config", "missing.toml"}, "missing.toml: cannot read config: No such file or directory"},
      {{"--config", "m.toml", "--shard", "4/3"}, "--shard 4/3: shard 4 of 3: K is at most N"},
      {{"--config", "m.toml", "--shard", "two"}, "--shard two: expected K/N with 1 <= K <= N <= 1000"},
  };
  // The config itself is good, so the rows that name it can fail only through their other
  // arguments. Nothing needs to answer at its address, since each of these runs ends with a usage
  // error.
  WriteConfig(Router("home", "127.0.0.1:1"));
  for (const auto& c : cases) {
    ASSERT_TRUE(mon_.Start(dir_.path(), c.args));
    EXPECT_EQ(mon_.WaitExit(kHang), 2) << c.says;
    EXPECT_NE(mon_.Stderr().find(c.says), std::string::npos) << mon_.Stderr();
  }
  // Asking for the version or the help is no error: the answer goes to stdout with exit code 0,
  // and no routers have to be given.
  ASSERT_TRUE(mon_.Start(dir_.path(), {"--version"}));
  EXPECT_EQ(mon_.WaitExit(kHang), 0);
  EXPECT_EQ(mon_.Stdout(), "kestrow-monitor " KESTROW_VERSION "\n");
  ASSERT_TRUE(mon_.Start(dir_.path(), {"--help"}));
  EXPECT_EQ(mon_.WaitExit(kHang), 0);
  EXPECT_NE(mon_.Stdout().find("--listen"), std::string::npos);
}

TEST_F(MonitorRun, ListenPortInUseIsAClearError) {
  int port = 0;
  int fd = BoundSocket(&port);
  ASSERT_GE(fd, 0);
  // Binding alone may not be enough: on Linux two sockets with SO_REUSEADDR can share a port while
  // neither listens. A listening socket makes the monitor's attempt fail for certain.
  ASSERT_EQ(listen(fd, 1), 0);
  WriteConfig(Router("home", "127.0.0.1:1"));
  ASSERT_TRUE(mon_.Start(dir_.path(), {"--config", "m.toml", "--listen", "127.0.0.1:" + std::to_string(port)}));
  EXPECT_EQ(mon_.WaitExit(kHang), 2);
  EXPECT_NE(mon_.Stderr().find("cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use"),
            std::string::npos)
      << mon_.Stderr();
  // Closed only after the monitor has exited, so that the port stays taken for its whole run.
  close(fd);
}

}  // namespace

namespace {

// The "Threads:" count of process `pid`, or -1.
int ThreadsOf(pid_t pid) {
  std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
  std::smatch m;
  // The line breaks at both ends tie the match to a whole line of the status text: "Threads:", a
  // tab and 5 gives 5. Without such a line the result is -1.
  static const std::regex re("\nThreads:\\s+([0-9]+)\n");
  return std::regex_search(status, m, re) ? std::stoi(m[1]) : -1;
}

// One simulator process serving many routers, each on its own port with its own
// link, watched by one monitor with as many threads as for a single router.
TEST_F(MonitorRun, ManyRoutersOfOneSimulatorOnAsManyThreadsAsOne) {
  constexpr int kRouters = 40;
  // MonitorProcess serves here to run the simulator: the last argument of Start names the program,
  // and its stdout is collected in the same way.
  MonitorProcess sim;
  ASSERT_TRUE(sim.Start(dir_.path(),
                        {"--count", std::to_string(kRouters), "--password", "secret", "--steady", "--time-scale", kTimeScale},
                        {}, KESTROW_ROUTERSIM));
  std::vector<std::string> ports;
  // The simulator prints one port a line. Each poll reads its whole output again, so the list is
  // cleared first or ports would be counted twice. A simulator that has exited ends the wait
  // early, and the assertion below then shows its stderr.
  ASSERT_TRUE(PollUntil([&] {
    std::istringstream out(sim.Stdout());
    ports.clear();
    for (std::string line; std::getline(out, line);) ports.push_back(line);
    return static_cast<int>(ports.size()) == kRouters || !sim.Running();
  }, kHang, 20));
  // The lambda below indexes ports up to kRouters - 1, so a short list must end the test here.
  ASSERT_EQ(static_cast<int>(ports.size()), kRouters) << sim.Stderr();

  // Runs a fresh monitor on the first `routers` ports and returns its thread count once all of
  // them are live.
  auto live_threads = [&](int routers) {
    std::string config;
    for (int i = 0; i < routers; ++i) config += Router("r" + std::to_string(i), "127.0.0.1:" + ports[i]);
    WriteConfig(config);
    StartMonitor();
    for (int i = 0; i < routers; ++i)
      WaitMetric(Series("kestrow_router_link_up", "r" + std::to_string(i)), [](double v) { return v == 1; });
    // Read after every link is up, when a thread for each router would have to exist, and before
    // the signal, since the /proc entry goes with the process.
    const int threads = ThreadsOf(mon_.pid());
    mon_.Signal(SIGTERM);
    EXPECT_EQ(mon_.WaitExit(kHang), 0) << mon_.Stderr();
    return threads;
  };
  const int one = live_threads(1);
  const int many = live_threads(kRouters);
  // Two failed readings would both be -1 and compare equal, so one count must be shown to be real.
  EXPECT_GT(one, 0);
  EXPECT_EQ(many, one) << "threads grow with the routers";
}

}  // namespace
