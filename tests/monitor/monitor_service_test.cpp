// kestrow-monitor as a service: signals, reloads, the systemd notification
// protocol, a router gone silent, and the gadget's profile, against
// kestrow-routersim and peers of the test's own on 127.0.0.1.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <sstream>
#include <thread>

#include "capture/capture.h"

#include "run_fixture.h"

namespace {

// Runs once per signal, each round against a simulator started for it. The second router refuses
// connections, so the monitor has to stop cleanly with one router connected and another out of
// reach.
TEST_F(MonitorRun, TermAndIntStopWithConnectionsClosed) {
  for (int sig : {SIGTERM, SIGINT}) {
    WriteConfig(Router("home", StartSim()) + Router("gone", "127.0.0.1:" + std::to_string(ClosedPort())));
    StartMonitor();
    WaitMetric(Series("kestrow_router_link_up", "home"), [](double v) { return v == 1; });
    mon_.Signal(sig);
    // WaitExit gives -1 for a child killed by a signal, so 0 proves the monitor handled the signal
    // and left on its own.
    EXPECT_EQ(mon_.WaitExit(kHang), 0) << mon_.Stderr();
    // The simulator serves one session at a time: a new one is served only
    // once the monitor's connection is closed.
    int fd = ConnectLoopback(sims_.back()->port());
    ASSERT_GE(fd, 0);
    // A successful connect proves little, since the kernel completes it from the listen backlog
    // before the simulator accepts. Something to read on the socket is the sign of being served.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, kHang), 1) << "the simulator still serves the monitor's session";
    close(fd);
  }
}

TEST_F(MonitorRun, ReloadAddsRemovesAndKeepsTheOthers) {
  const std::string a = StartSim(), b = StartSim(), c = StartSim(), d = StartSim();
  WriteConfig(Router("a", a) + Router("b", b));
  StartMonitor();
  WaitMetric(Series("kestrow_router_link_up", "a"), [](double v) { return v == 1; });
  std::string text = WaitMetric(Series("kestrow_router_link_up", "b"), [](double v) { return v == 1; });
  EXPECT_EQ(MetricValue(text, "kestrow_config_last_reload_successful"), 1);
  EXPECT_EQ(MetricValue(text, "kestrow_routers_configured"), 2);
  EXPECT_EQ(MetricValue(text, "kestrow_routers_watched"), 2);
  const double loaded = MetricValue(text, "kestrow_config_last_reload_success_timestamp_seconds");
  EXPECT_GT(loaded, 1.7e9) << "a Unix time";

  WriteConfig(Router("a", a, "log = true") + Router("c", c) + Router("d", d));
  mon_.Signal(SIGHUP);
  text = WaitMetric(Series("kestrow_router_link_up", "c"), [](double v) { return v == 1; });
  text = WaitMetric("kestrow_routers_configured", [](double v) { return v == 3; });
  EXPECT_EQ(MetricValue(text, "kestrow_routers_watched"), 3);
  const double reloaded = MetricValue(text, "kestrow_config_last_reload_success_timestamp_seconds");
  EXPECT_GT(reloaded, loaded);
  EXPECT_EQ(MetricValue(text, "kestrow_config_last_reload_successful"), 1);
  EXPECT_EQ(text.find("router=\"b\""), std::string::npos) << text;
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_connection_attempts_total", "a")), 1) << "a was reconnected";
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_up", "a")), 1);
  EXPECT_NE(mon_.Stderr().find("reloaded: added c, d; removed b; restarted none; 1 unchanged"), std::string::npos)
      << mon_.Stderr();

  // A broken config keeps what runs, and says why.
  WriteConfig(Router("a", a) + "[[router]]\nname = \"e\"\n");
  mon_.Signal(SIGHUP);
  ASSERT_TRUE(PollUntil([&] { return mon_.Stderr().find("reload failed") != std::string::npos; }, kHang, 20));
  EXPECT_NE(mon_.Stderr().find("reload failed, still watching the routers of the last good config: m.toml:6: "
                               "router \"e\" has no address"),
            std::string::npos)
      << mon_.Stderr();
  text = WaitMetric("kestrow_config_last_reload_successful", [](double v) { return v == 0; });
  EXPECT_EQ(MetricValue(text, "kestrow_config_last_reload_success_timestamp_seconds"), reloaded)
      << "the time of the last good load stays";
  EXPECT_EQ(MetricValue(text, "kestrow_routers_configured"), 3) << "the routers of the last good config";
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_up", "a")), 1);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_up", "c")), 1);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_connection_attempts_total", "a")), 1);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_connection_attempts_total", "c")), 1);
  EXPECT_TRUE(mon_.Running());

  // A changed address restarts that router alone.
  WriteConfig(Router("a", a) + Router("c", b));
  mon_.Signal(SIGHUP);
  ASSERT_TRUE(PollUntil([&] { return mon_.Stderr().find("restarted c;") != std::string::npos; }, kHang, 20))
      << mon_.Stderr();
  text = WaitMetric(Series("kestrow_router_link_up", "c"), [](double v) { return v == 1; });
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_connection_attempts_total", "a")), 1);
  text = WaitMetric("kestrow_config_last_reload_successful", [](double v) { return v == 1; });
  EXPECT_GT(MetricValue(text, "kestrow_config_last_reload_success_timestamp_seconds"), reloaded);
  EXPECT_EQ(MetricValue(text, "kestrow_routers_configured"), 2);
}

