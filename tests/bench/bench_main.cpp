// kestrow_bench: the benchmark binary. Runs the registered benchmarks with
// the console table and then prints a summary of the figures that have a
// target: the decoder against libtelnet as a ratio, the pipeline's rate and
// allocations, and the pipeline against the libtelnet pipeline as a ratio. Nothing here fails on a missed target; it only says so.
//
// Own flags, taken out before Google Benchmark sees the rest:
//   --kestrow_smoke            the pipeline runs over 4 MB once (the smoke test
//                              in `make check`) instead of 100 MB three times
//   --kestrow_pipeline_mb=N    the pipeline runs over N MB (1 to 4096)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

void RegisterPipelineBenchmark(size_t total_bytes);

namespace {

// Google Benchmark's table prints bytes_per_second in units of 2^20; so does
// the summary.
constexpr double kMiB = 1024.0 * 1024.0;

// One figure per benchmark name: the median of repetitions when there are
// several, else the single run.
struct Figures {
    std::map<std::string, benchmark::BenchmarkReporter::Run> runs;

    // The name without the run options: "Decoder/ours/89", "Pipeline/router/100MB".
    static std::string Key(const benchmark::BenchmarkReporter::Run& r) {
        return r.run_name.args.empty() ? r.run_name.function_name : r.run_name.function_name + "/" + r.run_name.args;
    }
    void Take(const benchmark::BenchmarkReporter::Run& r) {
        if (r.error_occurred) return;
        if (r.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate) {
            if (r.aggregate_name == "median") runs[Key(r)] = r;
            return;
        }
        if (runs.find(Key(r)) == runs.end() || r.repetitions <= 1) runs[Key(r)] = r;
    }
    const benchmark::BenchmarkReporter::Run* Find(const std::string& name) const {
        auto it = runs.find(name);
        return it == runs.end() ? nullptr : &it->second;
    }
    static double Counter(const benchmark::BenchmarkReporter::Run* r, const char* key) {
        if (r == nullptr) return -1;
        auto it = r->counters.find(key);
        return it == r->counters.end() ? -1 : it->second.value;
    }
};

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that logs and files stay plain.
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& r : reports) figures_.Take(r);
        ConsoleReporter::ReportRuns(reports);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nSummary (targets in brackets)\n");
        for (const char* chunk : {"89", "4096"}) {
            const double ours = Figures::Counter(figures_.Find(std::string("Decoder/ours/") + chunk), "bytes_per_second");
            const double lib =
                Figures::Counter(figures_.Find(std::string("Decoder/libtelnet/") + chunk), "bytes_per_second");
            if (ours > 0 && lib > 0)
                std::printf("  decoder, %4s-byte reads: ours %7.1f MiB/s, libtelnet %7.1f MiB/s, ratio %.2f [>= 1.5] %s\n",
                            chunk, ours / kMiB, lib / kMiB, ours / lib, ours / lib >= 1.5 ? "met" : "MISSED");
        }
        for (const auto& [name, run] : figures_.runs) {
            if (name.rfind("Pipeline/", 0) != 0) continue;
            const double bps = Figures::Counter(&run, "bytes_per_second");
            // 100 MB/s is asked of the 88-character lines; the router stream is reported.
            const bool text88 = name.find("/text88/") != std::string::npos;
            std::printf("  %s: %.1f MiB/s%s, %.0f lines/s, %.2f CPU ms per MiB, heap allocations while draining %.0f "
                        "(in TelOpen %.0f), arena low-water free %.0f of 4096 bytes, RSS growth %.0f kB\n",
                        name.c_str(), bps / kMiB, !text88 ? "" : bps >= 100 * kMiB ? " [>= 100] met" : " [>= 100] MISSED",
                        Figures::Counter(&run, "lines/s"), Figures::Counter(&run, "cpu_ms/MiB"),
                        Figures::Counter(&run, "allocs_drain"),
                        Figures::Counter(&run, "allocs_open"), Figures::Counter(&run, "arena_min_free"),
                        Figures::Counter(&run, "rss_growth_kB"));
            const auto* lib_run = figures_.Find("Libtelnet" + name);
            const double lib = Figures::Counter(lib_run, "bytes_per_second");
            if (lib > 0)
                std::printf("    beside the libtelnet pipeline (4096-byte reads, the same bounded queue): %.1f MiB/s, "
                            "%.2f CPU ms per MiB; ratio %.2f [>= 1.5] %s, by CPU time %.2f\n",
                            lib / kMiB, Figures::Counter(lib_run, "cpu_ms/MiB"), bps / lib, bps / lib >= 1.5 ? "met" : "MISSED",
                            Figures::Counter(lib_run, "cpu_ms/MiB") / Figures::Counter(&run, "cpu_ms/MiB"));
        }
        for (const auto& [name, run] : figures_.runs) {
            if (name.rfind("Loopback/", 0) != 0) continue;
            std::printf("  %s: %.1f MiB/s (bare socket, nothing decoded)\n", name.c_str(),
                        Figures::Counter(&run, "bytes_per_second") / kMiB);
        }
        for (const auto& [name, run] : figures_.runs) {
            if (name.rfind("Scraper/", 0) != 0) continue;
            std::printf("  %s: %.1f ns per line\n", name.c_str(), Figures::Counter(&run, "time/line") * 1e9);
        }
        std::fflush(stdout);
    }

private:
    Figures figures_;
};

}  // namespace

int main(int argc, char** argv) {
    size_t pipeline_mb = 100;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        static const char kMb[] = "--kestrow_pipeline_mb=";
        if (std::strcmp(argv[i], "--kestrow_smoke") == 0) {
            pipeline_mb = 4;
        } else if (std::strncmp(argv[i], kMb, sizeof kMb - 1) == 0) {
            const long mb = std::strtol(argv[i] + sizeof kMb - 1, nullptr, 10);
            if (mb < 1 || mb > 4096) {
                std::fprintf(stderr, "%s: --kestrow_pipeline_mb takes 1 to 4096\n", argv[0]);
                return 1;
            }
            pipeline_mb = static_cast<size_t>(mb);
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    RegisterPipelineBenchmark(pipeline_mb << 20);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
