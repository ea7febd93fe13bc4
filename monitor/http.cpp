// /metrics and /healthz over cpp-httplib.
#include "monitor/http.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <httplib.h>

#include "monitor/fleet.h"
#include "monitor/metrics_page.h"

#ifndef KESTROW_VERSION
#define KESTROW_VERSION "0"
#endif

constexpr int kHttpWorkers = 2;   // a scrape or two at a time; Prometheus scrapes one at a time

struct MetricsServer {
  httplib::Server server;
  std::thread thread;
};

namespace {

void StopServer(MetricsServer* s) {
  if (!s) return;
  s->server.stop();
  if (s->thread.joinable()) s->thread.join();
  delete s;
}

}  // namespace

std::string ParseListen(const std::string& text, std::string* host, int* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return "expected ADDRESS:PORT, e.g. 127.0.0.1:9623";
  std::string h = text.substr(0, colon), p = text.substr(colon + 1);
  if (h.front() == '[') {
    if (h.size() < 3 || h.back() != ']') return "an IPv6 address goes in brackets: [::1]:9623";
    h = h.substr(1, h.size() - 2);
  }
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos ||
      std::stol(p) > 65535)
    return "the port must be a number from 0 to 65535";
  *host = h;
  *port = static_cast<int>(std::stol(p));
  return "";
}

std::unique_ptr<MetricsServer, void (*)(MetricsServer*)> StartMetricsServer(
    Fleet* fleet, const std::string& host, int port, int* bound_port, std::string* error) {
  std::unique_ptr<MetricsServer, void (*)(MetricsServer*)> s(new MetricsServer, StopServer);
  s->server.new_task_queue = [] { return new httplib::ThreadPool(kHttpWorkers); };
  s->server.Get("/metrics", [fleet](const httplib::Request&, httplib::Response& res) {
    res.set_content(MetricsPage(fleet), "text/plain; version=0.0.4; charset=utf-8");
  });
  s->server.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok\n", "text/plain; charset=utf-8");
  });
  errno = 0;
  int got = port == 0 ? s->server.bind_to_any_port(host) : (s->server.bind_to_port(host, port) ? port : -1);
  if (got <= 0) {
    int e = errno;
    *error = "cannot listen on " + (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
             ":" + std::to_string(port) + ": " +
             (e ? std::strerror(e) : "the address cannot be bound");
    if (e == EADDRINUSE) *error += " (another program, or another kestrow-monitor, uses it; pick one with --listen)";
    return {nullptr, StopServer};
  }
  *bound_port = got;
  MetricsServer* raw = s.get();
  s->thread = std::thread([raw] { raw->server.listen_after_bind(); });
  return s;
}
