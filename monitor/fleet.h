// The set of watched routers: started from a config, changed by a reload
// without touching the routers that stay, ticked once a second, and published
// for the metrics endpoint with the monitor's own facts. Owned by the monitor
// thread; only FleetPublished, FleetSetFacts and FleetFacts may be called from
// other threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/config.h"
#include "monitor/report.h"
#include "monitor/watch.h"

struct Fleet {
  ReaderConfig timing{nullptr};               // time-outs and back-off for every reader
  std::vector<RouterConfig> configs;                   // in config order, parallel with `watches`
  std::vector<std::unique_ptr<RouterWatch>> watches;
  std::mutex published_lock;
  std::vector<NamedSample> published;                  // the last tick's samples
  MonitorFacts facts;                                  // the monitor's own, under published_lock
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

// Makes the fleet watch exactly `routers`: new names are started, missing ones
// stopped and joined, routers whose address or password changed restarted, and the others
// keep their connection and counts (a changed log switch or path applies at once).
// A router whose reader thread cannot start is left out and named in `failed`.
void FleetApply(Fleet* f, const std::vector<RouterConfig>& routers, FleetChanges* changes);
// Ticks every router at wall-clock time `wall_ms`: appends its events to `events`
// and publishes the samples.
void FleetTick(Fleet* f, int64_t wall_ms, std::vector<FleetEvent>* events);
// A copy of the last published samples; any thread.
std::vector<NamedSample> FleetPublished(Fleet* f);
// Replaces the monitor's facts shown beside the samples; any thread.
void FleetSetFacts(Fleet* f, const MonitorFacts& facts);
// A copy of the monitor's facts; any thread.
MonitorFacts FleetFacts(Fleet* f);
// Stops every reader at once, joins them and frees their records.
void FleetStop(Fleet* f);