// A reload reads each router's definition again: a file edited so that it
// reads otherwise restarts that router's session with it; an edit that changes
// nothing it reads (a comment) leaves the session alone.
TEST_F(MonitorRun, ReloadRestartsARouterWhoseDefinitionReadsOtherwise) {
  const std::string routers = dir_ / "data/kestrow/routers";
  std::filesystem::create_directories(routers);
  std::string def = ReadFileText(std::string(KESTROW_SOURCE_DIR) + "/routers/cli-table.toml");
  const std::string resyncs = "resyncs = { pattern = '^Resyncs:\\s*([0-9]+)', unit = \"count\" }\n";
  const size_t at = def.find(resyncs);
  ASSERT_NE(at, std::string::npos) << "the bundled table console reads its resyncs";
  def.erase(at, resyncs.size());
  ASSERT_TRUE(WriteFileMode(routers + "/mine.toml", def, 0644));
  WriteConfig(Router("home", StartSim({"--style", "table"}), "router_type = \"mine\"\n"));
  ASSERT_TRUE(mon_.Start(dir_.path(), Scaled({"--config", "m.toml", "--listen", "127.0.0.1:0"}),
                         {"XDG_DATA_HOME=" + (dir_ / "data")}));
  ASSERT_GT(mon_.WaitListening(), 0) << mon_.Stderr();
  std::string text = WaitMetric(Series("kestrow_router_link_up", "home"), [](double v) { return v == 1; });
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_resyncs_total", "home")), -1) << "not read by this definition";

  auto reload = [&](int n) {
    mon_.Signal(SIGHUP);
    EXPECT_TRUE(PollUntil([&] {
      const std::string err = mon_.Stderr();
      int seen = 0;
      for (size_t p = err.find("reloaded:"); p != std::string::npos; p = err.find("reloaded:", p + 1)) ++seen;
      return seen == n;
    }, kHang, 20)) << mon_.Stderr();
  };
  // A comment and a blank line: the same definition, the same session.
  ASSERT_TRUE(WriteFileMode(routers + "/mine.toml", "# edited\n\n" + def, 0644));
  reload(1);
  EXPECT_NE(mon_.Stderr().find("reloaded: added none; removed none; restarted none; 1 unchanged"), std::string::npos)
      << mon_.Stderr();
  text = WaitMetric("kestrow_config_last_reload_successful", [](double v) { return v == 1; });
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_connection_attempts_total", "home")), 1);

  // The figure read again: a new session, with the new definition.
  ASSERT_TRUE(WriteFileMode(routers + "/mine.toml", def + resyncs, 0644));
  reload(2);
  EXPECT_NE(mon_.Stderr().find("reloaded: added none; removed none; restarted home; 0 unchanged"), std::string::npos)
      << mon_.Stderr();
  text = WaitMetric(Series("kestrow_router_resyncs_total", "home"), [](double v) { return v >= 0; });
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_up", "home")), 1);
}

