// One watched router: the core's status reader on a connection of its own, and
// the once-a-second look at it that turns the link status into a sample and
// events (a drop, a new status text, reachable or not). All of the monitor's
// drop and event logic sits behind WatchStart / WatchTick / WatchStop, so that the
// monitor never reads the reader's record directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "monitor/config.h"
#include "settings/settings.h"
#include "status/status.h"

// The reader's state as the monitor reports it.
enum class ReaderState : int {
  kStarting,      // no connection attempt yet
  kConnecting,    // TelOpen under way
  kLoggingIn,     // connected, password and menu sent, waiting for the status screen
  kNoRouter,      // the last attempt could not connect; retrying after the back-off
  kClosed,        // the connection ended; retrying after the back-off
};

// What one tick saw of a router. Events are at most one of each kind per tick.
enum class WatchEventKind { kDrop, kStatus, kReachable, kUnreachable };
constexpr int kWatchEventsMax = 4;   // one of each kind
struct WatchEvent {
  WatchEventKind kind;
  char text[kTextSize];        // kDrop: the uptime before the drop; kStatus: the new status text
};

struct WatchSample {
  LinkValues  values;          // status, rates, uptime, address as last scraped
  ReaderState state;
  bool        reachable;       // a connection to the router stands
  bool        link_up;         // reachable and the router shows its link as "Up"
  bool        full;            // a whole status row and the address have been scraped
  uint64_t    drops;           // drops seen since the watch started
  uint64_t    attempts;        // connection attempts since the watch started
  int64_t     last_update_ms;  // monotonic time of the last changed reading; -1: none yet
  int         event_count;
  WatchEvent  events[kWatchEventsMax];
};

// Everything of one router. Not copyable or movable: the reader thread holds its address.
struct RouterWatch {
  Settings   settings;         // router address and password for the reader; LOG for the log
  std::mutex settings_lock;
  LinkStatus link;
  std::string log_path;
  // Written by the reader thread through the repaint hook, read by the monitor thread.
  std::atomic<int>      state{static_cast<int>(ReaderState::kStarting)};
  std::atomic<uint64_t> attempts{0};
  // The monitor thread's own.
  uint64_t   drops = 0;
  bool       was_reachable = false;   // the last tick saw a standing connection
  bool       reported_down = false;   // an unreachable event was given for this outage
  char       last_status[kTextSize] = {};
  LinkValues last_values{};
  int64_t    last_update_ms = -1;

  RouterWatch() = default;
  RouterWatch(const RouterWatch&) = delete;
  RouterWatch& operator=(const RouterWatch&) = delete;
  ~RouterWatch();
};

// Starts watching `rc`'s router: its reader thread connects and retries with the
// capped back-off by itself. false when no thread could be started.
bool WatchStart(RouterWatch* w, const RouterConfig& rc);
// Changes the disconnect log switch and path of a running watch. Monitor thread.
void WatchSetLog(RouterWatch* w, bool on, const std::string& path);
// The once-a-second look: fills `out` and writes the disconnect log entry of a
// drop when the log is on. Monitor thread only.
void WatchTick(RouterWatch* w, int64_t now_ms, WatchSample* out);
// Asks the reader to stop and waits at most `timeout_ms` for it. true: `w` may be
// destroyed. false: the reader is inside a connection attempt; call again later.
bool WatchStop(RouterWatch* w, int timeout_ms);
