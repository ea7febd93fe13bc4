// The outage rule: one definition of when the link was out, shared by the
// history, the notifications and the monitor. No Qt, no I/O, no clock of its own:
// the caller feeds it once a tick with what that tick saw and gets back what
// started and what ended.
//
// Two things are kept apart: the line (what the router says of its DSL link,
// known only while Kestrow sees the status) and the watching (whether Kestrow
// could see it). Each has outages of its own, tracked side by side:
//
// A line outage is a time the router's link was not up. Its cause:
//   line drop           A drop was seen: the router's uptime went backwards,
//                       within a session or across sessions. It starts at the
//                       time the drop was seen (the first one, when a tick brings
//                       several): the time Router.Log gives the drop.
//   line down           A live update showed the line down (the router's
//                       "Down") while no line outage was under way. It starts at
//                       that update. A drop seen during it makes it a line drop
//                       (the uptime before is taken from the drop; it keeps its
//                       start).
// It ends at the first live update that does not show the line down
// (OutageTick::line_down false). Watching trouble neither starts nor ends one: a
// line outage under way when the router is lost from sight lasts until the
// router is seen again with the line up.
//
// A router read by a command sent again every few seconds (OutageTick::polled)
// is seen once a reading, not once a second, so the times above would be off by
// up to the time between readings. Its readings give the router's uptime, and
// the first reading that shows the line up again says when it came up: the
// reading's time less the uptime. So, for polled readings:
//   - a line outage ends when the router says the line came up, clamped so that
//     it never ends before it started (nor before the last reading that showed
//     it down) nor after the reading that showed it up; a reading without a
//     readable uptime ends it at the reading;
//   - a line outage starts between two bounds: the last reading that showed the
//     line up (it went down after that), and the first time it is known to be
//     out: the reading that showed it down, or, for a drop that no reading saw
//     as down (the next reading shows the line up with a smaller uptime), the
//     time it came up again. It starts in the middle between the two: either
//     bound alone can be off by the whole time between two readings (the later
//     one records every drop no reading saw as lasting nothing), the middle by
//     at most half of it, either way. Without such a reading since the watching
//     was last interrupted (the first reading, or the first after a watching
//     gap or a wall clock step, kOutageClockStepS) there is no earlier bound:
//     a drop starts at the time it was seen and a line down at its reading, as
//     a screen's do.
// A line outage so tracked counts as lasting up to the last reading that showed
// it under way (OutageSpanKnownUntil): its end is never before that.
//
// A watching gap is a time Kestrow could not see the status screen. Its cause,
// fixed when it starts (the first trouble of the gap):
//   router unreachable  The connection could not be opened (no router, refused,
//                       bad address), or it stands but the router sent nothing
//                       for the stale time. It starts when the reader reports the
//                       failed attempt, or, for a router gone silent, at the last
//                       live update before the silence.
//   connection ended    A standing connection ended: the router closed it, the
//                       reader gave it up, or the login timed out.
//   wrong password      The router refused the password.
// It ends at the first live update after its start, whatever the line shows.
// A router never reached since the program started is a watching gap too; a
// connection attempt or login under way neither starts nor ends one. A drop seen
// on coming back after a gap is a line drop at the time it was seen: the line
// went down somewhere in the gap, which was not watched.
//
// Downtime is end minus start (never negative: a wall clock set back meanwhile
// gives 0); OutageEvent of kind kEnded carries the final cause. The time Kestrow
// was not running is neither: the history counts it as not watched.
#pragma once

#include <cstdint>

#include "settings/settings.h"
#include "status/linkwatch.h"
#include "status/state.h"   // OutageReader

// The reader's condition as the outage rule needs it is OutageReader
// (status/state.h): each reader state's is in the reader-state table.

// The causes' numbers are stored in the history: a number is never reused.
enum class OutageCause : uint8_t {
  kLineDrop = 1,             // the line
  kRouterUnreachable = 2,    // the watching
  kConnectionEnded = 3,      // the watching
  kLineDown = 4,             // the line
  kWrongPassword = 5,        // the watching
};
constexpr int kOutageCauseCount = 5;   // the causes, numbered 1 to 5 (OutageCauseIndex: 0 to 4)

