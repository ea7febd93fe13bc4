// Prometheus exposition and JSON lines.
#include "monitor/report.h"

#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "monitor/figure_metrics.h"
#include "status/figures.h"
#include "status/line.h"
#include "status/state.h"
#include "status/uptime.h"

namespace {

// A label value in the exposition format: backslash, double quote and line feed escaped.
void AppendLabelValue(std::string* out, const std::string& v) {
  // One pass over the input, so a backslash added here is not escaped again: a"b becomes a\"b.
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

// These words are the "event" values of the JSON lines, so changing one changes the output that
// readers of those lines match on. The "?" is reached only by a value outside the enum.
const char* EventName(LinkEventKind k) {
  switch (k) {
    case LinkEventKind::kDrop: return "drop";
    case LinkEventKind::kStatusText: return "status";
    case LinkEventKind::kReaderState: return "state";
  }
  return "?";
}

// Asks the kernel for huge pages under the storage of a large page text before
// it is written: a page of 20 MB (10 000 routers) then costs ten page faults
// instead of five thousand, most of the rendering time otherwise. Advice only:
// where it is not taken, nothing changes.
void AdviseHugePages(std::string* text) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;   // the x86-64 and arm64 huge page
  if (text->capacity() < 2 * kHuge) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(text->data()) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(text->data()) + text->capacity()) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// The routers' part of the page is most of it (about 2 kB a router), so it is
// written straight into the string's storage: one check of the room per line
// group, then plain copies and a hand-made decimal, no formatting calls.
class PageWriter {
 public:
  // Appends to `out`, which holds exactly what was written once the writer is gone.
  explicit PageWriter(std::string* out) : out_(out), used_(out->size()) {}
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;
  ~PageWriter() { out_->resize(used_); }

  // Makes room for `n` more bytes, so that Put and PutU64 need not check: the
  // string's reserved storage first, then twice its size.
  void Room(size_t n) {
    if (out_->size() - used_ >= n) return;
    const size_t size = std::max({out_->capacity(), out_->size() * 2, used_ + n});
    if (size > out_->capacity()) {
      out_->reserve(size);
      AdviseHugePages(out_);
    }
    out_->resize(size);
  }
  void Put(std::string_view text) {
    std::memcpy(&(*out_)[used_], text.data(), text.size());
    used_ += text.size();
  }
  void Put(char c) { (*out_)[used_++] = c; }
  // `v` in decimal.
  void PutU64(uint64_t v) {
    char digits[20];   // UINT64_MAX has 20
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) Put(digits[--n]);
  }
  // `# HELP` and `# TYPE` lines of one metric family.
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    Room(name.size() * 2 + type.size() + help.size() + 20);
    Put("# HELP ");
    Put(name);
    Put(' ');
    Put(help);
    Put("\n# TYPE ");
    Put(name);
    Put(' ');
    Put(type);
    Put('\n');
  }

 private:
  std::string* out_;
  size_t used_;   // bytes of *out_ written; the rest is room
};

// Room a line needs beyond its metric name, router label and other label's
// text: a 64-bit value and the punctuation.
constexpr size_t kLineRoom = 40;

// What a family shows of a router: a value, or nothing (no sample).
struct Value {
  bool have;
  uint64_t v;
};

// One family with one sample per router, `name{router="..."} value`, its value
// from `value`. `labels` are the routers' names escaped, parallel with `routers`.
template <typename F>
void PutPerRouter(PageWriter* w, const std::vector<NamedSample>& routers, const std::vector<std::string>& labels,
                  std::string_view name, const char* type, const char* help, F value) {
  w->Family(name, type, help);
  for (size_t i = 0; i < routers.size(); ++i) {
    const Value v = value(routers[i].sample);
    if (!v.have) continue;
    w->Room(name.size() + labels[i].size() + kLineRoom);
    w->Put(name);
    w->Put("{router=\"");
    w->Put(labels[i]);
    w->Put("\"} ");
    w->PutU64(v.v);
    w->Put('\n');
  }
}

// The series of one family with a second label, `name{router="...",label="x"} value`,
// one for each `x` of `values` per router (names that need no escaping), the
// value of series k from `value(sample, k)`.
template <typename F>
void PutLabelled(PageWriter* w, const std::vector<NamedSample>& routers, const std::vector<std::string>& labels,
                 std::string_view name, std::string_view label, const std::vector<std::string_view>& values,
                 F value) {
  std::vector<std::string> suffixes;   // `",label="x"} ` of each series
  size_t room = 0;
  for (std::string_view x : values) {
    suffixes.push_back("\"," + std::string(label) + "=\"" + std::string(x) + "\"} ");
    room += name.size() + suffixes.back().size() + kLineRoom;
  }
  for (size_t i = 0; i < routers.size(); ++i) {
    w->Room(room + values.size() * labels[i].size());
    for (size_t k = 0; k < suffixes.size(); ++k) {
      w->Put(name);
      w->Put("{router=\"");
      w->Put(labels[i]);
      w->Put(suffixes[k]);
      w->PutU64(value(routers[i].sample, k));
      w->Put('\n');
    }
  }
}

