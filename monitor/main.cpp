// kestrow-monitor: watches routers without a window and reports them as
// Prometheus metrics, JSON lines and, with --once, one sample and an exit code.
//
// Threads: this one (signals, the one-second tick, reloads, output), the event
// loop that drives every router's session and its resolver thread
// (monitor/loop.h), and the HTTP side's one thread: as many for ten thousand
// routers as for one. Signals are blocked in every thread and taken
// here with sigtimedwait, so a handler never runs.
#include <malloc.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <systemd/sd-daemon.h>

#include "monitor/check.h"
#include "monitor/config.h"
#include "monitor/fleet.h"
#include "monitor/http.h"
#include "monitor/keyring.h"
#include "monitor/report.h"
#include "monitor/webconfig.h"
#include "monitor/revision.h"
#include "monitor/shard.h"
#include "status/clock.h"

#ifndef KESTROW_VERSION
#define KESTROW_VERSION "0"
#endif

namespace {

constexpr char kDefaultListen[] = "127.0.0.1:9623";
constexpr int  kTickMs = 1000;          // one look at every router a second, as the gadget's timer
constexpr int  kOncePollMs = 100;       // --once looks this often whether every sample is in
constexpr int  kExitUsage = 2;

struct Options {
  std::string profile, config, listen = kDefaultListen, web_config;
  int max_connections = kHttpMaxConnections, max_per_address = kHttpMaxPerAddress;
  std::string shard_text;
  Shard shard;                          // --shard K/N: the share of the config watched
  bool json = false, once = false;
  int timeout_s = 30;
  int time_scale = 1;    // the loop's clock runs this many times as fast (for tests)
  std::string check_definition, replay;   // --check-definition DEF [--replay FILE]
  int replay_scale = 10;                  // --replay-scale: the capture's gaps divided by this
};

double WallSeconds() { return static_cast<double>(WallClockMs()) / 1000.0; }

// Reads the routers named by the options, only those of the options' shard;
// false with `error` set.
bool LoadRouters(const Options& o, std::vector<RouterConfig>* routers, std::string* error) {
  bool ok;
  if (!o.profile.empty()) {
    ok = LoadProfileRouter(o.profile, ReadKeyringPassword, routers, error);
  } else {
    ConfigEnv env;
    env.credentials_dir = std::getenv("CREDENTIALS_DIRECTORY");
    ok = LoadConfigFile(o.config, env, routers, error);
  }
  if (ok) KeepShard(o.shard, routers);
  return ok;
}

// Records a load of the config in the facts /metrics shows: whether it
// succeeded and, when it did, its time and how many of `configured` routers
// are watched (`failed` could not be started).
void NoteLoad(Fleet* fleet, bool ok, size_t configured, size_t failed) {
  MonitorFacts facts = FleetFacts(fleet);
  facts.reload_ok = ok;
  if (ok) {
    facts.reload_success_time_s = WallSeconds();
    facts.configured = static_cast<int>(configured);
    facts.watched = static_cast<int>(configured - std::min(failed, configured));
  }
  FleetSetFacts(fleet, facts);
}

void Say(const std::string& text) { std::fprintf(stderr, "kestrow-monitor: %s\n", text.c_str()); }

void PrintEvents(const std::vector<FleetEvent>& events, bool json) {
  for (const FleetEvent& e : events) {
    if (json) std::printf("%s\n", EventJson(e.name, e.event).c_str());
    std::string text = EventText(e.event);
    if (!text.empty()) Say("router " + e.name + ": " + text);
  }
  if (json && !events.empty()) std::fflush(stdout);
}

void PrintSamples(const std::vector<NamedSample>& samples) {
  double now = WallSeconds();
  for (const NamedSample& s : samples) std::printf("%s\n", SampleJson(s, now).c_str());
  std::fflush(stdout);
}

// The --once line of a router for a person.
std::string OnceText(const NamedSample& s) {
  const WatchSample& w = s.sample;
  if (!w.live) return s.name + ": down (" + (w.values.status[0] ? w.values.status : "not reachable") + ")";
  char text[160];   // name is at most 63, the four texts 19 each, two rates 11
  std::snprintf(text, sizeof text, "%s: %s (%s) tx %d kb/s rx %d kb/s uptime %s ip %s", s.name.c_str(),
                w.link_up ? "up" : "down", w.values.status, w.values.tx_rate, w.values.rx_rate,
                w.values.uptime[0] ? w.values.uptime : "-", w.values.ip[0] ? w.values.ip : "-");
  return text;
}

// --once: waits until every router has given a full sample or failed to connect
// (or the time-out), prints them, and returns 0 when every link is up, else 1.
int RunOnce(Fleet* fleet, const Options& o) {
  const int64_t end = MonotonicMs() + int64_t{o.timeout_s} * 1000;
  std::vector<FleetEvent> events;
  std::vector<NamedSample> samples;
  for (;;) {
    events.clear();
    FleetTick(fleet, &events);
    samples = *FleetPublished(fleet);
    bool all_in = true;
    for (const NamedSample& s : samples) {
      if (!s.sample.full && !ReaderStateFailed(s.sample.values.state)) all_in = false;
    }
    if (all_in || MonotonicMs() >= end) break;
    usleep(kOncePollMs * 1000);
  }
  bool all_up = true;
  for (const NamedSample& s : samples) all_up = all_up && s.sample.link_up;
  if (o.json) {
    PrintSamples(samples);
  } else {
    for (const NamedSample& s : samples) std::printf("%s\n", OnceText(s).c_str());
    std::fflush(stdout);
  }
  FleetStop(fleet);
  return all_up ? 0 : 1;
}

// Reloads the config after SIGHUP. A bad config keeps the routers as they are.
void Reload(Fleet* fleet, const Options& o) {
  sd_notify(0, "RELOADING=1\nSTATUS=Reloading the config");
  std::vector<RouterConfig> routers;
  std::string error;
  if (!LoadRouters(o, &routers, &error)) {
    Say("reload failed, still watching the routers of the last good config: " + error);
    NoteLoad(fleet, false, 0, 0);
  } else {
    FleetChanges c;
    FleetApply(fleet, routers, &c);
    auto list = [](const std::vector<std::string>& v) {
      std::string s;
      for (const std::string& n : v) s += (s.empty() ? "" : ", ") + n;
      return s.empty() ? std::string("none") : s;
    };
    Say("reloaded: added " + list(c.added) + "; removed " + list(c.removed) + "; restarted " +
        list(c.restarted) + "; " + std::to_string(c.kept) + " unchanged");
    if (!c.failed.empty()) Say("could not set up " + list(c.failed));
    NoteLoad(fleet, true, routers.size(), c.failed.size());
  }
  sd_notifyf(0, "READY=1\nSTATUS=Watching %zu routers", fleet->configs.size());
}

// Sets `ready` once every router has had its first attempt (/-/ready).
void MarkReady(Fleet* fleet, std::atomic<bool>* ready) {
  if (!ready->load(std::memory_order_relaxed) && EveryRouterTried(*FleetPublished(fleet), fleet->configs.size()))
    ready->store(true, std::memory_order_release);
}

// Ticks once a second of the loop's clock until SIGTERM or SIGINT; SIGHUP reloads.
void RunService(Fleet* fleet, const Options& o, const sigset_t& signals, std::atomic<bool>* ready) {
  uint64_t watchdog_usec = 0;
  bool watchdog = sd_watchdog_enabled(0, &watchdog_usec) > 0;
  int64_t next_tick = LoopNowMs(fleet->clock);
  std::vector<FleetEvent> events;
  for (;;) {
    int64_t now = LoopNowMs(fleet->clock);
    if (now >= next_tick) {
      events.clear();
      FleetTick(fleet, &events);
      for (const std::string& note : fleet->notes) Say(note);
      fleet->notes.clear();
      PrintEvents(events, o.json);
      MarkReady(fleet, ready);
      if (o.json) PrintSamples(*FleetPublished(fleet));
      if (watchdog) sd_notify(0, "WATCHDOG=1");
      next_tick += kTickMs;
      if (next_tick <= now) next_tick = now + kTickMs;
      continue;
    }
    int64_t wait = LoopRealWaitMs(fleet->clock, next_tick - now);
    timespec ts{static_cast<time_t>(wait / 1000), static_cast<long>(wait % 1000) * 1000000L};
    int sig = sigtimedwait(&signals, nullptr, &ts);
    if (sig == SIGHUP) Reload(fleet, o);
    else if (sig == SIGTERM || sig == SIGINT) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // glibc gives threads up to eight malloc arenas per core, each keeping resident
  // pages of its own. The loop, the resolver and the HTTP workers allocate
  // little, so a few shared arenas cost no time and keep the resident memory
  // of a large fleet down.
  constexpr int kMallocArenas = 4;
  mallopt(M_ARENA_MAX, kMallocArenas);
  // A /metrics page (2 kB a router) and its gzip copy live for one scrape. A
  // fixed threshold keeps blocks this large mapped on their own and given back
  // when freed: glibc's moving threshold would keep the last page's 20 MB (at
  // 10 000 routers) resident in the heap between scrapes.
  constexpr int kOwnMappingBytes = 1 << 20;
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  Options o;
  CLI::App app{"kestrow-monitor: watches ADSL routers over Telnet without a window and serves their "
               "state as Prometheus metrics on /metrics."};
  auto* profile = app.add_option("--profile", o.profile, "Watch the one router of the gadget's profile (Kestrow.INI)");
  auto* config = app.add_option("--config", o.config, "Watch the routers of a TOML config file");
  profile->excludes(config);
  auto* check = app.add_option("--check-definition", o.check_definition,
                               "Check the router definition DEF (a TOML file) and exit: 0 good, 2 refused; "
                               "with --replay, read a capture with it and print what it reads, field by field "
                               "(0 read, 1 nothing read)");
  check->excludes(profile)->excludes(config);
  app.add_option("--replay", o.replay,
                 "With --check-definition: the session capture (kestrow --capture FILE) to play back as a router")
      ->needs(check);
  app.add_option("--replay-scale", o.replay_scale,
                 "With --replay: play the capture this many times as fast as it was recorded")
      ->needs(check)->check(CLI::Range(1, 1000))->default_str("10");
  app.add_option("--listen", o.listen, "Serve /metrics, /-/healthy, /-/ready, /healthz and a landing page on ADDRESS:PORT")
      ->default_str(kDefaultListen);
  app.add_option("--web.config.file", o.web_config,
                 "Serve with the TLS and basic auth of this web config (YAML: tls_server_config, basic_auth_users)");
  app.add_option("--web.max-connections", o.max_connections,
                 "Serve at most this many HTTP connections at once (at most a quarter of the descriptor limit)")
      ->check(CLI::Range(1, 65536))->default_str(std::to_string(kHttpMaxConnections));
  app.add_option("--web.max-connections-per-address", o.max_per_address,
                 "Serve at most this many HTTP connections from one client address")
      ->check(CLI::Range(1, 65536))->default_str(std::to_string(kHttpMaxPerAddress));
  app.add_option("--shard", o.shard_text,
                 "Watch only share K of N of the routers (K from 1): those whose name's 64-bit FNV-1a hash "
                 "modulo N is K-1; N monitors given the same config and N watch every router once");
  app.add_flag("--json", o.json, "Print one JSON object per line for each sample and each event");
  app.add_flag("--once", o.once,
               "Take one sample of every router, print it and exit: 0 all links up, 1 any down, 2 usage or config error");
  app.add_option("--timeout", o.timeout_s, "With --once: seconds to wait for the samples")
      ->check(CLI::Range(1, 3600))->default_str("30");
  // Hidden: the loop's clock (back-off, time-outs, the tick) runs this many times
  // as fast as real time, so that a test sees in a second what takes ten.
  app.add_option("--time-scale", o.time_scale)->check(CLI::Range(1, static_cast<int>(kLoopTimeScaleMax)))->group("");
  app.set_version_flag("--version", std::string("kestrow-monitor ") + KESTROW_VERSION);
  app.footer("Passwords come from the config's password_file or password_credential, or from the profile;\n"
             "never from the command line. Exit status: 0 ok, 1 (--once) a link is down, 2 usage or config error.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return rc == 0 ? 0 : kExitUsage;
  }
  if (!o.check_definition.empty()) return CheckDefinition(o.check_definition, o.replay, o.replay_scale, stdout, stderr);
  if (o.profile.empty() && o.config.empty()) {
    Say("give the routers with --config FILE or --profile Kestrow.INI (see --help)");
    return kExitUsage;
  }
  if (!o.shard_text.empty()) {
    std::string bad_shard = ParseShard(o.shard_text, &o.shard);
    if (!bad_shard.empty()) {
      Say("--shard " + o.shard_text + ": " + bad_shard);
      return kExitUsage;
    }
  }
  std::string listen_host;
  int listen_port = 0;
  std::string bad = ParseListen(o.listen, &listen_host, &listen_port);
  if (!bad.empty()) {
    Say("--listen " + o.listen + ": " + bad);
    return kExitUsage;
  }

  std::vector<RouterConfig> routers;
  std::string error;
  if (!LoadRouters(o, &routers, &error)) {
    Say(error);
    return kExitUsage;
  }
  WebConfig web;
  if (!o.web_config.empty() && !LoadWebConfigFile(o.web_config, &web, &error)) {
    Say(error);
    return kExitUsage;
  }

  // Blocked before any thread exists, so every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Fleet fleet;
  MonitorFacts facts;
  facts.version = KESTROW_VERSION;
  facts.revision = KESTROW_REVISION;
  facts.shard = o.shard.index;
  facts.shards = o.shard.count;
  // The config is loaded: so /metrics says from its first request on, the
  // watched count following once the routers are started.
  facts.reload_ok = true;
  facts.reload_success_time_s = WallSeconds();
  facts.configured = static_cast<int>(routers.size());
  FleetSetFacts(&fleet, facts);
  // The reader's time-outs can be shortened for the tests, as the gadget's can.
  ReaderTimeoutsFrom(std::getenv("KESTROW_READER_TIMEOUTS"), &fleet.timing);
  fleet.clock = LoopClockStart(o.time_scale);
  if (o.once) {
    if (!FleetStart(&fleet, &error)) {
      Say(error);
      return kExitUsage;
    }
    FleetChanges c;
    FleetApply(&fleet, routers, &c);
    if (!c.failed.empty()) {
      Say("cannot set up router " + c.failed.front());
      FleetStop(&fleet);
      return kExitUsage;
    }
    return RunOnce(&fleet, o);
  }

  int bound = 0, cap = 0;
  std::atomic<bool> ready{false};
  HttpOptions http;
  http.host = listen_host;
  http.port = listen_port;
  http.max_connections = o.max_connections;
  http.max_per_address = o.max_per_address;
  http.web = &web;
  http.ready = &ready;
  auto server = StartMetricsServer(&fleet, http, &bound, &cap, &error);
  if (!server) {
    Say(error);
    return kExitUsage;
  }
  // The routers' sockets leave the HTTP side its connections.
  fleet.descriptors_kept = cap;
  if (!FleetStart(&fleet, &error)) {
    Say(error);
    return kExitUsage;
  }
  FleetChanges c;
  FleetApply(&fleet, routers, &c);
  for (const std::string& n : c.failed) Say("router " + n + ": cannot be set up");
  if (cap < o.max_connections)
    Say("serving at most " + std::to_string(cap) + " HTTP connections, a quarter of the descriptor limit (ulimit -n)");
  NoteLoad(&fleet, true, routers.size(), c.failed.size());
  MarkReady(&fleet, &ready);
  Say(std::string("listening on ") + (listen_host.find(':') != std::string::npos ? "[" + listen_host + "]" : listen_host) +
      ":" + std::to_string(bound) + ", watching " + std::to_string(fleet.configs.size()) + " routers" +
      (o.shard.count > 1 ? " (shard " + std::to_string(o.shard.index) + "/" + std::to_string(o.shard.count) + ")"
                         : std::string()) +
      (web.tls ? ", over TLS" : "") + (web.users.empty() ? "" : ", with basic auth"));
  sd_notifyf(0, "READY=1\nSTATUS=Watching %zu routers", fleet.configs.size());

  RunService(&fleet, o, signals, &ready);

  sd_notify(0, "STOPPING=1");
  server.reset();
  FleetStop(&fleet);
  std::fflush(stdout);
  return 0;
}
