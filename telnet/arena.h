// A connection's line arena: one fixed 4096-byte block with a first-fit
// sub-allocator behind a mutex. The arena's own header sits at the start of
// the block and the top of its returned stack in the last 8 bytes;
// everything else of a connection (its record and every queued line) is
// allocated from what lies between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr size_t TEL_ARENA_SIZE = 4096;

// Every chunk starts with an 8-byte header (its size; the free-list link while
// it is free) and is a multiple of 8 bytes, so a chunk's payload is aligned
// for every type the connection keeps in it (static_assert in arena.cpp).
constexpr size_t TEL_ARENA_GRAIN = 8;
constexpr size_t TEL_ARENA_CHUNK_HEADER = 8;

// The header at the start of the block: 40 bytes of mutex and the offset of
// the first free chunk, both for the allocating side. A freed chunk does not
// go back onto that list at once: it is pushed, with one atomic step and no
// lock, onto the returned stack, whose top is a 32-bit offset in the last 8
// bytes of the block (the trailer; the block is 4096-byte aligned, so it sits
// on a cache line of its own with the last chunk's bytes). An allocation
// that finds no room takes the whole stack back into the free list, merging
// neighbours, and looks again. Under a flood the reader's frees and the
// receive thread's allocations thus meet in one word, not in the lock.
// Offsets count from the start of the block; 0 means none.
struct TelArena {
    std::mutex lock;     // guards free_head and the free list
    uint32_t free_head;  // first chunk of the free list (sorted by address)
};
constexpr size_t TEL_ARENA_TRAILER = 8;

// Maps the 4096-byte block on pages of its own, followed by an inaccessible
// guard page, and prepares it; null when that fails.
TelArena* TelArenaCreate();

// Releases the block and everything in it. Whatever was constructed in it
// must have been destroyed by then.
void TelArenaDestroy(TelArena* arena);

// First-fit allocation of size bytes; null when no free chunk is large enough.
void* TelArenaAlloc(TelArena* arena, size_t size);

// Returns a chunk from TelArenaAlloc (null is ignored), without taking the
// lock; the next allocation that needs the room merges it with its free
// neighbours.
void TelArenaFree(TelArena* arena, void* p);

// Bytes a chunk for size bytes of payload takes from the arena.
constexpr size_t TelArenaChunkSize(size_t size) {
    return TEL_ARENA_CHUNK_HEADER + (size + TEL_ARENA_GRAIN - 1) / TEL_ARENA_GRAIN * TEL_ARENA_GRAIN;
}

// Free bytes (headers of free chunks included); for tests and diagnostics.
size_t TelArenaFreeBytes(TelArena* arena);
