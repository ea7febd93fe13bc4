// The metrics endpoint: /metrics in the Prometheus text format and /healthz,
// served by cpp-httplib on its own thread with a small worker pool.
#pragma once

#include <memory>
#include <string>

struct Fleet;
struct MetricsServer;

// Splits "HOST:PORT" (PORT 0..65535; "[v6]:PORT" for an IPv6 literal). Returns ""
// when good, else the problem.
std::string ParseListen(const std::string& text, std::string* host, int* port);

// Binds `host`:`port` (0: any free port) and serves `fleet` from a thread of its
// own. Returns null with `error` set ("cannot listen on ...: reason") when the
// address cannot be bound. *bound_port is the port bound.
std::unique_ptr<MetricsServer, void (*)(MetricsServer*)> StartMetricsServer(
    Fleet* fleet, const std::string& host, int port, int* bound_port, std::string* error);
