// The gadget's desktop notifications at its one-second tick: what the link
// status shows becomes the outage tracker's tick (status/outage.h), and the
// tracker's events go through the policy (policy.h) to the desktop
// (notifier.h). Qt-free header; window thread only.
#pragma once

#include <cstdint>

#include "status/outage.h"
#include "status/status.h"
#include "ui/notify/notifier.h"
#include "ui/notify/policy.h"

// What the ticks have seen so far, to tell a live update and a drop.
struct LinkSeen {
  bool       live;                    // the previous tick found the reader at the status screen
  LinkValues values;                  // what it showed then
  char       last_uptime[kTextSize];  // the last uptime shown, kept over the empty one of a closed session
};

// Puts `seen` in its start state: nothing seen.
void LinkSeenInit(LinkSeen* seen);

// What one tick at `now` (seconds since the epoch) saw in `v`, as the outage
// tracker takes it; updates `seen`. The reader's own status texts tell its
// condition: "Connect Router..." and "Send Pass..." say nothing of the link,
// "No Router" is unreachable, "Router Closed" an ended connection; any other
// text is the router's own status, live. A live tick is an update when
// anything shown changed (the router's uptime counts every second while the
// line is up) or the reader has just reached the screen; "Down" (in any case)
// shows the line down. A drop is the uptime falling back to "0:00:00" from a
// higher one, the rule the disconnect log follows.
OutageTick OutageTickFromValues(LinkSeen* seen, const LinkValues& v, int64_t now);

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
