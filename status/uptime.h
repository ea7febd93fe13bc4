// The router's uptime as a number, and the drop rule: a drop is an uptime that
// went backwards, within one connection session or from one session to the next.
//
// Pure functions over a plain record: no I/O, no clock, no locks, no globals.
// The caller passes the monotonic time of each reading.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/settings.h"   // kTextSize

// Reads an uptime text into seconds. Forms, with white space allowed between the
// parts: "H:MM:SS" with any number of hour digits ("0:00:07", "10:00:00",
// "123456:59:59"), and a day count in front of it: "3d 04:05:06", "3d04:05:06",
// "3 day 4:05:06", "3 days, 04:05:06" (d, day, days in any case, an optional
// comma). Minutes and seconds are two digits below 60. Returns the number of bytes
// of `text` that form the uptime (trailing white space not included), and sets
// *seconds; 0 when `text` does not begin with an uptime or the value exceeds
// int64. The text ends at its NUL or after `len` bytes.
size_t ParseUptimePrefix(const char* text, size_t len, int64_t* seconds);

// The whole of `text` (NUL-terminated; trailing white space allowed) as an
// uptime: its seconds, or -1 when it is not one.
int64_t ParseUptime(const char* text);

// What the drop rule remembers of one router: the last uptime seen on it, in any
// session. Owned by the status reader; plain data.
struct UptimeTrack {
  char    text[kTextSize];   // the last uptime text seen; empty before the first
  int64_t seconds;           // its value, -1 when it could not be read
  int64_t first_seen_ms;     // monotonic ms when this text was first seen
  int64_t last_seen_ms;      // monotonic ms when it was last seen
  bool    counting;          // seen rising within its session and not frozen since:
                             // it went on counting after it was last seen
  bool    new_session;       // no reading yet in the session under way
};

// A same uptime text seen for longer than this is not counting (it is frozen,
// for example while the link is down).
constexpr int64_t kUptimeFrozenMs = 5000;
// Slack of the rule across sessions: the shown seconds, a line that waited in
// the queue, and a router clock that runs slow (1/kUptimeDriftDivisor of the gap).
constexpr int64_t kUptimeSlackS = 5;
constexpr int64_t kUptimeDriftDivisor = 50;

// Puts `t` in its start state: nothing seen yet.
void UptimeTrackInit(UptimeTrack* t);

// The session under way has ended (the connection closed or was given up); the
// next reading is compared as one from a new session.
void UptimeTrackSessionEnd(UptimeTrack* t);

// Feeds one reading: the uptime text as shown (NUL-terminated, at most 19 bytes
// kept), its value in seconds (-1 when it cannot be read) and the monotonic time
// of the reading. Returns true when the reading is a drop, and copies the last
// uptime text seen before it into `before` (kTextSize bytes). An empty text is no
// reading: nothing changes. The first reading ever is never a drop.
//
// A drop, where both values can be read:
//  - the value is less than the last one seen, in this session or an earlier one;
//  - or, for the first reading of a new session after a counting uptime, it is
//    less than the last one plus the time that passed since it was last seen,
//    less the slack (kUptimeSlackS plus 1/kUptimeDriftDivisor of the gap): the link
//    went down and came back up while no session was open.
// Where either value cannot be read: the byte-wise rule, that is the last text
// compares greater (unsigned bytes) than this one and this one begins with "0:00:00".
bool UptimeTrackStep(UptimeTrack* t, const char* text, int64_t seconds, int64_t now_ms,
                     char* before);

// One scraped reading through the drop rule: the uptime is `text` (the uptime
// field) when that can be read; else, when `tail` (the row from the uptime field
// on, or null) begins with an uptime, such as "3 days, 04:05:06" of a router that
// shows a day count, that part of `tail`; else `text`, unreadable. The uptime so
// taken goes into `shown` (kTextSize bytes), its seconds into *seconds (-1:
// unreadable), and through UptimeTrackStep at `now_ms`; returns whether it was a
// drop, with the uptime before it in `before`.
bool UptimeReadingStep(UptimeTrack* t, const char* text, const char* tail, int64_t now_ms,
                       char* shown, int64_t* seconds, char* before);
