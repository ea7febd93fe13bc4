// Prometheus exposition and JSON lines.
#include "monitor/report.h"

#include <cinttypes>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "monitor/figure_metrics.h"
#include "status/line.h"
#include "status/state.h"
#include "status/uptime.h"

namespace {

// A label value in the exposition format: backslash, double quote and line feed escaped.
void AppendLabelValue(std::string* out, const std::string& v) {
  for (char c : v) {
    if (c == '\\') *out += "\\\\";
    else if (c == '"') *out += "\\\"";
    else if (c == '\n') *out += "\\n";
    else *out += c;
  }
}

// `# HELP` and `# TYPE` lines of one metric family.
void AppendFamily(std::string* out, const char* name, const char* type, const char* help) {
  *out += "# HELP ";
  *out += name;
  *out += ' ';
  *out += help;
  *out += "\n# TYPE ";
  *out += name;
  *out += ' ';
  *out += type;
  *out += '\n';
}

// `name{router="..."} value`; `router` here and below is the label value escaped (Escaped).
void AppendSample(std::string* out, const char* name, const std::string& router, const char* value) {
  *out += name;
  *out += "{router=\"";
  *out += router;
  *out += "\"} ";
  *out += value;
  *out += '\n';
}

// `name{router="...",label="value"} 1`, an info metric's sample.
void AppendInfo(std::string* out, const char* name, const std::string& router, const char* label,
                const std::string& value) {
  *out += name;
  *out += "{router=\"";
  *out += router;
  *out += "\",";
  *out += label;
  *out += "=\"";
  AppendLabelValue(out, value);
  *out += "\"} 1\n";
}

// `name{router="...",label="value"} 1` or `... 0`, a series of an enum-style metric.
void AppendLabelled(std::string* out, const char* name, const std::string& router, const char* label,
                    const char* value, bool on) {
  *out += name;
  *out += "{router=\"";
  *out += router;
  *out += "\",";
  *out += label;
  *out += "=\"";
  *out += value;   // the enum's own names need no escaping
  *out += on ? "\"} 1\n" : "\"} 0\n";
}

// What the status text says of the line, for the enum-style line status.
enum class LineStatus : uint8_t { kUp, kDown, kOther, kUnknown };
constexpr int kLineStatusCount = 4;

// The metric's name of `s`.
const char* LineStatusName(LineStatus s) {
  switch (s) {
    case LineStatus::kUp: return "up";
    case LineStatus::kDown: return "down";
    case LineStatus::kOther: return "other";
    case LineStatus::kUnknown: return "unknown";
  }
  return "unknown";
}

// The line status of a sample: the router's text while its status screen is live, else unknown.
LineStatus LineStatusOf(const WatchSample& s) {
  if (!s.live) return LineStatus::kUnknown;
  if (LinkUp(s.values.status)) return LineStatus::kUp;
  if (LinkDown(s.values.status)) return LineStatus::kDown;
  return LineStatus::kOther;
}

// One family with one sample per router, its value from `value` (false: no sample).
template <typename F>
void AppendPerRouter(std::string* out, const std::vector<NamedSample>& routers,
                     const std::vector<std::string>& labels, const char* name, const char* type,
                     const char* help, F value) {
  AppendFamily(out, name, type, help);
  char text[32];   // a 64-bit integer or a %.3f figure of one
  for (size_t i = 0; i < routers.size(); ++i) {
    if (value(routers[i].sample, text, sizeof text)) AppendSample(out, name, labels[i], text);
  }
}

// `v` as an escaped label value.
std::string Escaped(const std::string& v) {
  std::string out;
  out.reserve(v.size());
  AppendLabelValue(&out, v);
  return out;
}

// The uptime in seconds the router shows: as the drop rule read it, the row's
// day count included; for values that carry none, the field read alone. -1: none.
int64_t UptimeOf(const LinkValues& v) { return v.uptime_s >= 0 ? v.uptime_s : ParseUptime(v.uptime); }

// A rate in kilobits per second as bytes per second (1000 / 8); negative rates as 0.
uint64_t KilobitsToBytes(int32_t kbps) { return kbps < 0 ? 0 : static_cast<uint64_t>(kbps) * 125; }

const char* EventName(LinkEventKind k) {
  switch (k) {
    case LinkEventKind::kDrop: return "drop";
    case LinkEventKind::kStatusText: return "status";
    case LinkEventKind::kReaderState: return "state";
  }
  return "?";
}

}  // namespace

