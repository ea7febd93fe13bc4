// The outage rule: one definition of when the link was out, shared by the
// history, the notifications and the monitor. No Qt, no I/O, no clock of its own:
// the caller feeds it once a tick with what that tick saw and gets back what
// started and what ended.
//
// An outage is a time in which Kestrow cannot say the link is up. It has one of
// three causes, fixed when it starts:
//
//   line drop           A drop was seen: the router's uptime went backwards,
//                       within a session or across sessions. The outage starts
//                       at the time the drop was seen (the first one, when a tick
//                       brings several).
//   router unreachable  The router cannot be reached or does not answer: the
//                       connection could not be opened, or it stands but the
//                       router sent nothing for the stale time. It starts when
//                       the reader reports the failed attempt, or, for a router
//                       gone silent, at the last live update before the silence.
//   connection ended    A standing connection ended: the router closed it, the
//                       reader gave it up, or the login failed. It starts when the
//                       reader reports the end.
//
// Every outage ends at the first live update after its start that does not show
// the line down (OutageTick::line_down false): a connection that is back but
// shows the line "Down" keeps the outage open until the line is up again.
// Downtime is end minus start (never negative).
//
// Within one outage: a further drop, or further connection trouble, does not
// start a second outage. A drop seen during an outage of connection trouble
// (the router came back with a lower uptime) turns it into a line drop: the
// uptime proves the line went down, and the uptime before it is taken from the
// drop. The outage keeps its start. OutageEvent of kind kEnded carries the
// final cause.
//
// What is not an outage: the first connection attempt and login after the
// program starts (nothing was known before), and a reconnect attempt under way
// (it neither starts nor ends one: the outage that made it goes on).
#pragma once

#include <cstdint>

#include "settings/settings.h"
#include "status/linkwatch.h"
#include "status/state.h"   // OutageReader

// The reader's condition as the outage rule needs it is OutageReader
// (status/state.h): each reader state's is in the reader-state table.

enum class OutageCause : uint8_t {
  kLineDrop = 1,
  kRouterUnreachable = 2,
  kConnectionEnded = 3,
};
constexpr int kOutageCauseCount = 3;   // the causes, numbered 1 to 3 (OutageCauseIndex: 0 to 2)

// What one tick saw. Plain record: the caller fills it from the watch's events.
struct OutageTick {
  int64_t now;                          // the tick's time, seconds since the epoch
  bool    live_update;                  // a live status update came since the previous tick
  bool    line_down;                    // that update shows the line down (the router's "Down")
  OutageReader reader;                  // the reader's condition at the tick
  int32_t drops;                        // drops seen since the previous tick (0 or more)
  int64_t drop_time;                    // when the first of them was seen (when drops > 0)
  char    uptime_before[kTextSize];     // the uptime shown before the first of them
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

// At most: a drop's outage started, that outage ended (the line was back by the
// same tick), and connection trouble started a new one. Size of OutageTick's output.
constexpr int kMaxOutageEvents = 3;

// The tracker's state, owned by the caller (one per router).
struct OutageTracker {
  bool    open;                         // an outage is under way
  OutageCause cause;
  int64_t start;
  char    uptime_before[kTextSize];
  bool    seen_live;                    // a live update has been seen
  int64_t last_live;                    // time of the last live update (when seen_live)
};

// Puts `t` in its initial state: no outage, nothing seen.
void OutageTrackerInit(OutageTracker* t);

// An OutageTick with nothing seen at `now`: no update, no drops, reader neutral.
OutageTick OutageTickAt(int64_t now);

// Applies one tick; writes at most kMaxOutageEvents events to `out` in the order
// they happened and returns how many.
int OutageStep(OutageTracker* t, const OutageTick& tick, OutageEvent out[kMaxOutageEvents]);

// The cause's name as shown to people: "line drop", "router unreachable", "connection ended".
const char* OutageCauseName(OutageCause cause);
// The cause's stable machine name, for metrics labels: "line_drop",
// "router_unreachable", "connection_ended".
const char* OutageCauseLabel(OutageCause cause);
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
// while live, and then whether it shows the line down (LinkDown, status/line.h).
OutageTick OutageTickFromWatch(const LinkEvents& events, const LinkValues& values, int64_t now_s);
