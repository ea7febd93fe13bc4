// First-fit sub-allocator over one 4096-byte block. Free chunks form a list
// sorted by address, so freeing merges with both neighbours in one pass.
#include "telnet/arena.h"

#include <cstdlib>
#include <cstring>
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
static_assert(kFirstChunk + 2 * TEL_ARENA_CHUNK_HEADER < TEL_ARENA_SIZE);
static_assert(alignof(std::max_align_t) % TEL_ARENA_GRAIN == 0);

unsigned char* Base(TelArena* arena) { return reinterpret_cast<unsigned char*>(arena); }

Chunk* At(TelArena* arena, uint32_t offset) { return reinterpret_cast<Chunk*>(Base(arena) + offset); }

}  // namespace

TelArena* TelArenaCreate() {
    void* block = std::aligned_alloc(alignof(std::max_align_t), TEL_ARENA_SIZE);
    if (block == nullptr) return nullptr;
    std::memset(block, 0, TEL_ARENA_SIZE);
    TelArena* arena = new (block) TelArena;
    arena->free_head = kFirstChunk;
    arena->free_bytes = TEL_ARENA_SIZE - kFirstChunk;
    Chunk* first = At(arena, kFirstChunk);
    first->size = TEL_ARENA_SIZE - kFirstChunk;
    first->next = 0;
    return arena;
}

void TelArenaDestroy(TelArena* arena) {
    if (arena == nullptr) return;
    arena->~TelArena();
    std::free(arena);
}

void* TelArenaAlloc(TelArena* arena, size_t size) {
    if (size == 0 || size > TEL_ARENA_SIZE) return nullptr;
    const uint32_t need = static_cast<uint32_t>(TelArenaChunkSize(size));
    TelLockGuard hold(arena->lock);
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
        arena->free_bytes -= c->size;
        return Base(arena) + off + TEL_ARENA_CHUNK_HEADER;
    }
    return nullptr;
}

void TelArenaFree(TelArena* arena, void* p) {
    if (p == nullptr) return;
    const uint32_t off =
        static_cast<uint32_t>(static_cast<unsigned char*>(p) - Base(arena)) - TEL_ARENA_CHUNK_HEADER;
    TelLockGuard hold(arena->lock);
    Chunk* c = At(arena, off);
    arena->free_bytes += c->size;
    // Find the free neighbours before and after the chunk.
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

size_t TelArenaFreeBytes(TelArena* arena) {
    TelLockGuard hold(arena->lock);
    return arena->free_bytes;
}
