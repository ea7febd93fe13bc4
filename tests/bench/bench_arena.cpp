// The connection's arena on one thread: a queue of router-sized lines kept
// as full as the arena allows, the oldest freed for each new one, the way
// the receive thread and a reader use it under a flood (without the other
// thread). The cost per line here is the floor under the pipeline's.
#include <benchmark/benchmark.h>

#include <cstring>

#include "telnet/arena.h"
#include "telnet/connection.h"

namespace {

void BM_ArenaFifo(benchmark::State& state) {
    const size_t line = static_cast<size_t>(state.range(0));
    TelArena* arena = TelArenaCreate();
    // The record takes its place first, as in TelOpen.
    void* record = TelArenaAlloc(arena, sizeof(TelConnection));
    void* ring[TEL_ARENA_SIZE / 16];  // more slots than lines that fit
    size_t head = 0, count = 0;
    const size_t slots = sizeof ring / sizeof ring[0];
    unsigned char bytes[TEL_LINE_MAX] = {};
    for (auto _ : state) {
        void* p;
        while ((p = TelArenaAlloc(arena, TEL_LINE_NODE_HEADER + line)) == nullptr) {
            TelArenaFree(arena, ring[head]);
            head = (head + 1) % slots;
            --count;
        }
        std::memcpy(static_cast<unsigned char*>(p) + TEL_LINE_NODE_HEADER, bytes, line);
        ring[(head + count) % slots] = p;
        ++count;
        benchmark::ClobberMemory();
    }
    state.counters["queued"] = static_cast<double>(count);
    state.SetItemsProcessed(state.iterations());
    TelArenaFree(arena, record);
    TelArenaDestroy(arena);
}

// 15: a typical status fragment; 88: the longest text line.
BENCHMARK(BM_ArenaFifo)->Name("Arena/fifo")->Arg(15)->Arg(88);

}  // namespace
