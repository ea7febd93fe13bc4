// Prometheus exposition and JSON lines.
#include "monitor/report.h"

#include <cinttypes>
#include <cstdio>

#include <nlohmann/json.hpp>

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

// `name{router="..."} value`.
void AppendSample(std::string* out, const char* name, const std::string& router, const char* value) {
  *out += name;
  *out += "{router=\"";
  AppendLabelValue(out, router);
  *out += "\"} ";
  *out += value;
  *out += '\n';
}

// `name{router="...",label="value"} 1`, an info metric's sample.
void AppendInfo(std::string* out, const char* name, const std::string& router, const char* label,
                const std::string& value) {
  *out += name;
  *out += "{router=\"";
  AppendLabelValue(out, router);
  *out += "\",";
  *out += label;
  *out += "=\"";
  AppendLabelValue(out, value);
  *out += "\"} 1\n";
}

// One family with one sample per router, its value from `value` (false: no sample).
template <typename F>
void AppendPerRouter(std::string* out, const std::vector<NamedSample>& routers, const char* name,
                     const char* type, const char* help, F value) {
  AppendFamily(out, name, type, help);
  char text[32];   // a 64-bit integer or a %.3f figure of one
  for (const NamedSample& r : routers) {
    if (value(r.sample, text, sizeof text)) AppendSample(out, name, r.name, text);
  }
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

std::string RenderMetrics(const std::vector<NamedSample>& routers, const char* version) {
  std::string out;
  out.reserve(2048 + routers.size() * 1024);   // about 800 bytes per router
  auto flag = [](bool b, char* t, size_t n) { std::snprintf(t, n, "%d", b ? 1 : 0); return true; };
  auto u64 = [](uint64_t v, char* t, size_t n) { std::snprintf(t, n, "%" PRIu64, v); return true; };

  AppendFamily(&out, "kestrow_build_info", "gauge", "Build of kestrow-monitor; always 1.");
  out += "kestrow_build_info{version=\"";
  AppendLabelValue(&out, version);
  out += "\"} 1\n";

  uint64_t unwatched = 0;
  for (const NamedSample& r : routers) unwatched += r.sample.unwatched_errno != 0 ? 1 : 0;
  AppendFamily(&out, "kestrow_routers_unwatched", "gauge",
               "Routers whose last attempt could not even be made (no file descriptor or memory left); "
               "the log names each and why.");
  out += "kestrow_routers_unwatched " + std::to_string(unwatched) + "\n";

  AppendPerRouter(&out, routers, "kestrow_router_link_up", "gauge",
                  "1 when the router's status screen is live and shows its ADSL link as Up; 0 when down, stale or not reachable.",
                  [&](const WatchSample& s, char* t, size_t n) { return flag(s.link_up, t, n); });
  AppendFamily(&out, "kestrow_router_status_info", "gauge",
               "The link status text the router shows, as the label status; always 1.");
  for (const NamedSample& r : routers) {
    if (r.sample.live && r.sample.values.status[0] != '\0')
      AppendInfo(&out, "kestrow_router_status_info", r.name, "status", r.sample.values.status);
  }
  AppendPerRouter(&out, routers, "kestrow_router_transmit_bytes_per_second", "gauge",
                  "Transmit rate the router shows, in bytes per second (the gadget's kb/s times 125).",
                  [&](const WatchSample& s, char* t, size_t n) {
                    return s.live && u64(KilobitsToBytes(s.values.tx_rate), t, n);
                  });
  AppendPerRouter(&out, routers, "kestrow_router_receive_bytes_per_second", "gauge",
                  "Receive rate the router shows, in bytes per second (the gadget's kb/s times 125).",
                  [&](const WatchSample& s, char* t, size_t n) {
                    return s.live && u64(KilobitsToBytes(s.values.rx_rate), t, n);
                  });
  AppendPerRouter(&out, routers, "kestrow_router_link_uptime_seconds", "gauge",
                  "Link uptime the router shows, in seconds.",
                  [&](const WatchSample& s, char* t, size_t n) {
                    int64_t up = s.live ? UptimeOf(s.values) : -1;
                    return up >= 0 && u64(static_cast<uint64_t>(up), t, n);
                  });
  AppendPerRouter(&out, routers, "kestrow_router_link_drops_total", "counter",
                  "Link drops (the router's uptime going backwards, within a session or across sessions) since the monitor started watching.",
                  [&](const WatchSample& s, char* t, size_t n) { return u64(s.drops, t, n); });
  AppendPerRouter(&out, routers, "kestrow_router_reachable", "gauge",
                  "1 while a Telnet connection to the router stands, else 0.",
                  [&](const WatchSample& s, char* t, size_t n) { return flag(s.reachable, t, n); });
  AppendPerRouter(&out, routers, "kestrow_router_connection_attempts_total", "counter",
                  "Telnet connection attempts since the monitor started watching.",
                  [&](const WatchSample& s, char* t, size_t n) { return u64(s.attempts, t, n); });
  AppendPerRouter(&out, routers, "kestrow_router_last_update_age_seconds", "gauge",
                  "Seconds since the router last updated its status screen on this connection; absent before the first.",
                  [&](const WatchSample& s, char* t, size_t n) {
                    return s.reachable && s.values.update_age_s >= 0 &&
                           u64(static_cast<uint64_t>(s.values.update_age_s), t, n);
                  });
  AppendPerRouter(&out, routers, "kestrow_router_link_drops_lost_total", "counter",
                  "Drops the reader saw but could not keep for the monitor (more than 16 within a second).",
                  [&](const WatchSample& s, char* t, size_t n) { return u64(s.drops_lost, t, n); });
  AppendFamily(&out, "kestrow_router_outages_total", "counter",
               "Outages that ended since the monitor started watching, by their cause: of the line (line_drop, line_down) or of the watching (router_unreachable, connection_ended, wrong_password).");
  for (const NamedSample& r : routers) {
    for (int c = 0; c < kOutageCauseCount; ++c) {
      out += "kestrow_router_outages_total{router=\"";
      AppendLabelValue(&out, r.name);
      out += "\",cause=\"";
      out += OutageCauseLabel(OutageCauseAt(c));
      out += "\"} ";
      out += std::to_string(r.sample.outages[c]);
      out += '\n';
    }
  }
  AppendPerRouter(&out, routers, "kestrow_router_downtime_seconds_total", "counter",
                  "Seconds the line was out since the monitor started watching: the line outages that ended and the one under way so far; watching gaps are not counted.",
                  [&](const WatchSample& s, char* t, size_t n) { return u64(s.downtime_s, t, n); });
  AppendPerRouter(&out, routers, "kestrow_router_unwatched_seconds_total", "counter",
                  "Seconds the monitor could not see the router's status screen since it started watching (no router, refused, closed, wrong password, stale): the gaps that ended and the one under way so far.",
                  [&](const WatchSample& s, char* t, size_t n) { return u64(s.unwatched_s, t, n); });
  AppendFamily(&out, "kestrow_router_reader_state_info", "gauge",
               "What the monitor's connection to the router is doing, as the label state; always 1.");
  for (const NamedSample& r : routers)
    AppendInfo(&out, "kestrow_router_reader_state_info", r.name, "state", ReaderStateName(r.sample.values.state));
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
