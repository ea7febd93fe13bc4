// The tick's notifications: the tracker's outage events into notices, notices
// onto the bus.
#include "ui/notify/link_notify.h"

#include "settings/text.h"

void LinkNotifyOpen(LinkNotify* ln, const NotifierOptions& options) {
  ln->last_uptime[0] = '\0';
  NotifyPolicyInit(&ln->policy);
  ln->notifier = NotifierOpen(options);
}

void LinkNotifyTick(LinkNotify* ln, const OutageEvent* events, int n, const LinkValues& values, int64_t now_s,
                    bool enabled) {
  FixedText<kTextSize> uptime;
  uptime.Set(values.uptime);
  if (!uptime.empty()) SetText(ln->last_uptime, uptime.c_str());
  if (n > kMaxOutageEvents) n = kMaxOutageEvents;
  for (int i = 0; i < n; ++i) {
    OutageEvent ev = events[i];
    // A line outage that brought no uptime of its own is told with the last one shown.
    if (ev.kind == OutageEventKind::kStarted && OutageCauseIsLine(ev.cause) && !ev.uptime_before[0])
      SetText(ev.uptime_before, ln->last_uptime);
    NotifierShow(ln->notifier, NotifyOutageEvent(&ln->policy, ev, enabled));
  }
  NotifierShow(ln->notifier, NotifyTick(&ln->policy, now_s, enabled));
}

void LinkNotifyClose(LinkNotify* ln) {
  NotifierClose(ln->notifier);
  // Null makes a later NotifierShow or NotifierClose return at once.
  ln->notifier = nullptr;
}
