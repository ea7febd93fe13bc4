// The tick's notifications: the link watch's events into outage ticks, outage
// events into notices, notices onto the bus.
#include "ui/notify/link_notify.h"

#include <strings.h>

#include <cstring>

namespace {

// Copies a text field into a kTextSize buffer, NUL-terminated.
void CopyText(char* dst, const char* src) {
  size_t n = strnlen(src, kTextSize - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The reader's condition as the outage rule needs it.
OutageReader ReaderOf(ReaderState state) {
  switch (state) {
    case ReaderState::kIdle:
    case ReaderState::kConnecting:
    case ReaderState::kLoggingIn: return OutageReader::kNeutral;
    case ReaderState::kLive: return OutageReader::kLive;
    case ReaderState::kStale: return OutageReader::kStale;
    case ReaderState::kNoRouter:
    case ReaderState::kRefused:
    case ReaderState::kBadAddress: return OutageReader::kUnreachable;
    case ReaderState::kClosed:
    case ReaderState::kSilent:
    case ReaderState::kWrongPassword:
    case ReaderState::kLoginTimeout: return OutageReader::kEnded;
  }
  return OutageReader::kNeutral;
}

// Wall-clock ms to the nearest second, as the disconnect log shows the time of a drop.
int64_t Seconds(int64_t ms) { return (ms + 500) / 1000; }

}  // namespace

void LinkSeenInit(LinkSeen* seen) { std::memset(seen, 0, sizeof *seen); }

OutageTick OutageTickFromWatch(LinkSeen* seen, const LinkEvents& events, const LinkValues& v, int64_t now_ms) {
  OutageTick tick = OutageTickAt(Seconds(now_ms));
  tick.reader = ReaderOf(v.state);
  bool status_changed = false;
  for (int i = 0; i < events.count && i < kLinkEventsMax; ++i) {
    const LinkEvent& e = events.items[i];
    if (e.kind == LinkEventKind::kStatusText) status_changed = true;
    if (e.kind != LinkEventKind::kDrop) continue;
    if (tick.drops++ == 0) {
      tick.drop_time = Seconds(e.time_ms);
      CopyText(tick.uptime_before, e.before);
    }
  }
  if (tick.reader == OutageReader::kLive) {
    tick.live_update = status_changed || (v.update_age_s >= 0 && v.update_age_s <= 1);
    char status[kTextSize];
    CopyText(status, v.status);
    tick.line_down = strcasecmp(status, "Down") == 0;
  }
  char uptime[kTextSize];
  CopyText(uptime, v.uptime);
  if (uptime[0]) CopyText(seen->last_uptime, uptime);
  return tick;
}

void LinkNotifyOpen(LinkNotify* ln, const NotifierOptions& options) {
  LinkSeenInit(&ln->seen);
  OutageTrackerInit(&ln->tracker);
  NotifyPolicyInit(&ln->policy);
  ln->notifier = NotifierOpen(options);
}

void LinkNotifyTick(LinkNotify* ln, const OutageTick& tick, bool enabled) {
  OutageEvent ev[kMaxOutageEvents];
  int n = OutageStep(&ln->tracker, tick, ev);
  for (int i = 0; i < n; ++i) {
    if (ev[i].kind == OutageEventKind::kStarted && !ev[i].uptime_before[0])
      CopyText(ev[i].uptime_before, ln->seen.last_uptime);
    NotifierShow(ln->notifier, NotifyOutageEvent(&ln->policy, ev[i], enabled));
  }
  NotifierShow(ln->notifier, NotifyTick(&ln->policy, tick.now, enabled));
}

void LinkNotifyClose(LinkNotify* ln) {
  NotifierClose(ln->notifier);
  ln->notifier = nullptr;
}
