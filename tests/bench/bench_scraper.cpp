// The scraper's cost per received line: ScrapeLine over the lines the decoder
// makes of the generated router stream (every kind of line, as the status
// reader gets them), and over its row 7 fragments alone (paste, scan of the
// whole row, both rates: the dearest kind).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "decoded_lines.h"
#include "status/scraper.h"

namespace {

constexpr uint32_t kSeed = 0x73637270;

const std::vector<std::string>& AllLines() {
    static const std::vector<std::string> lines = DecodedRouterLines(1 << 18, kSeed);
    return lines;
}

const std::vector<std::string>& Row7() {
    static const std::vector<std::string> lines = Row7Lines(AllLines());
    return lines;
}

void RunScraper(benchmark::State& state, const std::vector<std::string>& lines) {
    ScrapeState st;
    ScrapeInit(&st);
    unsigned changed = 0;
    for (auto _ : state) {
        for (const std::string& l : lines) changed |= ScrapeLine(&st, l.data(), l.size());
        benchmark::DoNotOptimize(changed);
        benchmark::ClobberMemory();
    }
    const double n = static_cast<double>(lines.size()) * static_cast<double>(state.iterations());
    state.counters["lines/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["time/line"] = benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["lines"] = static_cast<double>(lines.size());
}

void BM_ScrapeAll(benchmark::State& state) { RunScraper(state, AllLines()); }
void BM_ScrapeRow7(benchmark::State& state) { RunScraper(state, Row7()); }

BENCHMARK(BM_ScrapeAll)->Name("Scraper/all_lines")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrapeRow7)->Name("Scraper/row7_fragments")->Unit(benchmark::kMicrosecond);

}  // namespace
