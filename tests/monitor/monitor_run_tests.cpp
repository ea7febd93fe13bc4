// kestrow-monitor as a user runs it, against kestrow-routersim over real TCP on
// 127.0.0.1: live metrics, a drop, an unreachable router, JSON lines, --once,
// signals, reloads, the gadget's profile, and a listen port in use.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor_support.h"
#include "sim_process.h"

namespace {

// Drives the monitor as a separate process through its config, arguments, environment and signals,
// and checks its metrics, output, log and exit code. The `MonitorRun` fixture owns the temporary
// directory, the simulators and the monitor; a test starts simulators, writes m.toml from their
// addresses, starts the monitor and then polls, because each effect shows up some time after its
// cause. Two small peers stand in where the simulator does not fit: `NotifySocket` receives the
// messages meant for systemd, and `SilentRouter` is a router that stops talking.
const int kHang = 20000;   // ms: a generous bound for what should come in a second or two

// `series` for router `name`: `metric{router="name"}`.
std::string Series(const std::string& metric, const std::string& name) {
  // The name goes in without escaping, so it must not hold a quote or a backslash. For a router
  // from a profile the name is its address.
  return metric + "{router=\"" + name + "\"}";
}

// Shared set-up for the tests below. The helpers that return void use ASSERT, which leaves only
// the helper itself; those that return a string have to use EXPECT, since ASSERT cannot return a
// value.
class MonitorRun : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. "pw" is the password file that each
  // table written by Router() refers to.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(WriteFileMode(dir_ / "pw", "secret\n", 0600));
  }

  // Starts a simulator asking for "secret", with extra `args`; its address.
  std::string StartSim(const std::vector<std::string>& args = {}) {
    // Held by pointer, so that a simulator stays where it is when the vector grows. All of them
    // live until the fixture is destroyed.
    sims_.push_back(std::make_unique<SimProcess>());
    std::vector<std::string> all = {"--password", "secret"};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_TRUE(sims_.back()->Start(all));
    return sims_.back()->address();
  }

  // One [[router]] table.
  static std::string Router(const std::string& name, const std::string& address, const std::string& extra = "") {
    return "[[router]]\nname = \"" + name + "\"\naddress = \"" + address + "\"\npassword_file = \"pw\"\n" +
           extra + "\n";
  }

  // Writes over the same m.toml each time; a running monitor takes up the new text only after
  // SIGHUP.
  void WriteConfig(const std::string& text) { ASSERT_TRUE(WriteFileMode(dir_ / "m.toml", text, 0644)); }

  // Starts the monitor on the config with `args`; waits for its port.
  void StartMonitor(const std::vector<std::string>& args = {}) {
    // Port 0 lets the system pick a free port, so that tests can run side by side. WaitListening()
    // finds out which it was, and the scrapes then use mon_.port().
    std::vector<std::string> all = {"--config", "m.toml", "--listen", "127.0.0.1:0"};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_TRUE(mon_.Start(dir_.path(), all));
    ASSERT_GT(mon_.WaitListening(), 0) << mon_.Stderr();
  }

  std::string Metrics() { return HttpGet(mon_.port(), "/metrics"); }

  // Polls /metrics until `series` has a value satisfying `pred`; the last scrape.
  std::string WaitMetric(const std::string& series, const std::function<bool(double)>& pred) {
    // Declared outside the lambda so that the last scrape outlives the polling. After a time-out
    // it is still returned: the failure is recorded, but the test goes on with a scrape that did
    // not satisfy `pred`.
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
  // Declared last and so destroyed first, ahead of the simulators it talks to and the directory it
  // runs in.
  MonitorProcess mon_;
};

