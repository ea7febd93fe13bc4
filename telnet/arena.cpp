// First-fit sub-allocator over one 4096-byte block. Free chunks form a list
// sorted by address, so taking a chunk back merges it with both neighbours in
// one pass. Frees go onto a lock-free stack first (arena.h says why).
#include "telnet/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "telnet/lock.h"

namespace {

// Chunk header: size of the whole chunk (header included) and, while the
// chunk is free, the offset of the next free chunk.
struct Chunk {
    uint32_t size;
    uint32_t next;
};
static_assert(sizeof(Chunk) == TEL_ARENA_CHUNK_HEADER);

// The first chunk begins after the arena header, rounded up to the grain.
constexpr uint32_t kFirstChunk =
    (sizeof(TelArena) + TEL_ARENA_GRAIN - 1) / TEL_ARENA_GRAIN * TEL_ARENA_GRAIN;
static_assert(kFirstChunk + 2 * TEL_ARENA_CHUNK_HEADER < TEL_ARENA_SIZE - TEL_ARENA_TRAILER);
static_assert(alignof(std::max_align_t) % TEL_ARENA_GRAIN == 0);

// Chunks end where the trailer begins.
constexpr uint32_t kChunksEnd = TEL_ARENA_SIZE - TEL_ARENA_TRAILER;
static_assert(TEL_ARENA_TRAILER >= sizeof(std::atomic<uint32_t>) && kChunksEnd % TEL_ARENA_GRAIN == 0);

// The block is mapped on pages of its own for each connection and unmapped at
// its end, not taken from malloc. A process that opens and closes thousands of
// connections on hundreds of threads (the monitor) left glibc's heaps
// fragmented by the 4096-byte blocks, freed on one thread and sought again on
// another: against 200 routers that drop and reconnect, its resident memory
// grew by about 700 kB a minute and stayed flat once the blocks had pages of
// their own. The
// block ends where an inaccessible guard page begins, so a write past the
// block faults instead of landing in another allocation. Aligned to 4096, the
// trailer shares its cache line with no header.
struct Mapping {
    size_t pages;   // the bytes mapped for the block, a whole number of pages
    size_t total;   // those and the guard page
};

Mapping BlockMapping() {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
    const size_t pages = (TEL_ARENA_SIZE + p - 1) / p * p;
    return {pages, pages + p};
}

unsigned char* Base(TelArena* arena) { return reinterpret_cast<unsigned char*>(arena); }

// The top of the returned stack, in the trailer.
std::atomic<uint32_t>* Returned(TelArena* arena) {
    return std::launder(reinterpret_cast<std::atomic<uint32_t>*>(Base(arena) + kChunksEnd));
}

Chunk* At(TelArena* arena, uint32_t offset) { return reinterpret_cast<Chunk*>(Base(arena) + offset); }

}  // namespace

TelArena* TelArenaCreate() {
    const Mapping m = BlockMapping();
    void* map = mmap(nullptr, m.total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    unsigned char* base = static_cast<unsigned char*>(map);
    if (mprotect(base + m.pages, m.total - m.pages, PROT_NONE) != 0) {
        munmap(map, m.total);
        return nullptr;
    }
    void* block = base + m.pages - TEL_ARENA_SIZE;   // mapped pages start zeroed
    TelArena* arena = new (block) TelArena;
    arena->free_head = kFirstChunk;
    new (Base(arena) + kChunksEnd) std::atomic<uint32_t>(0);
    Chunk* first = At(arena, kFirstChunk);
    first->size = kChunksEnd - kFirstChunk;
    first->next = 0;
    return arena;
}

void TelArenaDestroy(TelArena* arena) {
    if (arena == nullptr) return;
    arena->~TelArena();
    const Mapping m = BlockMapping();
    munmap(Base(arena) + TEL_ARENA_SIZE - m.pages, m.total);
}

namespace {

// Links the chunk at off into the sorted free list, merging it with the free
// neighbours before and after it. Caller holds the lock.
void Insert(TelArena* arena, uint32_t off) {
    Chunk* c = At(arena, off);
    uint32_t prev = 0;
    uint32_t next = arena->free_head;
    while (next != 0 && next < off) {
        prev = next;
        next = At(arena, next)->next;
    }
    c->next = next;
    if (next != 0 && off + c->size == next) {
        c->size += At(arena, next)->size;
        c->next = At(arena, next)->next;
    }
    if (prev == 0) {
        arena->free_head = off;
    } else if (prev + At(arena, prev)->size == off) {
        At(arena, prev)->size += c->size;
        At(arena, prev)->next = c->next;
    } else {
        At(arena, prev)->next = off;
    }
}

// Moves every chunk on the returned stack into the free list; whether there
// was any. Caller holds the lock.
bool TakeBack(TelArena* arena) {
    uint32_t off = Returned(arena)->exchange(0, std::memory_order_acquire);
    if (off == 0) return false;
    while (off != 0) {
        const uint32_t next = At(arena, off)->next;
        Insert(arena, off);
        off = next;
    }
    return true;
}

// First fit of a chunk of need bytes from the free list; its payload, or
// null. Caller holds the lock.
void* FirstFit(TelArena* arena, uint32_t need) {
    uint32_t prev = 0;
    for (uint32_t off = arena->free_head; off != 0; prev = off, off = At(arena, off)->next) {
        Chunk* c = At(arena, off);
        if (c->size < need) continue;
        uint32_t next = c->next;
        if (c->size - need >= TEL_ARENA_CHUNK_HEADER + TEL_ARENA_GRAIN) {
            // Split: the tail stays free in the chunk's place in the list.
            const uint32_t rest = off + need;
            At(arena, rest)->size = c->size - need;
            At(arena, rest)->next = next;
            next = rest;
            c->size = need;
        }
        if (prev == 0) arena->free_head = next;
        else At(arena, prev)->next = next;
        c->next = 0;
        return Base(arena) + off + TEL_ARENA_CHUNK_HEADER;
    }
    return nullptr;
}

}  // namespace

void* TelArenaAlloc(TelArena* arena, size_t size) {
    if (size == 0 || size > TEL_ARENA_SIZE) return nullptr;
    const uint32_t need = static_cast<uint32_t>(TelArenaChunkSize(size));
    TelLockGuard hold(arena->lock);
    void* p = FirstFit(arena, need);
    if (p == nullptr && TakeBack(arena)) p = FirstFit(arena, need);
    return p;
}

void TelArenaFree(TelArena* arena, void* p) {
    if (p == nullptr) return;
    const uint32_t off =
        static_cast<uint32_t>(static_cast<unsigned char*>(p) - Base(arena)) - TEL_ARENA_CHUNK_HEADER;
    Chunk* c = At(arena, off);
    std::atomic<uint32_t>* returned = Returned(arena);
    uint32_t top = returned->load(std::memory_order_relaxed);
    do {
        c->next = top;
    } while (!returned->compare_exchange_weak(top, off, std::memory_order_release, std::memory_order_relaxed));
}

size_t TelArenaFreeBytes(TelArena* arena) {
    TelLockGuard hold(arena->lock);
    size_t bytes = 0;
    for (uint32_t off = arena->free_head; off != 0; off = At(arena, off)->next) bytes += At(arena, off)->size;
    // Frees only push in front of the stack, so its links from any top
    // stay as they are while the lock keeps TakeBack away.
    for (uint32_t off = Returned(arena)->load(std::memory_order_acquire); off != 0; off = At(arena, off)->next)
        bytes += At(arena, off)->size;
    return bytes;
}
