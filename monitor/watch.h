// One watched router: its session, driven by the monitor's event loop
// (monitor/loop.h) into its LinkStatus, and the core's LinkWatch, looked at
// once a second. The look turns what the watch
// reports (drops, a new status text, a new reader state) into a sample and
// events for the monitor's outputs; all of the monitor's drop and event logic
// sits behind WatchStart / WatchTick.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "monitor/config.h"
#include "monitor/loop.h"
#include "settings/settings.h"
#include "status/linkwatch.h"
#include "status/figure_count.h"
#include "status/outage.h"
#include "status/status.h"

struct WatchSample {
  LinkValues values;           // status, rates, uptime, address, reader state, update age
  bool       reachable;        // a connection to the router stands
  bool       live;             // at the status screen with updates coming (not stale)
  bool       link_up;          // live and the router shows its link up (LinkUp, status/line.h)
  bool       full;             // live, with an uptime and the address scraped
  uint64_t   drops;            // drops since the watch started, as the disconnect log records them
  uint64_t   drops_lost;       // drops the reader saw but had no room to keep for a tick
  uint64_t   attempts;         // connection attempts since the watch started
  // The outage rule (status/outage.h) over what the watch saw since it started:
  uint64_t   outages[kOutageCauseCount];   // outages that ended, by final cause (OutageCauseIndex)
  uint64_t   downtime_s;       // seconds of line outage: those that ended, and the one under way so far
  uint64_t   unwatched_s;      // seconds of watching gaps, counted the same way
  FigureTotals figure_totals;  // the router's counters as the monitor's own totals, read while live
  int        unwatched_errno;  // 0, or why the last attempt could not even be made (EMFILE: out of descriptors)
};

// One tick's events of one router, beside its sample: the sample is kept and
// published, the events only passed on, so the sample holds no room for them.
struct WatchEvents {
  int       count;
  LinkEvent items[kLinkEventsMax];   // drops first, then a status text (only while live), then a state
};

// The captures open for writing, by path: a watch opens its capture only once
// every other capture on that path is closed (a restarted router's old session
// may still be handing its SSH open back), so that two sessions never write into
// one file at once. Shared by the fleet and the closers of the captures it opened.
struct CaptureWriters {
  std::mutex lock;
  std::condition_variable closed;
  std::map<std::string, int> open;   // path: captures open on it (none: not there)
};
// How long a watch waits for the capture before it on its path to close: longer
// than an SSH open takes to end once stopped, and than its own deadline (10 s).
constexpr int kCaptureCloseWaitMs = 15000;

// Everything of one router. Not copyable or movable: the loop holds its address.
struct RouterWatch {
  RouterTarget target;         // router address and password for the loop
  std::shared_ptr<const RouterDef> def;   // how its console is read; null: the built-in one
  std::shared_ptr<const RouterTransport> ssh;   // SSH, for the loop; null: Telnet
  std::shared_ptr<CaptureFile> capture;   // the router's capture, when its config asks for one
  LinkStatus link;             // what the loop publishes of the router's session
  LinkWatch  watch;
  bool       log_on = false;
  std::atomic<uint64_t> attempts{0};   // counted on the loop thread by the repaint hook
  std::atomic<int> system_error{0};    // set by the loop (LoopRouter::system_error)
  uint64_t   drops = 0;        // the monitor thread's own from here on
  uint64_t   drops_lost = 0;
  OutageTracker outages{};     // the outage rule's memory for this router
  uint64_t   outages_ended[kOutageCauseCount] = {};
  uint64_t   downtime_ended_s = 0;   // downtime of the line outages that ended
  uint64_t   downtime_s = 0;   // the last downtime reported; the counter never goes back
  uint64_t   unwatched_ended_s = 0;   // length of the watching gaps that ended
  uint64_t   unwatched_s = 0;  // the last unwatched time reported; never goes back
  FigureTotals figure_totals{};   // the router's counters since the watch started (FigureTotalsStep)

  RouterWatch() = default;
  RouterWatch(const RouterWatch&) = delete;
  RouterWatch& operator=(const RouterWatch&) = delete;
};

// Makes `w` ready to watch `rc`'s router: its target, log and outage rule set;
// the loop is given it with WatchRouter. Its capture, if any, is opened once no
// other capture of `writers` (null: none known) is open on its path, emptied, or
// with `append` kept with the new sessions after its own (CaptureOpenAppend).
// false when the address, password or log path is too long for its buffer, or the
// capture cannot be written, or is still open elsewhere after kCaptureCloseWaitMs
// (errno set: EBUSY for that).
bool WatchStart(RouterWatch* w, const RouterConfig& rc, const std::shared_ptr<CaptureWriters>& writers = nullptr,
                bool append = false);
// What the monitor's loop is given of `w`.
LoopRouter WatchRouter(RouterWatch* w);
// Changes the disconnect log switch and path of a running watch. Monitor thread.
void WatchSetLog(RouterWatch* w, bool on, const std::string& path);
// The once-a-second look at wall-clock time `wall_ms` and the loop's monotonic
// `mono_ms`: fills `out` and `events`, feeds the outage rule, and writes the
// disconnect log entries of drops when the log is on.
// An outage (of the line or of the watching) is counted, under its final cause,
// when it ends; a line outage's downtime (a watching gap's unwatched time) counts
// from its start, tick by tick while it lasts (for a router read by a command,
// reading by reading: OutageSpanKnownUntil), and never goes back (a wall clock
// set back holds it until the time has caught up). Monitor thread only.
void WatchTick(RouterWatch* w, int64_t wall_ms, int64_t mono_ms, WatchSample* out, WatchEvents* events);