TEST_F(MonitorRun, LiveRouterMetricsPassPromtool) {
  WriteConfig(Router("home", StartSim({"--tx", "100", "--rx", "2000", "--steady"})));
  StartMonitor();
  // The simulator's uptime starts at 1:02:03, which is 3723 s. Reaching it shows that a status
  // screen has been read.
  std::string text = WaitMetric(Series("kestrow_router_link_uptime_seconds", "home"), [](double v) { return v >= 3723; });
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_up", "home")), 1);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_reachable", "home")), 1);
  // The unit steps are spelled out: 100 * 8 gives 800 kb/s, times 125 bytes per kilobit gives
  // 100000 bytes/s.
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_transmit_bytes_per_second", "home")), 100 * 8 * 125);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_receive_bytes_per_second", "home")), 2000 * 8 * 125);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_drops_total", "home")), 0);
  // Exactly one attempt: the first connection worked and has been kept since.
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_connection_attempts_total", "home")), 1);
  EXPECT_GE(MetricValue(text, Series("kestrow_router_last_update_age_seconds", "home")), 0);
  EXPECT_EQ(MetricValue(text, "kestrow_router_status_info{router=\"home\",status=\"Up\"}"), 1);
  EXPECT_EQ(MetricValue(text, "kestrow_build_info{version=\"" KESTROW_VERSION "\"}"), 1);

  ASSERT_TRUE(WriteFileMode(dir_ / "scrape.txt", text, 0600));
  std::string cmd = "promtool check metrics < " + (dir_ / "scrape.txt") + " > " + (dir_ / "promtool.txt") + " 2>&1";
  // An exit status of 0 is promtool's approval; the file with its output is read only for the
  // failure message.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadFileText(dir_ / "promtool.txt") << "\n" << text;

  int status = 0;
  EXPECT_EQ(HttpGet(mon_.port(), "/healthz", &status), "ok\n");
  EXPECT_EQ(status, 200);
  HttpGet(mon_.port(), "/nothing", &status);
  EXPECT_EQ(status, 404);
}

TEST_F(MonitorRun, DropIsCountedAndLoggedOnce) {
  WriteConfig(Router("home", StartSim({"--drop-after", "2", "--down-for", "1", "--uptime", "7"}), "log = true"));
  StartMonitor({"--json"});
  WaitMetric(Series("kestrow_router_link_drops_total", "home"), [](double v) { return v >= 1; });
  mon_.Signal(SIGTERM);
  // Waiting for the exit settles both stdout and the log, so their counts can be compared for
  // equality even if the line dropped more than once.
  ASSERT_EQ(mon_.WaitExit(kHang), 0) << mon_.Stderr();

  // Every drop the monitor reported is one line of the router's disconnect log.
  int drop_events = 0;
  std::istringstream out(mon_.Stdout());
  for (std::string line; std::getline(out, line);) {
    auto j = nlohmann::json::parse(line);
    if (j["type"] == "event" && j["event"] == "drop") {
      ++drop_events;
      EXPECT_EQ(j["router"], "home");
      // The uptime starts at 7 s and the line drops after 2 s, so the last value seen is about
      // 0:00:09 and still fits one digit.
      EXPECT_TRUE(std::regex_match(j["previous_uptime"].get<std::string>(), std::regex("0:00:0[0-9]")))
          << line;
      EXPECT_EQ(j["uptime"], "0:00:00") << line;
    }
  }
  std::string log = ReadFileText(dir_ / "Router-home.Log");
  std::regex entry("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} 0:00:0[0-9]\r\n");
  int log_lines = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), entry); it != std::sregex_iterator(); ++it) ++log_lines;
  EXPECT_GE(drop_events, 1);
  EXPECT_EQ(log_lines, drop_events) << log;
  // Each entry has 10 + 1 + 8 + 1 + 7 + 2 = 29 bytes. The search would skip over text it does not
  // match, so only the size shows up stray bytes.
  EXPECT_EQ(log.size(), static_cast<size_t>(log_lines) * 29) << "stray bytes in the log: " << log;
}

TEST_F(MonitorRun, UnreachableRouterIsReportedAndRetried) {
  // Started before ClosedPort() is called, so that the port picked there is not the one this
  // simulator uses.
  std::string live = StartSim();
  WriteConfig(Router("gone", "127.0.0.1:" + std::to_string(ClosedPort())) + Router("home", live));
  StartMonitor();
  // The first retry comes after 2 s; a second attempt shows the back-off at work.
  std::string text = WaitMetric(Series("kestrow_router_connection_attempts_total", "gone"), [](double v) { return v >= 2; });
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_reachable", "gone")), 0);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_up", "gone")), 0);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_uptime_seconds", "gone")), -1) << "no uptime for a router not reached";
  // The search stops before the status label, so a status series with any value at all would fail
  // the test.
  EXPECT_EQ(text.find("kestrow_router_status_info{router=\"gone\""), std::string::npos);
  WaitMetric(Series("kestrow_router_link_up", "home"), [](double v) { return v == 1; });
  EXPECT_NE(mon_.Stderr().find("router gone: not reachable (Router refused); retrying"), std::string::npos)
      << mon_.Stderr();
}