// Every per-router family of the page, after the monitor's own: one sample per
// router, or one per state or cause of an enum-style family. `labels` are the
// routers' names escaped, parallel with `routers`.
void PutRouterFamilies(std::string* out, const std::vector<NamedSample>& routers,
                       const std::vector<std::string>& labels) {
  PageWriter w(out);
  auto flag = [](bool b) { return Value{true, b ? 1u : 0u}; };
  auto count = [](uint64_t v) { return Value{true, v}; };
  PutPerRouter(&w, routers, labels, "kestrow_router_link_up", "gauge",
               "1 when the router's status screen is live and shows its ADSL link as Up; 0 when down, stale or not reachable.",
               [&](const WatchSample& s) { return flag(s.link_up); });
  w.Family("kestrow_router_line_status", "gauge",
           "What the router's status text says of its line, one series per status: up, down, other (a text that is "
           "neither, such as Training) or unknown (the status screen is not live); 1 for the one that holds.");
  std::vector<std::string_view> line_statuses;
  for (int i = 0; i < kLineStatusCount; ++i) line_statuses.push_back(LineStatusName(static_cast<LineStatus>(i)));
  PutLabelled(&w, routers, labels, "kestrow_router_line_status", "status", line_statuses,
              [](const WatchSample& s, size_t k) { return static_cast<size_t>(LineStatusOf(s)) == k ? 1u : 0u; });
  PutPerRouter(&w, routers, labels, "kestrow_router_transmit_bytes_per_second", "gauge",
               "Transmit rate the router shows, in bytes per second (the gadget's kb/s times 125).",
               [&](const WatchSample& s) { return Value{s.live, KilobitsToBytes(s.values.tx_rate)}; });
  PutPerRouter(&w, routers, labels, "kestrow_router_receive_bytes_per_second", "gauge",
               "Receive rate the router shows, in bytes per second (the gadget's kb/s times 125).",
               [&](const WatchSample& s) { return Value{s.live, KilobitsToBytes(s.values.rx_rate)}; });
  PutPerRouter(&w, routers, labels, "kestrow_router_link_uptime_seconds", "gauge",
               "Link uptime the router shows, in seconds.",
               [&](const WatchSample& s) {
                 const int64_t up = s.live ? UptimeOf(s.values) : -1;
                 return Value{up >= 0, up >= 0 ? static_cast<uint64_t>(up) : 0};
               });
  w.Family("kestrow_router_wan_address_info", "gauge",
           "The WAN address the router shows, as the label address, while its status screen is live; always 1.");
  std::string address;
  for (size_t i = 0; i < routers.size(); ++i) {
    const WatchSample& s = routers[i].sample;
    if (!s.live || s.values.ip[0] == '\0') continue;
    address.clear();
    AppendLabelValue(&address, s.values.ip);
    w.Room(labels[i].size() + address.size() + 64);   // the name and labels' 52 bytes, the value
    w.Put("kestrow_router_wan_address_info{router=\"");
    w.Put(labels[i]);
    w.Put("\",address=\"");
    w.Put(address);
    w.Put("\"} 1\n");
  }
  PutPerRouter(&w, routers, labels, "kestrow_router_link_drops_total", "counter",
               "Link drops (the router's uptime going backwards, within a session or across sessions) since the monitor started watching.",
               [&](const WatchSample& s) { return count(s.drops); });
  PutPerRouter(&w, routers, labels, "kestrow_router_reachable", "gauge",
               "1 while a Telnet connection to the router stands, else 0.",
               [&](const WatchSample& s) { return flag(s.reachable); });
  PutPerRouter(&w, routers, labels, "kestrow_router_connection_attempts_total", "counter",
               "Telnet connection attempts since the monitor started watching.",
               [&](const WatchSample& s) { return count(s.attempts); });
  PutPerRouter(&w, routers, labels, "kestrow_router_last_update_age_seconds", "gauge",
               "Seconds since the router last updated its status screen on this connection; absent before the first.",
               [&](const WatchSample& s) {
                 const bool have = s.reachable && s.values.update_age_s >= 0;
                 return Value{have, have ? static_cast<uint64_t>(s.values.update_age_s) : 0};
               });
  PutPerRouter(&w, routers, labels, "kestrow_router_link_drops_lost_total", "counter",
               "Drops the reader saw but could not keep for the monitor (more than 16 within a second).",
               [&](const WatchSample& s) { return count(s.drops_lost); });
  w.Family("kestrow_router_outages_total", "counter",
           "Outages that ended since the monitor started watching, by their cause: of the line (line_drop, line_down) or of the watching (router_unreachable, connection_ended, wrong_password).");
  std::vector<std::string_view> causes;
  for (int c = 0; c < kOutageCauseCount; ++c) causes.push_back(OutageCauseLabel(OutageCauseAt(c)));
  PutLabelled(&w, routers, labels, "kestrow_router_outages_total", "cause", causes,
              [](const WatchSample& s, size_t k) { return s.outages[k]; });
  PutPerRouter(&w, routers, labels, "kestrow_router_downtime_seconds_total", "counter",
               "Seconds the line was out since the monitor started watching: the line outages that ended and the one under way so far; watching gaps are not counted.",
               [&](const WatchSample& s) { return count(s.downtime_s); });
  PutPerRouter(&w, routers, labels, "kestrow_router_unwatched_seconds_total", "counter",
               "Seconds the monitor could not see the router's status screen since it started watching (no router, refused, closed, wrong password, stale): the gaps that ended and the one under way so far.",
               [&](const WatchSample& s) { return count(s.unwatched_s); });
  w.Family("kestrow_router_reader_state", "gauge",
           "What the monitor's connection to the router is doing, one series per state (live, stale, logging_in, "
           "no_router, refused, closed, wrong_password, ...); 1 for the state it is in.");
  std::vector<std::string_view> states;
  for (const ReaderStateTraits& st : kReaderStates) states.push_back(st.name);
  PutLabelled(&w, routers, labels, "kestrow_router_reader_state", "state", states, [](const WatchSample& s, size_t k) {
    // kReaderStates is in enum order: a state's index is its value.
    return static_cast<size_t>(ReaderStateTraitsOf(s.values.state).state) == k ? 1u : 0u;
  });
}

}  // namespace

