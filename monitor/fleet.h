// The set of watched routers: started from a config, changed by a reload
// without touching the routers that stay, ticked once a second, and published
// for the metrics endpoint with the monitor's own facts. Their sessions run on
// one event loop (monitor/loop.h). Owned by the monitor thread; only
// FleetPublished, FleetSetFacts and FleetFacts may be called from other threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/config.h"
#include "monitor/loop.h"
#include "monitor/report.h"
#include "monitor/watch.h"

struct Fleet {
  ReaderConfig timing{nullptr};               // time-outs and back-off for every session
  LoopClock clock;                             // the loop's clock, which the ticks read too
  MonitorLoop* loop = nullptr;                 // FleetStart's; null before and after
  int descriptors_kept = 0;                    // descriptors the routers' sockets leave to others (the HTTP side)
  std::vector<RouterConfig> configs;                   // in config order, parallel with `watches`
  std::vector<std::unique_ptr<RouterWatch>> watches;
  std::vector<int> unwatched;                          // parallel: the errno last told of, 0: none
  std::vector<std::string> notes;                      // lines for the log from the ticks, taken by the caller
  std::mutex published_lock;
  // The last tick's samples, never changed once published: a reader keeps its
  // own reference instead of a copy, and the next tick publishes a new set.
  std::shared_ptr<const std::vector<NamedSample>> published = std::make_shared<const std::vector<NamedSample>>();
  MonitorFacts facts;                                  // the monitor's own, under published_lock
  std::shared_ptr<CaptureWriters> captures = std::make_shared<CaptureWriters>();   // the routers' captures open
};

// What FleetApply did.
struct FleetChanges {
  std::vector<std::string> added, removed, restarted, failed;   // router names
  int kept = 0;
};

// One event of one router, as a tick saw it.
struct FleetEvent {
  std::string name;
  LinkEvent  event;
};

// Starts the fleet's loop with `timing` and `clock` set. false, with `error`
// set, when it cannot start.
bool FleetStart(Fleet* f, std::string* error);
// Makes the fleet watch exactly `routers`: new names are started, missing ones
// taken out of the loop and freed, routers whose address or password changed restarted (or whose
// definition reads otherwise than the one their session started with), and the others
// keep their connection and counts (a changed log switch or path applies at once).
// The routers that go are out of the loop, their captures closed, before a new
// one starts; a restarted router whose capture stays the same file appends its
// new sessions to what the old one wrote.
// A router that cannot be set up (a field too long) is left out and named in `failed`.
void FleetApply(Fleet* f, const std::vector<RouterConfig>& routers, FleetChanges* changes);
// Ticks every router at the loop's clock: appends its events to `events`,
// publishes the samples, and adds a note for each router that could not be
// watched (and why) since the last tick.
void FleetTick(Fleet* f, std::vector<FleetEvent>* events);
// The last published samples (never null, never changed); any thread.
std::shared_ptr<const std::vector<NamedSample>> FleetPublished(Fleet* f);
// Replaces the monitor's facts shown beside the samples; any thread.
void FleetSetFacts(Fleet* f, const MonitorFacts& facts);
// A copy of the monitor's facts; any thread.
MonitorFacts FleetFacts(Fleet* f);
// Stops the loop (every connection closed) and frees the routers' records.
void FleetStop(Fleet* f);