TEST_F(MonitorRun, JsonLinesParseBack) {
  WriteConfig(Router("home", StartSim({"--tx", "64", "--rx", "1024", "--steady"})));
  StartMonitor({"--json"});
  WaitMetric(Series("kestrow_router_link_up", "home"), [](double v) { return v == 1; });
  // Waits for the sample line itself, since the metric and the line need not appear at the same
  // moment.
  ASSERT_TRUE(PollUntil([&] { return mon_.Stdout().find("\"uptime_seconds\"") != std::string::npos; }, kHang, 50));
  mon_.Signal(SIGINT);
  ASSERT_EQ(mon_.WaitExit(kHang), 0) << mon_.Stderr();

  bool saw_live = false, saw_state = false, saw_status = false;
  std::istringstream out(mon_.Stdout());
  int lines = 0;
  for (std::string line; std::getline(out, line); ++lines) {
    // Declared outside the macro because `j` is needed after ASSERT_NO_THROW, whose statement has
    // a scope of its own.
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(line)) << line;
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["router"], "home");
    EXPECT_TRUE(j["time"].is_number());
    // Events may lack link_up; on a non-const object the lookup then gives null, which is not
    // equal to true.
    if (j["type"] == "sample" && j["link_up"] == true) {
      saw_live = true;
      EXPECT_EQ(j["status"], "Up");
      // 64 * 8 = 512 and 1024 * 8 = 8192, the simulator's arguments turned into kb/s.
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
// Found by gtest through argument-dependent lookup when it prints the parameter of a failed case.
void PrintTo(const OnceCase& c, std::ostream* os) { *os << c.what; }

// WithParamInterface adds GetParam() to the existing fixture, so the table cases get the same
// helpers as the plain tests.
class MonitorOnce : public MonitorRun, public ::testing::WithParamInterface<OnceCase> {};

TEST_P(MonitorOnce, ExitCode) {
  const OnceCase& c = GetParam();
  std::string config;
  // One fresh simulator for each router, named up0, up1 and so on; the patterns in kOnce refer to
  // these names.
  for (int i = 0; i < c.routers_up; ++i) config += Router("up" + std::to_string(i), StartSim());
  if (c.one_down) config += Router("down", "127.0.0.1:" + std::to_string(ClosedPort()));
  if (config.empty()) config = "# nothing\n";
  WriteConfig(config);
  std::vector<std::string> args = {"--config", "m.toml", "--once"};
  if (c.extra) args.push_back(c.extra);
  ASSERT_TRUE(mon_.Start(dir_.path(), args));
  EXPECT_EQ(mon_.WaitExit(60000), c.exit_code) << mon_.Stdout() << mon_.Stderr();
  // Picks the stream on which the message is expected: stderr for refused runs, stdout for
  // reports.
  std::string said = c.exit_code == 2 ? mon_.Stderr() : mon_.Stdout();
  EXPECT_TRUE(std::regex_search(said, std::regex(c.output))) << said;
}

// One router down is enough for exit code 1, even with another one up. "--pasword" is misspelled
// on purpose, to be rejected as an unknown option.
const OnceCase kOnce[] = {
    {"AllUp", 2, false, nullptr, 0, "up0: up \\(Up\\) tx [0-9]+ kb/s rx [0-9]+ kb/s uptime 1:02:0[3-9] ip 203\\.0\\.113\\.7\nup1: up"},
    {"OneDown", 1, true, nullptr, 1, "up0: up \\(Up\\)[^\n]*\ndown: down \\(Router refused\\)\n"},
    {"Json", 1, true, "--json", 1, "\"link_up\":true.*\"router\":\"up0\"[^\n]*\n.*\"reachable\":false,\"router\":\"down\""},
    {"BadConfig", 0, false, nullptr, 2, "m\\.toml: no \\[\\[router\\]\\] table"},
    {"BadOption", 1, false, "--pasword=x", 2, "--pasword"},
    {"BadTimeout", 1, false, "--timeout=0", 2, "--timeout"},
};

INSTANTIATE_TEST_SUITE_P(Table, MonitorOnce, ::testing::ValuesIn(kOnce),
                         [](const ::testing::TestParamInfo<OnceCase>& i) { return std::string(i.param.what); });

TEST_F(MonitorRun, UsageErrorsExitTwo) {
  struct { std::vector<std::string> args; const char* says; } cases[] = {
      {{}, "give the routers with --config FILE or --profile"},
      {{"--config", "m.toml", "--profile", "Kestrow.INI"}, "excludes"},
      {{"--config", "m.toml", "--listen", "127.0.0.1"}, "--listen 127.0.0.1: expected ADDRESS:PORT"},
      {{"--config", "m.toml", "--listen", "127.0.0.1:70000"}, "the port must be a number from 0 to 65535"},
      {{"--config", "missing.toml"}, "missing.toml: cannot read config: No such file or directory"},
  };
  WriteConfig(Router("home", "127.0.0.1:1"));
  // The same `mon_` is started again for each case, after the previous run has been waited for.
  for (const auto& c : cases) {
    ASSERT_TRUE(mon_.Start(dir_.path(), c.args));
    EXPECT_EQ(mon_.WaitExit(kHang), 2) << c.says;
    EXPECT_NE(mon_.Stderr().find(c.says), std::string::npos) << mon_.Stderr();
  }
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
  // Listening makes the clash certain: on Linux a bind to a port with a listener fails even when
  // SO_REUSEADDR is set.
  ASSERT_EQ(listen(fd, 1), 0);
  WriteConfig(Router("home", "127.0.0.1:1"));
  ASSERT_TRUE(mon_.Start(dir_.path(), {"--config", "m.toml", "--listen", "127.0.0.1:" + std::to_string(port)}));
  EXPECT_EQ(mon_.WaitExit(kHang), 2);
  EXPECT_NE(mon_.Stderr().find("cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use"),
            std::string::npos)
      << mon_.Stderr();
  close(fd);
}

TEST_F(MonitorRun, TermAndIntStopWithConnectionsClosed) {
  // Each turn has its own simulator and monitor run. With the second router in its retry wait, the
  // stop has to work there too, not only with a live session.
  for (int sig : {SIGTERM, SIGINT}) {
    WriteConfig(Router("home", StartSim()) + Router("gone", "127.0.0.1:" + std::to_string(ClosedPort())));
    StartMonitor();
    WaitMetric(Series("kestrow_router_link_up", "home"), [](double v) { return v == 1; });
    mon_.Signal(sig);
    EXPECT_EQ(mon_.WaitExit(kHang), 0) << mon_.Stderr();
    // The simulator serves one session at a time: a new one is served only
    // once the monitor's connection is closed.
    int fd = ConnectLoopback(sims_.back()->port());
    ASSERT_GE(fd, 0);
    // A successful connect proves little, because the kernel completes it while the connection is
    // still queued. Something to read shows that the simulator has turned to this one.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, kHang), 1) << "the simulator still serves the monitor's session";
    close(fd);
  }
}

TEST_F(MonitorRun, ReloadAddsRemovesAndKeepsTheOthers) {
  // `b` is dropped in the first reload, and its simulator serves as the new address of router c in
  // the last one.
  const std::string a = StartSim(), b = StartSim(), c = StartSim();
  WriteConfig(Router("a", a) + Router("b", b));
  StartMonitor();
  WaitMetric(Series("kestrow_router_link_up", "a"), [](double v) { return v == 1; });
  WaitMetric(Series("kestrow_router_link_up", "b"), [](double v) { return v == 1; });

  // Only the log option of `a` changes. That must not count as a restart: the report below lists
  // it as unchanged.
  WriteConfig(Router("a", a, "log = true") + Router("c", c));
  mon_.Signal(SIGHUP);
  // Signal() does not wait for the reload. Once c is up the new config is in force, so the same
  // scrape can show that b is gone.
  std::string text = WaitMetric(Series("kestrow_router_link_up", "c"), [](double v) { return v == 1; });
  EXPECT_EQ(text.find("router=\"b\""), std::string::npos) << text;
  // The counter still at 1 proves that the session of `a` lived through the reload; link_up alone
  // could also be 1 after a quick reconnect.
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_connection_attempts_total", "a")), 1) << "a was reconnected";
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_up", "a")), 1);
  EXPECT_NE(mon_.Stderr().find("reloaded: added c; removed b; restarted none; 1 unchanged"), std::string::npos)
      << mon_.Stderr();

  // A broken config keeps what runs, and says why.
  WriteConfig(Router("a", a) + "[[router]]\nname = \"d\"\n");
  mon_.Signal(SIGHUP);
  ASSERT_TRUE(PollUntil([&] { return mon_.Stderr().find("reload failed") != std::string::npos; }, kHang, 20));
  EXPECT_NE(mon_.Stderr().find("reload failed, still watching the routers of the last good config: m.toml:6: "
                               "router \"d\" has no address"),
            std::string::npos)
      << mon_.Stderr();
  // Scraped after the failure was reported, so these values show the state that the refused config
  // left behind.
  text = Metrics();
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_up", "a")), 1);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_up", "c")), 1);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_connection_attempts_total", "a")), 1);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_connection_attempts_total", "c")), 1);
  EXPECT_TRUE(mon_.Running());

  // A changed address restarts that router alone.
  WriteConfig(Router("a", a) + Router("c", b));
  // Router c keeps its name and gets the address of the simulator that b used, which has been free
  // since the first reload.
  mon_.Signal(SIGHUP);
  ASSERT_TRUE(PollUntil([&] { return mon_.Stderr().find("restarted c;") != std::string::npos; }, kHang, 20))
      << mon_.Stderr();
  // The link metric could still be 1 from the old session, so the wait for the restart message
  // above has to come first.
  text = WaitMetric(Series("kestrow_router_link_up", "c"), [](double v) { return v == 1; });
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_connection_attempts_total", "a")), 1);
}