// A reload that restarts a router keeps its capture: the old session, ended,
// then the new one after it, each whole, in the one file.
TEST_F(MonitorRun, ReloadOfARouterKeepsItsCaptureAndAppendsTheNewSession) {
  const std::string a = StartSim({"--steady", "--ip", "203.0.113.1"});
  const std::string b = StartSim({"--steady", "--ip", "203.0.113.2"});
  const std::string capture = dir_ / "home.capture";
  WriteConfig(Router("home", a, "capture = \"home.capture\""));
  StartMonitor();
  ASSERT_TRUE(PollUntil([&] { return ReadFileText(capture).find("203.0.113.1") != std::string::npos; }, kHang, 20))
      << ReadFileText(capture) << mon_.Stderr();
  WriteConfig(Router("home", b, "capture = \"home.capture\""));
  mon_.Signal(SIGHUP);
  ASSERT_TRUE(PollUntil([&] { return ReadFileText(capture).find("203.0.113.2") != std::string::npos; }, kHang, 20))
      << ReadFileText(capture) << mon_.Stderr();
  EXPECT_NE(mon_.Stderr().find("restarted home;"), std::string::npos) << mon_.Stderr();
  mon_.Signal(SIGTERM);
  ASSERT_EQ(mon_.WaitExit(kHang), 0) << mon_.Stderr();

  const std::string text = ReadFileText(capture);
  std::vector<CaptureSession> sessions;
  std::string error;
  ASSERT_TRUE(CaptureParse(text, &sessions, &error)) << error << "\n" << text;
  // Every session is ended before the next begins, and the old router's comes first.
  std::vector<std::string> marks;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line == "session" || line == "end") marks.push_back(line);
  EXPECT_EQ(marks, (std::vector<std::string>{"session", "end", "session", "end"})) << text;
  ASSERT_EQ(sessions.size(), 2u) << text;
  auto said = [](const CaptureSession& s) {
    std::string all;
    for (const CaptureEntry& e : s.entries)
      if (e.way == RelayWay::kFromRouter) all += e.bytes;
    return all;
  };
  EXPECT_NE(said(sessions[0]).find("203.0.113.1"), std::string::npos);
  EXPECT_EQ(said(sessions[0]).find("203.0.113.2"), std::string::npos);
  EXPECT_NE(said(sessions[1]).find("203.0.113.2"), std::string::npos);
}

TEST_F(MonitorRun, GadgetProfileRouterWithItsLog) {
  const std::string addr = StartSim({"--drop-after", "2", "--down-for", "1", "--uptime", "5"});
  ASSERT_TRUE(WriteFileMode(dir_ / "Kestrow.INI",
                            "[SETTING]\nROUTERIP=\"" + addr + "\"\nPASS=\"secret\"\nLOG=01000000\n", 0600));
  ASSERT_TRUE(mon_.Start(dir_.path(), Scaled({"--profile", dir_ / "Kestrow.INI", "--listen", "127.0.0.1:0"})));
  ASSERT_GT(mon_.WaitListening(), 0) << mon_.Stderr();
  WaitMetric(Series("kestrow_router_link_drops_total", addr), [](double v) { return v >= 1; });
  EXPECT_TRUE(PollUntil([&] { return !ReadFileText(dir_ / "Router.Log").empty(); }, kHang, 50));
  EXPECT_EQ(mon_.Stderr().find("secret"), std::string::npos);
}


