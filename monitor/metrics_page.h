// The /metrics page of a running monitor: its facts, its process figures and
// its routers' last samples, in the Prometheus text format.
#pragma once

#include <string>

struct Fleet;

// The page for `fleet` as of now: the published samples and facts (any thread)
// and this process's figures read from /proc (left out when /proc cannot be read).
std::string MetricsPage(Fleet* fleet);
