// What both parsers hand their lines to in the benchmarks: a count, a byte sum
// and a cheap order-sensitive hash, so that the runs can be compared for
// doing the same work.
#pragma once

#include <cstdint>

struct LineTally {
    uint64_t lines = 0;
    uint64_t bytes = 0;
    uint64_t hash = 0;
    uint64_t replies = 0;  // bytes of option replies the parser asked to send

    // Takes one delivered line of n >= 1 bytes.
    void Take(const unsigned char* line, int n) {
        ++lines;
        bytes += static_cast<uint64_t>(n);
        hash = hash * 1099511628211u + line[0] * 31u + line[n - 1] + static_cast<unsigned>(n);
    }
    bool SameLines(const LineTally& o) const { return lines == o.lines && bytes == o.bytes && hash == o.hash; }
};