// A notification socket of the test's own, as systemd gives a Type=notify service.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() < sizeof a.sun_path) {
      std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd_);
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
    // Each try first drains the socket into got_, then searches it. Text left over from earlier
    // calls is searched too, so a message that came early is still found.
    return PollUntil([&] {
      char buf[4096];   // one notification; sd_notify messages are short
      for (;;) {
        // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the inner loop and
        // leaves the waiting to PollUntil.
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        got_ += std::string(buf, static_cast<size_t>(n)) + "\n";
      }
      size_t at = got_.find(text);
      if (at == std::string::npos) return false;
      // Drops everything up to the end of the match, so successive calls check order and never
      // count a message twice. With "READY=1\nWATCHDOG=1\n" held, waiting for READY=1 leaves
      // "\nWATCHDOG=1\n"; waiting for WATCHDOG=1 first would discard READY=1 as well.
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
  NotifySocket notify(dir_ / "notify");
  ASSERT_TRUE(notify.ok());
  WriteConfig(Router("home", StartSim()));
  ASSERT_TRUE(mon_.Start(dir_.path(), Scaled({"--config", "m.toml", "--listen", "127.0.0.1:0"}),
                         {"NOTIFY_SOCKET=" + (dir_ / "notify"), "WATCHDOG_USEC=5000000"}));
  EXPECT_TRUE(notify.WaitFor("READY=1", kHang)) << mon_.Stderr();
  EXPECT_GT(mon_.WaitListening(), 0);   // ready means the port is bound
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", kHang));
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", kHang)) << "the watchdog is fed every tick";
  mon_.Signal(SIGHUP);
  EXPECT_TRUE(notify.WaitFor("RELOADING=1", kHang));
  EXPECT_TRUE(notify.WaitFor("READY=1", kHang));
  mon_.Signal(SIGTERM);
  EXPECT_TRUE(notify.WaitFor("STOPPING=1", kHang));
  EXPECT_EQ(mon_.WaitExit(kHang), 0);
}


// A router that shows its status screen once and then falls silent, keeping the
// connection open: the reader must call it stale.
class SilentRouter {
 public:
  SilentRouter() {
    fd_ = BoundSocket(&port_);
    // BoundSocket only binds, so listening starts here. The thread starts in the constructor body,
    // when all the members Serve() reads are initialised.
    if (fd_ >= 0 && listen(fd_, 4) == 0) thread_ = std::thread([this] { Serve(); });
  }
  ~SilentRouter() {
    // The order matters: the flag ends Serve()'s loops, which look at it about every 50 ms, and
    // fd_ is closed only after the join because the thread still uses it.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_ && poll(&p, 1, 50) == 0) {
    }
    if (stop_) return;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    // The title and row 7 (fields 1, Up, x, x, x, 12, 34, 1:02:03) as fragments.
    const char screen[] = "\x1b[1;17HMenu 24.1 Status\r\n\x1b[7;1H1 Up ADSL G.dmt\x1b[7;17HFast 12 34 1:02:03\x1b[13;18H";
    (void)!send(c, screen, sizeof screen - 1, MSG_NOSIGNAL);
    char buf[256];   // what the client types; read and dropped
    while (!stop_) {
      pollfd q{c, POLLIN, 0};
      // recv returning 0 means the client has closed its end. Until then, or until stop_, the
      // connection stays open without another byte sent.
      if (poll(&q, 1, 50) > 0 && recv(c, buf, sizeof buf, 0) == 0) break;
    }
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(MonitorRun, SilentRouterTurnsStaleAndItsLinkCountsAsDown) {
  SilentRouter router;
  WriteConfig(Router("quiet", router.address()));
  // Stale after 1.5 s of the monitor's clock without an update; the other time-outs stay long.
  ASSERT_TRUE(mon_.Start(dir_.path(), Scaled({"--config", "m.toml", "--listen", "127.0.0.1:0"}),
                         {"KESTROW_READER_TIMEOUTS=1500,600000,600000,600000"}));
  ASSERT_GT(mon_.WaitListening(), 0) << mon_.Stderr();
  std::string text = WaitMetric("kestrow_router_reader_state{router=\"quiet\",state=\"stale\"}",
                                [](double v) { return v == 1; });
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_link_up", "quiet")), 0);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_reachable", "quiet")), 1);
  EXPECT_GE(MetricValue(text, Series("kestrow_router_last_update_age_seconds", "quiet")), 1);
  EXPECT_EQ(MetricValue(text, Series("kestrow_router_transmit_bytes_per_second", "quiet")), -1)
      << "no rate from a stale screen";
  EXPECT_TRUE(PollUntil([&] { return mon_.Stderr().find("router quiet: no status update for a while (stale)") !=
                                     std::string::npos; }, kHang, 20))
      << mon_.Stderr();
}

}  // namespace

namespace {

// Routers that hold the monitor's sockets (a port that never accepts, so each
// connection waits in its backlog) under a descriptor limit too small for all of
// them: the ones left without a descriptor are counted and named with the
// reason, and the monitor keeps descriptors for the rest of its work.
TEST_F(MonitorRun, RoutersWithoutADescriptorAreCountedAndNamed) {
  int port = 0;
  const int holder = BoundSocket(&port);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(listen(holder, 64), 0);
  std::string config;
  constexpr int kRouters = 24;
  for (int i = 0; i < kRouters; ++i) config += Router("r" + std::to_string(i), "127.0.0.1:" + std::to_string(port));
  WriteConfig(config);
  // 48 descriptors: the HTTP side may take a quarter (12) and the loop keeps 32
  // for the rest of the monitor, so 4 of the 24 routers get a socket, and keep
  // it (the login never times out).
  ASSERT_TRUE(mon_.Start(dir_.path(), {"--nofile=48:48", KESTROW_MONITOR, "--config", "m.toml", "--listen",
                                        "127.0.0.1:0", "--time-scale", kTimeScale},
                         {"KESTROW_READER_TIMEOUTS=15000,60000,86400000,60000"}, "/usr/bin/prlimit"));
  ASSERT_GT(mon_.WaitListening(), 0) << mon_.Stderr();
  WaitMetric("kestrow_routers_unwatched", [](double v) { return v == kRouters - 4; });
  EXPECT_TRUE(PollUntil([&] { return mon_.Stderr().find(": could not be watched: out of file descriptors") !=
                                     std::string::npos; }, kHang, 20))
      << mon_.Stderr();
  mon_.Signal(SIGTERM);
  EXPECT_EQ(mon_.WaitExit(kHang), 0) << mon_.Stderr();
  close(holder);
}

}  // namespace
