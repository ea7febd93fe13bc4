// What the monitor says about its routers: the Prometheus text exposition for
// /metrics, and JSON lines for samples and events. Pure functions over plain
// records; no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/watch.h"

// One router's latest sample under its name.
struct NamedSample {
  std::string name;
  WatchSample sample;
};

// The Prometheus text format (version 0.0.4) for `routers`, with the build's
// `version` in kestrow_build_info.
std::string RenderMetrics(const std::vector<NamedSample>& routers, const char* version);

// One JSON object (a line without its LF) for a sample; `wall_time` is Unix seconds.
std::string SampleJson(const NamedSample& r, double wall_time);
// One JSON object for event `e` of router `name`, timed by the event.
std::string EventJson(const std::string& name, const LinkEvent& e);
// A sentence for a person about event `e` ("link dropped after 1:02:03"); "" for
// the reader's steps that need no word (connecting, logging in).
std::string EventText(const LinkEvent& e);
