// The /metrics page's text at fleet sizes: RenderMetrics over N live routers
// (every family, the enum-style reader state and line status included), with
// the page's size per router as a counter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "monitor/report.h"

namespace {

std::vector<NamedSample> Fleet(int n) {
  std::vector<NamedSample> routers(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    NamedSample& r = routers[static_cast<size_t>(i)];
    r.name = "router-" + std::to_string(i);
    std::strcpy(r.sample.values.status, "Up");
    std::strcpy(r.sample.values.uptime, "12:34:56");
    std::strcpy(r.sample.values.ip, "203.0.113.7");
    r.sample.values.tx_rate = 512;
    r.sample.values.rx_rate = 8192;
    r.sample.values.state = ReaderState::kLive;
    r.sample.values.update_age_s = 1;
    LineFiguresClear(&r.sample.values.figures);   // the built-in router shows none
    r.sample.reachable = r.sample.live = r.sample.link_up = true;
    r.sample.drops = static_cast<uint64_t>(i % 7);
  }
  return routers;
}

void BM_RenderMetrics(benchmark::State& state) {
  const std::vector<NamedSample> routers = Fleet(static_cast<int>(state.range(0)));
  MonitorFacts facts;
  ProcessStats process;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = RenderMetrics(routers, facts, &process);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes_per_router"] = static_cast<double>(bytes) / static_cast<double>(routers.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RenderMetrics)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
