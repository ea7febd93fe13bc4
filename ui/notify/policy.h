// When the desktop is told about an outage, and what it is told: "Link down"
// as an outage starts, "Link up again after ..." as it ends. No Qt, no I/O.
//
// A line drop is announced at once. Connection trouble (the router could not
// be reached, or the connection ended) is announced only once it has lasted
// kQuietTroubleSeconds: a reconnect shorter than that shows nothing at all.
// The end of an outage replaces its "Link down" instead of adding a second
// notification. With the switch off nothing is shown, and an outage whose
// "Link down" was not shown gets no "Link up again" either.
#pragma once

#include <cstdint>

enum class OutageCause {
  kLineDrop,            // the router's uptime went backwards
  kRouterUnreachable,   // the connection could not be opened
  kConnectionEnded,     // a standing connection ended
};

// An outage as it starts. Times are seconds on the caller's clock, one clock
// for every call into one policy.
struct OutageBegin {
  OutageCause cause;
  int64_t at;              // when it started
  int64_t uptime_before;   // seconds the link had been up before it; < 0 unknown
};

// An outage as it ends.
struct OutageFinish {
  int64_t at;              // when it ended
  int64_t downtime;        // seconds it lasted
};

constexpr int64_t kQuietTroubleSeconds = 10;

// Sized for the longest texts the policy writes: a summary of
// "Link up again after " and a duration (kDurationSize), a body of the longest
// cause, ". The link had been up " and a duration, ".", each with the NUL.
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
  bool open;          // an outage has begun and not ended
  bool announced;     // its "Link down" was shown
  bool passed;        // it will show nothing more (the switch was off when it was due)
  OutageBegin begin;
};

// Puts `p` in its initial state: no outage.
void NotifyPolicyInit(NotifyPolicy* p);
// An outage began (a new one even when one was open); the notice to show now.
Notice NotifyOutageBegan(NotifyPolicy* p, const OutageBegin& begin, bool enabled);
// The open outage ended; the notice to show now. Nothing when none is open.
Notice NotifyOutageEnded(NotifyPolicy* p, const OutageFinish& finish, bool enabled);
// The once-a-second tick at time `now`: announces connection trouble that has
// lasted kQuietTroubleSeconds.
Notice NotifyTick(NotifyPolicy* p, int64_t now, bool enabled);

// A duration as people read it, to two units: "45 s", "2 min 13 s", "2 min",
// "1 h 5 min", "3 d 4 h". Negative counts as 0. Writes at most `size` bytes with
// the NUL; returns the text's length, or -1 when it did not fit.
int FormatDuration(int64_t seconds, char* buf, int size);
