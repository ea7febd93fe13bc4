// Counts heap allocations made anywhere in the process while counting is on.
// The benchmark binary replaces malloc and its kin with thin wrappers over
// glibc's own; operator new reaches them through malloc.
#pragma once

#include <cstdint>

struct AllocCount {
    uint64_t calls = 0;  // malloc, calloc, realloc, aligned_alloc, posix_memalign, memalign
    uint64_t bytes = 0;  // bytes asked for by those calls
};

// Zeroes the count and starts counting.
void AllocCountStart();
// Stops counting and returns what was counted since AllocCountStart.
AllocCount AllocCountStop();

// This process's resident set and its peak, in kB, from /proc/self/status
// (-1 when unreadable).
long ResidentKb();
long PeakResidentKb();