namespace {

// Indent -1 keeps the object on one line, as one-object-per-line output needs. Router text may
// hold bytes that are not valid UTF-8; the library's default is to throw on those, while `replace`
// puts U+FFFD in their place and the line still comes out.
std::string Dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string RenderMetrics(const std::vector<NamedSample>& routers, const MonitorFacts& facts,
                          const ProcessStats* process) {
  auto u64 = [](uint64_t v, char* t, size_t n) { std::snprintf(t, n, "%" PRIu64, v); return true; };
  char text[32];   // a 64-bit integer or a %.3f figure of a Unix time or a count of seconds
  // Each name escaped once: a router's name goes into some 40 series.
  std::vector<std::string> labels;
  labels.reserve(routers.size());
  // About 2 kB per router, 13 reader-state and 4 line-status series among them:
  // at most some 1 950 bytes of names and values, and 38 lines with the router's
  // label; then up to a line of some 60 bytes and the label for each line
  // quality figure the router shows. Room for all of it at once: growing the
  // page would copy it.
  size_t size = 8192;
  for (const NamedSample& r : routers) {
    labels.push_back(Escaped(r.name));
    size += 2000 + 40 * labels.back().size() + kFigureCount * (64 + labels.back().size());
  }
  std::string out;
  out.reserve(size);
  AdviseHugePages(&out);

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

  PutRouterFamilies(&out, routers, labels);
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

// `before` and `after` hold uptimes for a drop and status texts for a status change; a state
// change uses the two state fields instead. The time is converted to double before dividing, so
// 1500 ms gives 1.5 and not 1.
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

// An empty result means the event is not worth a line for a person; PrintEvents then prints
// nothing on stderr, though the JSON line is still written.
std::string EventText(const LinkEvent& e) {
  switch (e.kind) {
    case LinkEventKind::kDrop: return std::string("link dropped after ") + e.before;
    case LinkEventKind::kStatusText: return std::string("status ") + e.after;
    case LinkEventKind::kReaderState:
      if (e.new_state == ReaderState::kLive) return "connected, status screen live";
      if (e.new_state == ReaderState::kStale) return "no status update for a while (stale)";
      // Tested ahead of ReaderStateFailed, so that a refused password gets this advice whatever
      // that function says of the state, and is never reported as "retrying".
      if (e.new_state == ReaderState::kWrongPassword)
        return "the router refused the password; no new login until the password changes (edit it, then reload)";
      if (ReaderStateFailed(e.new_state)) return std::string("not reachable (") + ReaderStateText(e.new_state) + "); retrying";
      // The remaining states are steps on the way to a connection and would only fill the log.
      return "";
  }
  return "";
}
