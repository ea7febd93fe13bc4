// The tick's notifications: link values into outage ticks, outage events into
// notices, notices onto the bus.
#include "ui/notify/link_notify.h"

#include <strings.h>

#include <cstring>

namespace {

constexpr char kResetPrefix[] = "0:00:00";   // the router's uptime right after the link came up

// Copies a text field of the link values into a kTextSize buffer, NUL-terminated.
void CopyText(char* dst, const char* src) {
  size_t n = strnlen(src, kTextSize - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The texts of `a` and `b` compared to their NULs, bounded by kTextSize.
bool SameText(const char* a, const char* b) { return std::strncmp(a, b, kTextSize) == 0; }

bool SameValues(const LinkValues& a, const LinkValues& b) {
  return SameText(a.status, b.status) && SameText(a.uptime, b.uptime) && SameText(a.ip, b.ip) &&
         a.rx_rate == b.rx_rate && a.tx_rate == b.tx_rate;
}

// The reader's condition, told by its status text.
OutageReader ReaderOf(const char* status) {
  if (!status[0] || SameText(status, kStatusConnecting) || SameText(status, kStatusSendPass))
    return OutageReader::kNeutral;
  if (SameText(status, kStatusNoRouter)) return OutageReader::kUnreachable;
  if (SameText(status, kStatusClosed)) return OutageReader::kEnded;
  return OutageReader::kLive;
}

}  // namespace

void LinkSeenInit(LinkSeen* seen) { std::memset(seen, 0, sizeof *seen); }

OutageTick OutageTickFromValues(LinkSeen* seen, const LinkValues& in, int64_t now) {
  LinkValues v = in;
  CopyText(v.status, in.status);
  CopyText(v.uptime, in.uptime);
  CopyText(v.ip, in.ip);

  OutageTick tick = OutageTickAt(now);
  tick.reader = ReaderOf(v.status);
  if (tick.reader == OutageReader::kLive) {
    tick.live_update = !seen->live || !SameValues(v, seen->values);
    tick.line_down = strncasecmp(v.status, "Down", kTextSize) == 0;
  }
  if (v.uptime[0]) {
    // strcmp compares as unsigned char, byte by byte, as the disconnect log does.
    if (seen->last_uptime[0] && std::strcmp(seen->last_uptime, v.uptime) > 0 &&
        std::strncmp(v.uptime, kResetPrefix, sizeof kResetPrefix - 1) == 0) {
      tick.drops = 1;
      tick.drop_time = now;
      CopyText(tick.uptime_before, seen->last_uptime);
    }
    CopyText(seen->last_uptime, v.uptime);
  }
  seen->live = tick.reader == OutageReader::kLive;
  seen->values = v;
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