namespace {

std::string Dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string RenderMetrics(const std::vector<NamedSample>& routers, const MonitorFacts& facts,
                          const ProcessStats* process) {
  std::string out;
  // About 2 kB per router: 13 reader-state and 4 line-status series among them.
  out.reserve(4096 + routers.size() * 2048);
  auto flag = [](bool b, char* t, size_t n) { std::snprintf(t, n, "%d", b ? 1 : 0); return true; };
  auto u64 = [](uint64_t v, char* t, size_t n) { std::snprintf(t, n, "%" PRIu64, v); return true; };
  char text[32];   // a 64-bit integer or a %.3f figure of a Unix time or a count of seconds
  // Each name escaped once: a router's name goes into some 30 series.
  std::vector<std::string> labels;
  labels.reserve(routers.size());
  for (const NamedSample& r : routers) labels.push_back(Escaped(r.name));

  AppendFamily(&out, "kestrow_build_info", "gauge", "Build of kestrow-monitor: its version and source revision; always 1.");
  out += "kestrow_build_info{version=\"";
  AppendLabelValue(&out, facts.version);
  out += "\",revision=\"";
  AppendLabelValue(&out, facts.revision);
  out += "\"} 1\n";
  AppendFamily(&out, "kestrow_config_last_reload_successful", "gauge",
               "1 when the last load of the config (at start or on SIGHUP) succeeded, else 0.");
  out += "kestrow_config_last_reload_successful ";
  out += facts.reload_ok ? "1\n" : "0\n";
  AppendFamily(&out, "kestrow_config_last_reload_success_timestamp_seconds", "gauge",
               "Unix time of the last successful load of the config.");
  std::snprintf(text, sizeof text, "%.3f", facts.reload_success_time_s);
  out += "kestrow_config_last_reload_success_timestamp_seconds ";
  out += text;
  out += '\n';
  AppendFamily(&out, "kestrow_routers_configured", "gauge",
               "Routers of the config this monitor is to watch (its shard's, with --shard).");
  out += "kestrow_routers_configured " + std::to_string(facts.configured) + "\n";
  AppendFamily(&out, "kestrow_routers_watched", "gauge",
               "Routers being watched; fewer than configured when a router could not be started.");
  out += "kestrow_routers_watched " + std::to_string(facts.watched) + "\n";
  AppendFamily(&out, "kestrow_shard_info", "gauge",
               "The share of the config this monitor watches (--shard K/N; 1/1 without); always 1.");
  out += "kestrow_shard_info{shard=\"" + std::to_string(facts.shard) + "\",shards=\"" +
         std::to_string(facts.shards) + "\"} 1\n";

  if (process) {
    const ProcessStats& p = *process;
    auto gauge = [&](const char* name, const char* type, const char* help, const char* value) {
      AppendFamily(&out, name, type, help);
      out += name;
      out += ' ';
      out += value;
      out += '\n';
    };
    std::snprintf(text, sizeof text, "%.3f", p.cpu_seconds);
    gauge("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.", text);
    u64(p.resident_bytes, text, sizeof text);
    gauge("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", text);
    u64(p.virtual_bytes, text, sizeof text);
    gauge("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", text);
    std::snprintf(text, sizeof text, "%.3f", p.start_time_s);
    gauge("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.", text);
    u64(p.open_fds, text, sizeof text);
    gauge("process_open_fds", "gauge", "Number of open file descriptors.", text);
    if (p.max_fds >= 0) {
      u64(static_cast<uint64_t>(p.max_fds), text, sizeof text);
      gauge("process_max_fds", "gauge", "Maximum number of open file descriptors.", text);
    }
  }

  uint64_t unwatched = 0;
  for (const NamedSample& r : routers) unwatched += r.sample.unwatched_errno != 0 ? 1 : 0;
  AppendFamily(&out, "kestrow_routers_unwatched", "gauge",
               "Routers whose last attempt could not even be made (no file descriptor or memory left); "
               "the log names each and why.");
  out += "kestrow_routers_unwatched " + std::to_string(unwatched) + "\n";

  AppendPerRouter(&out, routers, labels, "kestrow_router_link_up", "gauge",
                  "1 when the router's status screen is live and shows its ADSL link as Up; 0 when down, stale or not reachable.",
                  [&](const WatchSample& s, char* t, size_t n) { return flag(s.link_up, t, n); });
  AppendFamily(&out, "kestrow_router_line_status", "gauge",
               "What the router's status text says of its line, one series per status: up, down, other (a text that is "
               "neither, such as Training) or unknown (the status screen is not live); 1 for the one that holds.");
  for (size_t r = 0; r < routers.size(); ++r) {
    const LineStatus now = LineStatusOf(routers[r].sample);
    for (int i = 0; i < kLineStatusCount; ++i) {
      const LineStatus st = static_cast<LineStatus>(i);
      AppendLabelled(&out, "kestrow_router_line_status", labels[r], "status", LineStatusName(st), st == now);
    }
  }
  AppendPerRouter(&out, routers, labels, "kestrow_router_transmit_bytes_per_second", "gauge",
                  "Transmit rate the router shows, in bytes per second (the gadget's kb/s times 125).",
                  [&](const WatchSample& s, char* t, size_t n) {
                    return s.live && u64(KilobitsToBytes(s.values.tx_rate), t, n);
                  });
  AppendPerRouter(&out, routers, labels, "kestrow_router_receive_bytes_per_second", "gauge",
                  "Receive rate the router shows, in bytes per second (the gadget's kb/s times 125).",
                  [&](const WatchSample& s, char* t, size_t n) {
                    return s.live && u64(KilobitsToBytes(s.values.rx_rate), t, n);
                  });
  AppendPerRouter(&out, routers, labels, "kestrow_router_link_uptime_seconds", "gauge",
                  "Link uptime the router shows, in seconds.",
                  [&](const WatchSample& s, char* t, size_t n) {
                    int64_t up = s.live ? UptimeOf(s.values) : -1;
                    return up >= 0 && u64(static_cast<uint64_t>(up), t, n);
                  });
  AppendFamily(&out, "kestrow_router_wan_address_info", "gauge",
               "The WAN address the router shows, as the label address, while its status screen is live; always 1.");
  for (size_t i = 0; i < routers.size(); ++i) {
    const WatchSample& w = routers[i].sample;
    if (w.live && w.values.ip[0] != '\0') AppendInfo(&out, "kestrow_router_wan_address_info", labels[i], "address", w.values.ip);
  }
  AppendPerRouter(&out, routers, labels, "kestrow_router_link_drops_total", "counter",
                  "Link drops (the router's uptime going backwards, within a session or across sessions) since the monitor started watching.",
                  [&](const WatchSample& s, char* t, size_t n) { return u64(s.drops, t, n); });
  AppendPerRouter(&out, routers, labels, "kestrow_router_reachable", "gauge",
                  "1 while a Telnet connection to the router stands, else 0.",
                  [&](const WatchSample& s, char* t, size_t n) { return flag(s.reachable, t, n); });
  AppendPerRouter(&out, routers, labels, "kestrow_router_connection_attempts_total", "counter",
                  "Telnet connection attempts since the monitor started watching.",
                  [&](const WatchSample& s, char* t, size_t n) { return u64(s.attempts, t, n); });
  AppendPerRouter(&out, routers, labels, "kestrow_router_last_update_age_seconds", "gauge",
                  "Seconds since the router last updated its status screen on this connection; absent before the first.",
                  [&](const WatchSample& s, char* t, size_t n) {
                    return s.reachable && s.values.update_age_s >= 0 &&
                           u64(static_cast<uint64_t>(s.values.update_age_s), t, n);
                  });
  AppendPerRouter(&out, routers, labels, "kestrow_router_link_drops_lost_total", "counter",
                  "Drops the reader saw but could not keep for the monitor (more than 16 within a second).",
                  [&](const WatchSample& s, char* t, size_t n) { return u64(s.drops_lost, t, n); });
  AppendFamily(&out, "kestrow_router_outages_total", "counter",
               "Outages that ended since the monitor started watching, by their cause: of the line (line_drop, line_down) or of the watching (router_unreachable, connection_ended, wrong_password).");
  for (size_t i = 0; i < routers.size(); ++i) {
    const NamedSample& r = routers[i];
    for (int c = 0; c < kOutageCauseCount; ++c) {
      out += "kestrow_router_outages_total{router=\"";
      out += labels[i];
      out += "\",cause=\"";
      out += OutageCauseLabel(OutageCauseAt(c));
      out += "\"} ";
      out += std::to_string(r.sample.outages[c]);
      out += '\n';
    }
  }
  AppendPerRouter(&out, routers, labels, "kestrow_router_downtime_seconds_total", "counter",
                  "Seconds the line was out since the monitor started watching: the line outages that ended and the one under way so far; watching gaps are not counted.",
                  [&](const WatchSample& s, char* t, size_t n) { return u64(s.downtime_s, t, n); });
  AppendPerRouter(&out, routers, labels, "kestrow_router_unwatched_seconds_total", "counter",
                  "Seconds the monitor could not see the router's status screen since it started watching (no router, refused, closed, wrong password, stale): the gaps that ended and the one under way so far.",
                  [&](const WatchSample& s, char* t, size_t n) { return u64(s.unwatched_s, t, n); });
  AppendFamily(&out, "kestrow_router_reader_state", "gauge",
               "What the monitor's connection to the router is doing, one series per state (live, stale, logging_in, "
               "no_router, refused, closed, wrong_password, ...); 1 for the state it is in.");
  for (size_t i = 0; i < routers.size(); ++i) {
    const ReaderState now = ReaderStateTraitsOf(routers[i].sample.values.state).state;
    for (const ReaderStateTraits& st : kReaderStates)
      AppendLabelled(&out, "kestrow_router_reader_state", labels[i], "state", st.name, st.state == now);
  }
  AppendFigureMetrics(&out, routers, labels);
  return out;
}

std::string SampleJson(const NamedSample& r, double wall_time) {
  const WatchSample& s = r.sample;
  nlohmann::json j = {
      {"type", "sample"},
      {"time", wall_time},
      {"router", r.name},
      {"state", ReaderStateName(s.values.state)},
      {"reachable", s.reachable},
      {"link_up", s.link_up},
      {"drops", s.drops},
      {"connection_attempts", s.attempts},
  };
  if (s.live) {
    j["status"] = s.values.status;
    j["tx_kbps"] = s.values.tx_rate;
    j["rx_kbps"] = s.values.rx_rate;
    j["uptime"] = s.values.uptime;
    int64_t up = UptimeOf(s.values);
    if (up >= 0) j["uptime_seconds"] = up;
    j["ip"] = s.values.ip;
  }
  if (s.reachable && s.values.update_age_s >= 0) j["last_update_age_seconds"] = s.values.update_age_s;
  for (const FigureJsonField& f : FigureJsonFields(s)) j[f.key] = nlohmann::json::parse(f.number);
  return Dump(j);
}

std::string EventJson(const std::string& name, const LinkEvent& e) {
  nlohmann::json j = {{"type", "event"},
                      {"time", static_cast<double>(e.time_ms) / 1000.0},
                      {"router", name},
                      {"event", EventName(e.kind)}};
  if (e.kind == LinkEventKind::kDrop) {
    j["previous_uptime"] = e.before;
    j["uptime"] = e.after;
  } else if (e.kind == LinkEventKind::kStatusText) {
    j["status"] = e.after;
    j["previous_status"] = e.before;
  } else {
    j["state"] = ReaderStateName(e.new_state);
    j["previous_state"] = ReaderStateName(e.old_state);
  }
  return Dump(j);
}

std::string EventText(const LinkEvent& e) {
  switch (e.kind) {
    case LinkEventKind::kDrop: return std::string("link dropped after ") + e.before;
    case LinkEventKind::kStatusText: return std::string("status ") + e.after;
    case LinkEventKind::kReaderState:
      if (e.new_state == ReaderState::kLive) return "connected, status screen live";
      if (e.new_state == ReaderState::kStale) return "no status update for a while (stale)";
      if (e.new_state == ReaderState::kWrongPassword)
        return "the router refused the password; no new login until the password changes (edit it, then reload)";
      if (ReaderStateFailed(e.new_state)) return std::string("not reachable (") + ReaderStateText(e.new_state) + "); retrying";
      return "";
  }
  return "";
}
