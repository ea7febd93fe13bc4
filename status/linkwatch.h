// The per-router watch that runs once a tick: it takes what the status reader saw
// since the last tick (drops, a new status text, a new reader state) as plain
// events, and writes the disconnect log. One record per router, owned by its
// caller (the window thread in the gadget, the monitor's loop for each of its
// routers); no globals.
#pragma once

#include <cstdint>
#include <string>

#include "status/clock.h"   // WallClockMs, for `now_ms`
#include "status/status.h"

constexpr int kLogPathSize = 4096;   // the longest log path taken (PATH_MAX bytes) and its NUL

// The default disconnect log, in the current directory.
constexpr const char* kDisconnectLogName = "Router.Log";

// What a tick reports, each with its time.
enum class LinkEventKind : uint8_t {
  kDrop,          // the link dropped: `before` is the uptime shown before it, `after` the one after
  kStatusText,    // the status text changed from `before` to `after` (not while it counts up as stale)
  kReaderState,   // the reader's state changed from `old_state` to `new_state`
};

struct LinkEvent {
  LinkEventKind kind;
  int64_t time_ms;            // wall clock, ms since the epoch: when the drop was seen; else the tick's
  char    before[kTextSize];
  char    after[kTextSize];
  ReaderState old_state;
  ReaderState new_state;
};

// One tick's events: the drops first, oldest first, then a status text change,
// then a reader state change.
constexpr int kLinkEventsMax = kPendingDropsMax + 2;
struct LinkEvents {
  int count;
  int drops_lost;             // drops the reader saw but had no room to keep (see kPendingDropsMax)
  uint32_t updates;           // row 7 updates since the last tick (LinkValues::updates moved on by this)
  LinkEvent items[kLinkEventsMax];
};

// The watch of one router.
struct LinkWatch {
  std::string log_path;                 // where Router.Log lines go, shorter than kLogPathSize; "": nowhere
                                        // (kept at its own length: a monitor holds one per router)
  char        status[kTextSize];        // the status text at the last tick
  ReaderState state;                    // the reader's state at the last tick
  uint32_t    updates;                  // LinkValues::updates at the last tick
  bool        log_failing;              // the last append failed, and standard error was told
  int         log_error;                // why the log cannot be written (errno of the last failed
                                        // append or check); 0 when it can, or logging is off
  bool        log_checked;              // logging is on and the log was checked since it came on
};

// Puts `w` in its start state (status "", state kIdle), the log at `log_path`.
// Returns false, and leaves the log path empty so that nothing is ever written,
// when the path does not fit kLogPathSize.
bool LinkWatchInit(LinkWatch* w, const char* log_path);
// Moves the log of a running watch to `log_path`; false, and the path left empty,
// when it does not fit kLogPathSize. A new path is checked again at the next tick
// with logging on.
bool LinkWatchSetLogPath(LinkWatch* w, const char* log_path);

// One tick at wall-clock time `now_ms`: fills `out` with what happened since the
// last tick, and with `log_on` appends one line per drop to the log: the local time
// the drop was seen ("%Y/%m/%d %H:%M:%S", to the nearest second), a space, the
// uptime before it, CR LF. An append that fails is reported once on standard error
// with the path and the reason; the next failure after a success is reported again.
// When logging comes on (or at the first tick with it on) the log is checked
// without writing to it: the file, or the directory a new one would go in,
// must be writable, and a failure is reported on standard error as an append's
// is. `log_error` has the reason of the last failure.
void LinkWatchTick(LinkWatch* w, LinkStatus* ls, bool log_on, int64_t now_ms, LinkEvents* out);
// LinkWatchTick with the values read as they are at monotonic `mono_ms` on the
// clock of the session behind `ls` (ReadLinkValuesAt), for a driver whose clock
// is not MonotonicMs.
void LinkWatchTickAt(LinkWatch* w, LinkStatus* ls, bool log_on, int64_t now_ms, int64_t mono_ms, LinkEvents* out);

