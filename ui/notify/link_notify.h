// The gadget's desktop notifications at its one-second tick: the outage events
// the one outage tracker (history/feed.h's, after status/outage.h) gave at the
// tick go through the policy (policy.h) to the desktop (notifier.h). Qt-free
// header; window thread only.
#pragma once

#include <cstdint>

#include "status/outage.h"
#include "status/status.h"
#include "ui/notify/notifier.h"
#include "ui/notify/policy.h"

struct LinkNotify {
  DesktopNotifier* notifier;             // null before LinkNotifyOpen and after LinkNotifyClose
  char             last_uptime[kTextSize];   // the last uptime shown, kept over the empty one of a closed session
  NotifyPolicy     policy;
};

// Starts `ln` with nothing seen and connects its notifier (see NotifierOpen).
void LinkNotifyOpen(LinkNotify* ln, const NotifierOptions& options);
// One tick at `now_s` (the tracker's clock): keeps the uptime of `values` (read
// at the tick) when it shows one, then shows what the policy gives for the
// tick's `n` outage `events` (at most kMaxOutageEvents) and for the tick
// itself, with the switch `enabled`. A line outage that brought no uptime of
// its own (the line shown down) is told with the last uptime the router showed.
void LinkNotifyTick(LinkNotify* ln, const OutageEvent* events, int n, const LinkValues& values, int64_t now_s,
                    bool enabled);
// Closes the notifier; `ln` can be opened again.
void LinkNotifyClose(LinkNotify* ln);
