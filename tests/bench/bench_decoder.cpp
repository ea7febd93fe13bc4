// The receive decoder alone over a generated router status stream, beside
// libtelnet's telnet_recv doing the same work on the same bytes: data split
// into lines at LF and ESC (CR handling, high bytes dropped, lines cut at 88
// bytes, commands as notice lines), lines handed to the same tally, and every
// DO answered with WONT (libtelnet through its telopt table and a SEND event).
#include <benchmark/benchmark.h>
#include <cstring>
#include <string>

#include "libtelnet_lines.h"
#include "line_tally.h"
#include "router_stream.h"
#include "telnet/decoder.h"

namespace {

constexpr size_t kStreamBytes = 1 << 20;
constexpr uint32_t kSeed = 0x4b657374;

const std::string& Stream() {
    static const std::string s = MakeRouterStream(kStreamBytes, kSeed);
    return s;
}

// ---- ours -------------------------------------------------------------

struct TallySink final : TelSink {
    LineTally tally;
    int echo_debt = 0;
    bool TakeEchoMark() override {
        if (echo_debt <= 1) return false;
        --echo_debt;
        return true;
    }
    void Line(const unsigned char* line, int n) override { tally.Take(line, n); }
    void Refuse(unsigned char) override { tally.replies += 3; }
    void Echo(bool on) override { echo_debt = on ? 1 : 0; }
};

// Decodes the stream in chunks of `chunk` bytes, as the receive thread's
// reads would hand it over.
LineTally RunOurs(const std::string& s, size_t chunk) {
    TelDecoder dec;
    TelDecoderInit(&dec);
    TallySink sink;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t off = 0; off < s.size(); off += chunk)
        TelDecoderFeed(&dec, p + off, std::min(chunk, s.size() - off), &sink);
    TelDecoderEnd(&dec, &sink, false, 0);
    return sink.tally;
}

// ---- libtelnet with the same line splitting -----------------------------

// The splitter's output: the same tally as ours.
struct TallyOut {
    LineTally* tally;
    void Line(const unsigned char* line, int n) { tally->Take(line, n); }
    void Reply(const char*, size_t n) { tally->replies += n; }
};
using Splitter = LibtelnetSplitter<TallyOut>;

LineTally RunLibtelnet(const std::string& s, size_t chunk) {
    LineTally tally;
    TallyOut out{&tally};
    Splitter sp;
    sp.out = &out;
    telnet_t* t = telnet_init(kLibtelnetRefuseAll, Splitter::OnEvent, 0, &sp);
    for (size_t off = 0; off < s.size(); off += chunk)
        telnet_recv(t, s.data() + off, std::min(chunk, s.size() - off));
    sp.Deliver();
    telnet_free(t);
    return tally;
}

// Both must deliver the same lines, or the comparison means nothing.
bool SameWork(size_t chunk, std::string* why) {
    const LineTally a = RunOurs(Stream(), chunk);
    const LineTally b = RunLibtelnet(Stream(), chunk);
    if (a.SameLines(b)) return true;
    *why = "lines differ: ours " + std::to_string(a.lines) + "/" + std::to_string(a.bytes) + ", libtelnet " +
           std::to_string(b.lines) + "/" + std::to_string(b.bytes);
    return false;
}

template <LineTally (*Run)(const std::string&, size_t)>
void BM_Parse(benchmark::State& state) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::string why;
    if (!SameWork(chunk, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    LineTally last;
    for (auto _ : state) {
        last = Run(Stream(), chunk);
        benchmark::DoNotOptimize(last);
    }
    const auto bytes = static_cast<int64_t>(Stream().size());
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(last.lines) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["lines"] = static_cast<double>(last.lines);
}

// 89: the connection's receive size; 4096: a whole page at a time.
BENCHMARK_TEMPLATE(BM_Parse, RunOurs)->Name("Decoder/ours")->Arg(89)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Parse, RunLibtelnet)->Name("Decoder/libtelnet")->Arg(89)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