TEST_F(MonitorRun, GadgetProfileRouterWithItsLog) {
  // There is no name in a profile, so the address is kept for use as the router label in the
  // metrics.
  const std::string addr = StartSim({"--drop-after", "2", "--down-for", "1", "--uptime", "5"});
  ASSERT_TRUE(WriteFileMode(dir_ / "Kestrow.INI",
                            "[SETTING]\nROUTERIP=\"" + addr + "\"\nPASS=\"secret\"\nLOG=01000000\n", 0600));
  ASSERT_TRUE(mon_.Start(dir_.path(), {"--profile", dir_ / "Kestrow.INI", "--listen", "127.0.0.1:0"}));
  ASSERT_GT(mon_.WaitListening(), 0) << mon_.Stderr();
  WaitMetric(Series("kestrow_router_link_drops_total", addr), [](double v) { return v >= 1; });
  // The counter may rise before the log is written, so the file is polled too. The log is
  // Router.Log here, without a name in it, unlike Router-home.Log for a router from the config.
  EXPECT_TRUE(PollUntil([&] { return !ReadFileText(dir_ / "Router.Log").empty(); }, kHang, 50));
  // The profile holds the password in plain text; it must not turn up in the messages.
  EXPECT_EQ(mon_.Stderr().find("secret"), std::string::npos);
}

}  // namespace

