// The adapter between the core's status reader and the monitor.
#include "monitor/watch.h"

#include <strings.h>

#include <cstring>

namespace {

constexpr char kResetPrefix[] = "0:00:00";   // the uptime a link shows right after it came up

// Repaint hook, on the reader thread right after it set one of its own status
// texts: records the reader's state and counts connection attempts.
void OnReaderStatus(void* ctx) {
  auto* w = static_cast<RouterWatch*>(ctx);
  LinkValues v = ReadLinkValues(&w->link);
  ReaderState s;
  if (std::strcmp(v.status, kStatusConnecting) == 0) {
    w->attempts.fetch_add(1, std::memory_order_relaxed);
    s = ReaderState::kConnecting;
  } else if (std::strcmp(v.status, kStatusSendPass) == 0) {
    s = ReaderState::kLoggingIn;
  } else if (std::strcmp(v.status, kStatusNoRouter) == 0) {
    s = ReaderState::kNoRouter;
  } else if (std::strcmp(v.status, kStatusClosed) == 0) {
    s = ReaderState::kClosed;
  } else {
    return;
  }
  w->state.store(static_cast<int>(s), std::memory_order_release);
}

// True when the status text is one the reader shows itself, not the router's.
bool IsReaderText(const char* status) {
  return !std::strcmp(status, kStatusConnecting) || !std::strcmp(status, kStatusSendPass) ||
         !std::strcmp(status, kStatusNoRouter) || !std::strcmp(status, kStatusClosed) ||
         status[0] == '\0';
}

void AddEvent(WatchSample* out, WatchEventKind kind, const char* text) {
  if (out->event_count >= kWatchEventsMax) return;
  WatchEvent& e = out->events[out->event_count++];
  e.kind = kind;
  size_t n = strnlen(text, kTextSize - 1);
  std::memcpy(e.text, text, n);
  e.text[n] = '\0';
}

bool SameValues(const LinkValues& a, const LinkValues& b) {
  return !std::memcmp(a.ip, b.ip, kTextSize) && !std::memcmp(a.uptime, b.uptime, kTextSize) &&
         !std::memcmp(a.status, b.status, kTextSize) && a.rx_rate == b.rx_rate &&
         a.tx_rate == b.tx_rate;
}

}  // namespace

RouterWatch::~RouterWatch() { explicit_bzero(settings.password, sizeof settings.password); }

bool WatchStart(RouterWatch* w, const RouterConfig& rc) {
  SetDefaultSettings(&w->settings, 0);
  std::memset(w->settings.router_address, 0, kTextSize);
  std::memcpy(w->settings.router_address, rc.address.data(),
              std::min(rc.address.size(), static_cast<size_t>(kTextSize - 1)));
  std::memcpy(w->settings.password, rc.password.text, kTextSize);
  w->settings.log = rc.log ? 1 : 0;
  w->log_path = rc.log_path;
  LinkStatusInit(&w->link);
  SetRepaintHook(&w->link, OnReaderStatus, w);
  return StartStatusReader(&w->link, ReaderConfig{&w->settings, &w->settings_lock});
}

void WatchSetLog(RouterWatch* w, bool on, const std::string& path) {
  w->settings.log = on ? 1 : 0;   // read by CheckLinkDrop on this thread only
  w->log_path = path;
}

void WatchTick(RouterWatch* w, int64_t now_ms, WatchSample* out) {
  out->event_count = 0;

  // CheckLinkDrop keeps in prev_uptime the uptime it judged (unless there was none),
  // so comparing prev_uptime before and after it gives exactly its decision, whether
  // or not the log is on. prev_uptime is this thread's alone.
  char before[kTextSize];
  std::memcpy(before, w->link.prev_uptime, kTextSize);
  CheckLinkDrop(&w->link, &w->settings, w->log_path.c_str());
  const char* after = w->link.prev_uptime;
  if (std::strcmp(before, after) > 0 && std::strncmp(after, kResetPrefix, sizeof kResetPrefix - 1) == 0) {
    ++w->drops;
    AddEvent(out, WatchEventKind::kDrop, before);
  }

  LinkValues v = ReadLinkValues(&w->link);
  auto state = static_cast<ReaderState>(w->state.load(std::memory_order_acquire));
  bool reachable = state == ReaderState::kLoggingIn;   // the state stays there while the session stands
  bool failed = state == ReaderState::kNoRouter || state == ReaderState::kClosed;
  if (reachable && !w->was_reachable) {
    AddEvent(out, WatchEventKind::kReachable, "");
    w->was_reachable = true;
    w->reported_down = false;
  } else if (!reachable && (w->was_reachable || (failed && !w->reported_down))) {
    // Once per outage: a connection that ended, or the first attempt that failed.
    AddEvent(out, WatchEventKind::kUnreachable, "");
    w->was_reachable = false;
    w->reported_down = true;
  }
  bool router_text = !IsReaderText(v.status);
  if (router_text && std::strcmp(v.status, w->last_status) != 0) {
    AddEvent(out, WatchEventKind::kStatus, v.status);
    std::memcpy(w->last_status, v.status, kTextSize);
  }
  if (!reachable) w->last_status[0] = '\0';
  if (reachable && router_text && !SameValues(v, w->last_values)) w->last_update_ms = now_ms;
  w->last_values = v;

  out->values = v;
  out->state = state;
  out->reachable = reachable;
  out->link_up = reachable && router_text && strcasecmp(v.status, "Up") == 0;
  out->full = reachable && router_text && v.uptime[0] != '\0' && v.ip[0] != '\0';
  out->drops = w->drops;
  out->attempts = w->attempts.load(std::memory_order_relaxed);
  out->last_update_ms = w->last_update_ms;
}

bool WatchStop(RouterWatch* w, int timeout_ms) { return StopStatusReaderWait(&w->link, timeout_ms); }
