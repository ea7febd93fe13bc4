// The monitor's HTTP side: /metrics in the Prometheus text format, /healthz,
// /-/healthy, /-/ready and a landing page at /, served by libmicrohttpd from
// one event-driven thread of its own. Made to face a network: a bounded number
// of connections (in all and per client address) with a 503 past them, idle
// connections closed, request bodies never read, GET and HEAD only, gzip when
// asked for, and with a web config TLS and basic auth.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/report.h"

struct Fleet;
struct MetricsServer;
struct WebConfig;

constexpr int kHttpMaxConnections = 128;      // default: Prometheus, a pair of them and people with curl
constexpr int kHttpMaxPerAddress = 16;        // default per client address: one client cannot take them all
constexpr int kHttpIdleTimeoutS = 10;         // a connection with nothing received or sent this long is closed

// How the HTTP side serves.
struct HttpOptions {
  std::string host;                      // address to bind ("127.0.0.1", "::1", "0.0.0.0", a name)
  int port = 0;                          // 0: any free port
  int max_connections = kHttpMaxConnections;
  int max_per_address = kHttpMaxPerAddress;
  int idle_timeout_s = kHttpIdleTimeoutS;
  const WebConfig* web = nullptr;        // TLS and users; null: plain HTTP, no credentials. Kept by the caller
  const std::atomic<bool>* ready = nullptr;   // /-/ready answers 200 once it holds; null: always
};

// Splits "HOST:PORT" (PORT 0..65535; "[v6]:PORT" for an IPv6 literal). Returns ""
// when good, else the problem.
std::string ParseListen(const std::string& text, std::string* host, int* port);

// The connections the HTTP side may hold with `fds` descriptors allowed to the
// process (RLIMIT_NOFILE): `wanted`, but never more than a quarter of them, so
// that the routers' connections always find descriptors. At least 1.
int HttpConnectionCap(int wanted, unsigned long long fds);

// Whether an Accept-Encoding header value accepts gzip (a "gzip" or "*" coding
// without q=0).
bool AcceptsGzip(std::string_view accept_encoding);

// Whether each of `routers` routers has a sample in `samples` and had its first
// attempt come to an end: a full sample, or a failed reader state. The meaning
// of /-/ready.
bool EveryRouterTried(const std::vector<NamedSample>& samples, size_t routers);

// Binds `opts.host`:`opts.port` and serves `fleet` from a thread of its own.
// Returns null with `error` set ("cannot listen on ...: reason", or why the TLS
// side cannot start) when it cannot serve. *bound_port is the port bound;
// *cap the connection limit in force (opts.max_connections, lowered by
// HttpConnectionCap).
std::unique_ptr<MetricsServer, void (*)(MetricsServer*)> StartMetricsServer(
    Fleet* fleet, const HttpOptions& opts, int* bound_port, int* cap, std::string* error);