// What one tick saw. Plain record: the caller fills it from the watch's events.
struct OutageTick {
  int64_t now;                          // the tick's time, seconds since the epoch
  bool    live_update;                  // a live status update came since the previous tick
  bool    line_down;                    // that update shows the line down (the router's "Down")
  OutageReader reader;                  // the reader's condition at the tick
  int32_t drops;                        // drops seen since the previous tick (0 or more)
  int64_t drop_time;                    // when the first of them was seen (when drops > 0)
  char    uptime_before[kTextSize];     // the uptime shown before the first of them
  // A router read by a command sent again every few seconds, not followed on a
  // screen; with a live update, the reading's time and the uptime it shows.
  bool    polled;
  int64_t reading;                      // polled live update: when the router answered (<= now)
  int64_t uptime;                       // polled live update: its uptime in seconds; -1: none readable
};

enum class OutageEventKind : uint8_t { kStarted, kEnded };

struct OutageEvent {
  OutageEventKind kind;
  OutageCause cause;                    // kEnded: the final cause
  int64_t start;                        // when the outage started
  int64_t end;                          // kEnded: when it ended; kStarted: equals start
  int64_t downtime;                     // kEnded: end - start in seconds; kStarted: 0
  char    uptime_before[kTextSize];     // line drop: the uptime before the drop; else empty
};

// At most: a line outage started (a drop) and ended (the line was back by the
// same tick), a watching gap ended (that update) and a new one started (trouble
// at the same tick). Size of OutageStep's output.
constexpr int kMaxOutageEvents = 4;

// One outage under way, of the line or of the watching.
struct OutageSpan {
  bool    open;                         // an outage is under way
  OutageCause cause;
  int64_t start;
  char    uptime_before[kTextSize];     // line drop: the uptime before it; else empty
  bool    polled;                       // a line outage of polled readings
  int64_t seen_until;                   // polled: the last reading that showed it under way
};

// The tracker's state, owned by the caller (one per router).
struct OutageTracker {
  OutageSpan line;                      // the line outage under way
  OutageSpan watch;                     // the watching gap under way
  bool    seen_live;                    // a live update has been seen
  int64_t last_live;                    // time of the last live update (when seen_live)
  bool    up_seen;                      // a polled reading showed the line up since the watching
                                        // was last interrupted
  int64_t last_up;                      // its time (when up_seen)
  bool    ticked;                       // a tick has been fed
  int64_t last_tick;                    // its time (when ticked)
};

// Ticks come about once a second; one that comes before the last, or more than
// this many seconds after it, is taken as the wall clock set (or a suspend),
// across which the time of the last polled reading bounds nothing.
constexpr int64_t kOutageClockStepS = 30;

// Puts `t` in its initial state: no outage, nothing seen.
void OutageTrackerInit(OutageTracker* t);

// An OutageTick with nothing seen at `now`: no update, no drops, reader neutral.
OutageTick OutageTickAt(int64_t now);

// Applies one tick; writes at most kMaxOutageEvents events to `out` in the order
// they happened and returns how many.
int OutageStep(OutageTracker* t, const OutageTick& tick, OutageEvent out[kMaxOutageEvents]);

// The time up to which the open `span` is known to have lasted at `now`: `now`,
// or for a line outage of polled readings the last reading that showed it.
int64_t OutageSpanKnownUntil(const OutageSpan& span, int64_t now);

// The cause's name as shown to people: "line drop", "router unreachable",
// "connection ended", "line down", "wrong password".
const char* OutageCauseName(OutageCause cause);
// The cause's stable machine name, for metrics labels: "line_drop",
// "router_unreachable", "connection_ended", "line_down", "wrong_password".
const char* OutageCauseLabel(OutageCause cause);
// True for the causes of the line (line drop, line down); false for the watching's.
bool OutageCauseIsLine(OutageCause cause);
// "line" for the line's causes, "watching" for the others' (the CSV's `of` column).
const char* OutageCauseOf(OutageCause cause);
// The cause's place in an array of kOutageCauseCount (its number less 1); a
// value outside the enum counts as kLineDrop's.
int OutageCauseIndex(OutageCause cause);
// The cause at place `index` (0 to kOutageCauseCount - 1) of such an array.
OutageCause OutageCauseAt(int index);

// ---- from the link watch ------------------------------------------------------

// Wall-clock ms to the nearest second, as Router.Log shows the time of a drop.
int64_t OutageSeconds(int64_t ms);
// The OutageTick of a tick at `now_s` from what LinkWatchTick reported and the
// values read at the same tick: its drops, the reader's state, and whether a live
// update (a row 7 update since the last tick, or a changed status text) came
// while live, and then whether it shows the line down (LinkDown, status/line.h);
// for polled values (LinkValues::polled) the answer's time and its uptime.
OutageTick OutageTickFromWatch(const LinkEvents& events, const LinkValues& values, int64_t now_s);