namespace {

// A notification socket of the test's own, as systemd gives a Type=notify service.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    // Datagrams keep each notification separate. SOCK_CLOEXEC keeps the descriptor from being
    // passed on to the programs the test starts.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Strictly less leaves room for the closing zero, which the copy of size() + 1 bytes brings
    // along.
    if (path.size() < sizeof a.sun_path) {
      std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd_);
        // -1 marks a socket that could not be bound; ok() then reports false and the destructor
        // does not close it again.
        fd_ = -1;
      }
    }
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Collects datagrams until one holds `text` or `timeout_ms` passes.
  bool WaitFor(const std::string& text, int timeout_ms) {
    // The text found is used up, together with all that came before it, so successive calls have
    // to ask for messages in the order they are sent.
    return PollUntil([&] {
      char buf[4096];   // one notification; sd_notify messages are short
      // Takes in all that has arrived so far. With nothing left, MSG_DONTWAIT makes recv return -1
      // at once, and the waiting is left to PollUntil.
      for (;;) {
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        // The line end keeps the tail of one datagram and the head of the next from forming a
        // match together.
        got_ += std::string(buf, static_cast<size_t>(n)) + "\n";
      }
      size_t at = got_.find(text);
      if (at == std::string::npos) return false;
      // With "READY=1" and "WATCHDOG=1" received, a wait for the first leaves the second for the
      // next call. Two waits for the same text therefore need two messages.
      got_.erase(0, at + text.size());
      return true;
    }, timeout_ms, 20);
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::string got_;
};

