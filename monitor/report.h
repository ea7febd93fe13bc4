// What the monitor says about its routers: the Prometheus text exposition for
// /metrics, and JSON lines for samples and events. Pure functions over plain
// records; no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/process.h"
#include "monitor/watch.h"

// One router's latest sample under its name.
struct NamedSample {
  std::string name;
  WatchSample sample;
};

// What the monitor says of itself beside its routers.
struct MonitorFacts {
  const char* version = "0";           // the build's version
  const char* revision = "unknown";    // the source's git revision; "unknown" outside a checkout
  bool   reload_ok = false;            // the last load of the config (at start or by SIGHUP) succeeded
  double reload_success_time_s = 0;    // Unix time of the last successful load; 0 before one
  int    configured = 0;               // routers of the config this monitor is to watch (its shard)
  int    watched = 0;                  // of those, the ones being watched
  int    shard = 1, shards = 1;        // --shard K/N
};

// The Prometheus text format (version 0.0.4): the monitor's own facts, the
// process figures when `process` is not null, and every router of `routers`.
std::string RenderMetrics(const std::vector<NamedSample>& routers, const MonitorFacts& facts,
                          const ProcessStats* process);

// One JSON object (a line without its LF) for a sample; `wall_time` is Unix seconds.
std::string SampleJson(const NamedSample& r, double wall_time);
// One JSON object for event `e` of router `name`, timed by the event.
std::string EventJson(const std::string& name, const LinkEvent& e);
// A sentence for a person about event `e` ("link dropped after 1:02:03"); "" for
// the reader's steps that need no word (connecting, logging in).
std::string EventText(const LinkEvent& e);
