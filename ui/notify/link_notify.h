// The gadget's desktop notifications at its one-second tick: what the link
// status shows becomes the outage tracker's tick (status/outage.h), and the
// tracker's events go through the policy (policy.h) to the desktop
// (notifier.h). Qt-free header; window thread only.
#pragma once

#include <cstdint>

#include "status/outage.h"
#include "status/linkwatch.h"
#include "status/status.h"
#include "ui/notify/notifier.h"
#include "ui/notify/policy.h"

// What the ticks have seen so far.
struct LinkSeen {
  char last_uptime[kTextSize];   // the last uptime shown, kept over the empty one of a closed session
};

// Puts `seen` in its start state: nothing seen.
void LinkSeenInit(LinkSeen* seen);

// What one tick at `now_ms` (wall clock, ms since the epoch) saw, as the outage
// tracker takes it (its times in seconds, to the nearest): the link watch's `events` of the tick and the values `v`
// read at it; updates `seen`. The reader's state tells its condition
// (connecting and logging in say nothing of the link; no router, refused and a
// bad address are unreachable; closed, given up, a wrong password and a login
// time-out end the connection). A live update is a row 7 update within the
// last second, or a changed status text, while live; the router's "Down" (in
// any case) shows the line down. The drops are the watch's, which the
// disconnect log records too.
OutageTick OutageTickFromWatch(LinkSeen* seen, const LinkEvents& events, const LinkValues& v, int64_t now_ms);

struct LinkNotify {
  DesktopNotifier* notifier;   // null before LinkNotifyOpen and after LinkNotifyClose
  LinkSeen         seen;
  OutageTracker    tracker;
  NotifyPolicy     policy;
};

// Starts `ln` with nothing seen and connects its notifier (see NotifierOpen).
void LinkNotifyOpen(LinkNotify* ln, const NotifierOptions& options);
// One tick: steps the tracker with `tick` and shows what the policy gives, with
// the switch `enabled`. Connection trouble that brought no uptime of its own
// is told with the last uptime the router showed.
void LinkNotifyTick(LinkNotify* ln, const OutageTick& tick, bool enabled);
// Closes the notifier; `ln` can be opened again.
void LinkNotifyClose(LinkNotify* ln);
