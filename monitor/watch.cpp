// The adapter between a router's session in the loop, the core's link watch and the monitor.
#include "monitor/watch.h"

#include <cerrno>

#include <chrono>

#include <algorithm>
#include <cstring>

#include "settings/text.h"
#include "status/definition.h"
#include "status/line.h"

namespace {

// a + b, held at UINT64_MAX.
uint64_t AddHeld(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Steps `w`'s outage rule with the tick and brings its counts up to date.
void CountOutages(RouterWatch* w, const LinkEvents& events, const LinkValues& v, int64_t wall_ms) {
  const int64_t now_s = OutageSeconds(wall_ms);
  OutageEvent seen[kMaxOutageEvents];
  const int n = OutageStep(&w->outages, OutageTickFromWatch(events, v, now_s), seen);
  for (int i = 0; i < n; ++i) {
    if (seen[i].kind != OutageEventKind::kEnded) continue;
    uint64_t& count = w->outages_ended[OutageCauseIndex(seen[i].cause)];
    count = AddHeld(count, 1);
    uint64_t& ended = OutageCauseIsLine(seen[i].cause) ? w->downtime_ended_s : w->unwatched_ended_s;
    ended = AddHeld(ended, static_cast<uint64_t>(std::max<int64_t>(seen[i].downtime, 0)));
  }
  // Each counter: what ended, and the span under way so far; it never goes back.
  // A line outage of polled readings counts up to the last reading that showed
  // it, which its end never comes before (OutageSpanKnownUntil).
  auto so_far = [now_s](const OutageSpan& span, uint64_t ended) {
    const int64_t until = OutageSpanKnownUntil(span, now_s);
    if (span.open && until > span.start)
      return AddHeld(ended, static_cast<uint64_t>(until) - static_cast<uint64_t>(span.start));
    return ended;
  };
  w->downtime_s = std::max(w->downtime_s, so_far(w->outages.line, w->downtime_ended_s));
  w->unwatched_s = std::max(w->unwatched_s, so_far(w->outages.watch, w->unwatched_ended_s));
}

// Repaint hook, on the loop thread each time the session shows a state of its own:
// counts the connection attempts, which a once-a-second look would miss.
void OnReaderStatus(void* ctx) {
  auto* w = static_cast<RouterWatch*>(ctx);
  if (ReadLinkValues(&w->link).state == ReaderState::kConnecting)
    w->attempts.fetch_add(1, std::memory_order_relaxed);
}

// Opens the capture at `path` for `w` once no other of `writers` is open on it,
// and counts it there until its last holder lets it go. False with errno set.
bool OpenCapture(RouterWatch* w, const std::string& path, const std::shared_ptr<CaptureWriters>& writers, bool append) {
  std::unique_lock<std::mutex> hold;
  if (writers) {
    hold = std::unique_lock<std::mutex>(writers->lock);
    const bool free = writers->closed.wait_for(hold, std::chrono::milliseconds(kCaptureCloseWaitMs),
                                               [&] { return writers->open.count(path) == 0; });
    if (!free) {
      errno = EBUSY;
      return false;
    }
  }
  int error = 0;
  CaptureFile* c = append ? CaptureOpenAppend(path.c_str(), &error) : CaptureOpen(path.c_str(), &error);
  if (c == nullptr) {
    errno = error;
    return false;
  }
  if (!writers) {
    w->capture.reset(c, [](CaptureFile* f) { CaptureClose(f); });
    return true;
  }
  ++writers->open[path];
  w->capture.reset(c, [writers, path](CaptureFile* f) {
    CaptureClose(f);   // a close error has no one to go to: every write before it was flushed and checked
    {
      std::lock_guard<std::mutex> g(writers->lock);
      if (--writers->open[path] <= 0) writers->open.erase(path);
    }
    writers->closed.notify_all();
  });
  return true;
}

}  // namespace

bool WatchStart(RouterWatch* w, const RouterConfig& rc, const std::shared_ptr<CaptureWriters>& writers, bool append) {
  w->def = rc.def;
  const std::string address = rc.def ? DefAddress(*rc.def, rc.address) : rc.address;
  if (!RouterTargetSet(&w->target, address.c_str(), rc.password.text)) return false;
  if (!RouterTargetSetUser(&w->target, rc.user.c_str())) return false;
  w->log_on = rc.log;
  if (!LinkWatchInit(&w->watch, rc.log_path.c_str())) return false;
  w->ssh = rc.ssh;
  if (!rc.capture.empty() && !OpenCapture(w, rc.capture, writers, append)) return false;
  OutageTrackerInit(&w->outages);
  FigureTotalsInit(&w->figure_totals);
  LinkStatusInit(&w->link);
  SetRepaintHook(&w->link, OnReaderStatus, w);
  return true;
}

LoopRouter WatchRouter(RouterWatch* w) {
  return LoopRouter{&w->link, &w->target, &w->system_error, w->def.get(), w->ssh.get(), w->capture};
}

void WatchSetLog(RouterWatch* w, bool on, const std::string& path) {
  w->log_on = on;
  LinkWatchSetLogPath(&w->watch, path.c_str());
}

void WatchTick(RouterWatch* w, int64_t wall_ms, int64_t mono_ms, WatchSample* out, WatchEvents* seen) {
  LinkEvents events;
  LinkWatchTickAt(&w->watch, &w->link, w->log_on, wall_ms, mono_ms, &events);
  LinkValues v = ReadLinkValuesAt(&w->link, mono_ms);

  seen->count = 0;
  for (int i = 0; i < events.count; ++i) {
    const LinkEvent& e = events.items[i];
    // A status text is the router's only while live; the reader's own texts
    // are told by the state events.
    if (e.kind == LinkEventKind::kStatusText && v.state != ReaderState::kLive) continue;
    seen->items[seen->count++] = e;
    if (e.kind == LinkEventKind::kDrop) ++w->drops;
  }
  w->drops_lost += static_cast<uint64_t>(std::max(events.drops_lost, 0));
  CountOutages(w, events, v, wall_ms);

  out->values = v;
  out->reachable = ReaderStateReachable(v.state);
  out->live = v.state == ReaderState::kLive;
  if (out->live) FigureTotalsStep(&w->figure_totals, v.figures);
  out->figure_totals = w->figure_totals;
  out->link_up = out->live && LinkUp(v.status);
  out->full = out->live && v.uptime[0] != '\0' && v.ip[0] != '\0';
  out->drops = w->drops;
  out->drops_lost = w->drops_lost;
  out->attempts = w->attempts.load(std::memory_order_relaxed);
  std::copy(w->outages_ended, w->outages_ended + kOutageCauseCount, out->outages);
  out->downtime_s = w->downtime_s;
  out->unwatched_s = w->unwatched_s;
  out->unwatched_errno = w->system_error.load(std::memory_order_relaxed);
}
