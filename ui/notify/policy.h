// When the desktop is told about the line and about the watching, and what it
// is told, in the user's language (the window layer's WinText, context
// "Notify"). No Qt, no I/O.
//
// The outages are those of status/outage.h, of two kinds kept apart:
// - The line (line drop, line down): "Link down" at once as it starts, "Link up
//   again after ..." as it ends, replacing the "Link down". "Link up again" only
//   ever follows a "Link down".
// - The watching (router unreachable, connection ended, wrong password): told
//   only once the gap has lasted kWatchTroubleSeconds, as "Cannot reach the
//   router" or "Wrong password"; a reconnect shorter than that shows nothing. When
//   a told gap ends, "Router reachable again after ..." ("Logged in again after
//   ..." for a password) takes its place.
// A notice replaces the last one shown only when that one was of the same kind.
// With the switch off nothing is shown, and an outage whose notice was due
// while the switch was off shows nothing more.
#pragma once

#include <cstdint>

#include "status/outage.h"

// How long a watching gap lasts before it is told: longer than a reconnect, a
// router's reboot or the stale time, so that only trouble that stays is shown.
constexpr int64_t kWatchTroubleSeconds = 60;

// Sized for the longest texts the policy writes: a summary of
// "Router reachable again after " and a duration (kDurationSize), a body of the
// longest cause, ". The link had been up " and a duration or an uptime text
// (kTextSize), ".", each with the NUL. A translation that does not fit them
// gives way to the English text.
constexpr int kDurationSize = 32;   // the longest, "106751991167300 d 23 h", is 22 characters
constexpr int kSummarySize = 64;
constexpr int kBodySize = 96;

// One notification to show, or none.
struct Notice {
  bool show;                 // false: nothing to show, the texts are empty
  bool replace;              // it replaces the last notification shown (the same outage)
  char summary[kSummarySize];
  char body[kBodySize];
};

// What the policy remembers of one outage under way, of the line or the watching.
struct NoticeTrack {
  bool open;                        // an outage has started and not ended
  bool announced;                   // its first notice was shown
  bool passed;                      // it shows nothing more (the switch was off when it was due)
  OutageCause cause;
  int64_t start;                    // seconds, the outage tracker's clock
  char uptime_before[kTextSize];    // as the event gave it; empty: unknown
};

enum class NoticeKind : uint8_t { kNone, kLine, kWatching };

struct NotifyPolicy {
  NoticeTrack line;                 // the line outage under way
  NoticeTrack watch;                // the watching gap under way
  NoticeKind  last_shown;           // the kind of the last notice given
};

// Puts `p` in its initial state: no outage.
void NotifyPolicyInit(NotifyPolicy* p);
// One event of the outage tracker; the notice to show now. The event's cause
// says whether it is of the line or the watching (OutageCauseIsLine). kStarted
// begins a new outage of its kind (even when one was open); kEnded ends the open
// one of its kind (nothing when none is) and its cause and uptime before are the
// final ones (an empty uptime before keeps the one it started with). An empty
// uptime shows none.
Notice NotifyOutageEvent(NotifyPolicy* p, const OutageEvent& e, bool enabled);
// The once-a-second tick at time `now` (the tracker's clock): tells of a
// watching gap that has lasted kWatchTroubleSeconds.
Notice NotifyTick(NotifyPolicy* p, int64_t now, bool enabled);

// A duration as people read it, to two units: "45 s", "2 min 13 s", "2 min",
// "1 h 5 min", "3 d 4 h". Negative counts as 0. Writes at most `size` bytes with
// the NUL; returns the text's length, or -1 when it did not fit.
int FormatDuration(int64_t seconds, char* buf, int size);
