// When the desktop is told about an outage, and what it is told: "Link down"
// as an outage starts, "Link up again after ..." as it ends, in the user's
// language (the window layer's WinText, context "Notify"). No Qt, no I/O.
//
// The outages are those of status/outage.h. A line drop is announced at once.
// Connection trouble (router unreachable, connection ended) is announced only
// once it has lasted kQuietTroubleSeconds: a reconnect shorter than that shows
// nothing at all. The end of an outage replaces its "Link down" instead of
// adding a second notification. An outage that ends before it was announced
// gets one "Link up again" when it still deserves telling: it turned out a
// line drop (the router came back with a lower uptime), or it lasted
// kQuietTroubleSeconds. With the switch off nothing is shown, and an outage
// whose "Link down" was due while the switch was off shows nothing more.
#pragma once

#include <cstdint>

#include "status/outage.h"

constexpr int64_t kQuietTroubleSeconds = 10;

// Sized for the longest texts the policy writes: a summary of
// "Link up again after " and a duration (kDurationSize), a body of the longest
// cause, ". The link had been up " and a duration or an uptime text
// (kTextSize), ".", each with the NUL. A translation that does not fit them
// gives way to the English text.
constexpr int kDurationSize = 32;   // the longest, "106751991167300 d 23 h", is 22 characters
constexpr int kSummarySize = 64;
constexpr int kBodySize = 96;

// One notification to show, or none.
struct Notice {
  bool show;                 // false: nothing to show, the texts are empty
  bool replace;              // it replaces the last notification shown (same outage)
  char summary[kSummarySize];
  char body[kBodySize];
};

// What the policy remembers of the outage under way.
struct NotifyPolicy {
  bool open;                        // an outage has started and not ended
  bool announced;                   // its "Link down" was shown
  bool passed;                      // it shows nothing more (the switch was off when it was due)
  OutageCause cause;
  int64_t start;                    // seconds, the outage tracker's clock
  char uptime_before[kTextSize];    // as the event gave it; empty: unknown
};

// Puts `p` in its initial state: no outage.
void NotifyPolicyInit(NotifyPolicy* p);
// One event of the outage tracker; the notice to show now. kStarted begins a
// new outage (even when one was open); kEnded ends the open one (nothing when
// none is) and its cause and uptime before are the final ones (an empty
// uptime before keeps the one it started with). An empty uptime shows none.
Notice NotifyOutageEvent(NotifyPolicy* p, const OutageEvent& e, bool enabled);
// The once-a-second tick at time `now` (the tracker's clock): announces
// connection trouble that has lasted kQuietTroubleSeconds.
Notice NotifyTick(NotifyPolicy* p, int64_t now, bool enabled);

// A duration as people read it, to two units: "45 s", "2 min 13 s", "2 min",
// "1 h 5 min", "3 d 4 h". Negative counts as 0. Writes at most `size` bytes with
// the NUL; returns the text's length, or -1 when it did not fit.
int FormatDuration(int64_t seconds, char* buf, int size);