TEST_F(MonitorRun, TellsSystemdReadyWatchdogReloadAndStop) {
  // Bound before the monitor starts, since the monitor sends to this path and the first message
  // must find a receiver.
  NotifySocket notify(dir_ / "notify");
  ASSERT_TRUE(notify.ok());
  WriteConfig(Router("home", StartSim()));
  // StartMonitor() takes no environment, hence the direct start. WATCHDOG_USEC is in microseconds:
  // 5000000 is 5 s.
  ASSERT_TRUE(mon_.Start(dir_.path(), {"--config", "m.toml", "--listen", "127.0.0.1:0"},
                         {"NOTIFY_SOCKET=" + (dir_ / "notify"), "WATCHDOG_USEC=5000000"}));
  EXPECT_TRUE(notify.WaitFor("READY=1", kHang)) << mon_.Stderr();
  EXPECT_GT(mon_.WaitListening(), 0);   // ready means the port is bound
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", kHang));
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", kHang)) << "the watchdog is fed every tick";
  mon_.Signal(SIGHUP);
  EXPECT_TRUE(notify.WaitFor("RELOADING=1", kHang));
  // The READY=1 from the start was used up above, so this one has to be sent after the reload
  // began.
  EXPECT_TRUE(notify.WaitFor("READY=1", kHang));
  mon_.Signal(SIGTERM);
  EXPECT_TRUE(notify.WaitFor("STOPPING=1", kHang));
  EXPECT_EQ(mon_.WaitExit(kHang), 0);
}

}  // namespace

namespace {

// A router that shows its status screen once and then falls silent, keeping the
// connection open: the reader must call it stale.
class SilentRouter {
 public:
  // The socket listens before the thread starts, so address() can be used at once and a client
  // that connects early waits in the queue.
  SilentRouter() {
    fd_ = BoundSocket(&port_);
    if (fd_ >= 0 && listen(fd_, 4) == 0) thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: set the flag, join, then close. Serve() uses `fd_` until it returns, and
  // destroying a thread that is still joinable would end the program.
  ~SilentRouter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    pollfd p{fd_, POLLIN, 0};
    // poll returns 0 when the 50 ms are over, so `stop_` is looked at about twenty times a second
    // even if no client ever comes.
    while (!stop_ && poll(&p, 1, 50) == 0) {
    }
    if (stop_) return;
    // Only one connection is accepted; Serve() does not go back to listen for another.
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    // The title and row 7 (fields 1, Up, x, x, x, 12, 34, 1:02:03) as fragments.
    const char screen[] = "\x1b[1;17HMenu 24.1 Status\r\n\x1b[7;1H1 Up ADSL G.dmt\x1b[7;17HFast 12 34 1:02:03\x1b[13;18H";
    (void)!send(c, screen, sizeof screen - 1, MSG_NOSIGNAL);
    char buf[256];   // what the client types; read and dropped
    while (!stop_) {
      pollfd q{c, POLLIN, 0};
      // recv gives 0 when the client has closed its side, which ends the session early; otherwise
      // it stays open, without a word, until `stop_` is set.
      if (poll(&q, 1, 50) > 0 && recv(c, buf, sizeof buf, 0) == 0) break;
    }
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it in the test's thread while Serve() reads it in its own.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(MonitorRun, SilentRouterTurnsStaleAndItsLinkCountsAsDown) {
  // Local to the test body, so it is stopped and joined before the fixture takes down the monitor.
  SilentRouter router;
  WriteConfig(Router("quiet", router.address()));
  // Stale after 1.5 s without an update; the other time-outs stay long.
  ASSERT_TRUE(mon_.Start(dir_.path(), {"--config", "m.toml", "--listen", "127.0.0.1:0"},
                         {"KESTROW_READER_TIMEOUTS=1500,600000,600000,600000"}));
  ASSERT_GT(mon_.WaitListening(), 0) << mon_.Stderr();
  std::string text = WaitMetric("kestrow_router_reader_state_info{router=\"quiet\",state=\"stale\"}",
                                [](double v) { return v == 1; });
  // The last screen said Up, so 0 here shows that a stale reading overrides it. The router still
  // counts as reachable, because its connection is open.
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_up", "quiet")), 0);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_reachable", "quiet")), 1);
  // The state turns stale only after 1.5 s without an update, so an age of at least 1 s is certain
  // by now.
  EXPECT_GE(MetricValue(text, Series("kestrow_router_last_update_age_seconds", "quiet")), 1);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_transmit_bytes_per_second", "quiet")), -1)
      << "no rate from a stale screen";
  // The message on stderr is polled for separately, since the metric may show the new state first.
  EXPECT_TRUE(PollUntil([&] { return mon_.Stderr().find("router quiet: no status update for a while (stale)") !=
                                     std::string::npos; }, kHang, 20))
      << mon_.Stderr();
}

}  // namespace
