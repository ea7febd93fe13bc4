// malloc family wrappers that count while counting is on; see alloc_count.h.
#include "alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

extern "C" {
// The wrappers forward to these glibc entry points; calling malloc by its own name from inside the
// wrapper would recurse for ever.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t align, size_t size);
}

namespace {

// Constant initialisation matters here: malloc can run before dynamic initialisers do, and Note
// reads this flag on every call.
constinit std::atomic<bool> g_counting{false};
constinit std::atomic<uint64_t> g_calls{0};
constinit std::atomic<uint64_t> g_bytes{0};

// Runs before the allocation is tried, so a request that then fails is counted too.
inline void Note(size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_calls.fetch_add(1, std::memory_order_relaxed);
        g_bytes.fetch_add(size, std::memory_order_relaxed);
    }
}

// The value of a "Key:   123 kB" line of /proc/self/status, -1 if absent.
long StatusKb(const char* key) {
    // fopen allocates through the wrappers, so a call made while counting is on adds to the count.
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];  // the lines of interest are short
    long kb = -1;
    const size_t klen = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The colon test stops a key from matching a longer name that begins with it.
        if (std::strncmp(line, key, klen) == 0 && line[klen] == ':') {
            std::sscanf(line + klen + 1, "%ld", &kb);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    Note(size);
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
    Note(n * size);
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
    // Adds the whole new size, not the growth: going from 100 to 150 bytes adds 150.
    Note(size);
    return __libc_realloc(p, size);
}

void* aligned_alloc(size_t align, size_t size) {
    Note(size);
    return __libc_memalign(align, size);
}

void* memalign(size_t align, size_t size) {
    Note(size);
    return __libc_memalign(align, size);
}

int posix_memalign(void** out, size_t align, size_t size) {
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, but 24 & 23 is 16, so 24 is
    // refused, uncounted.
    if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
    Note(size);
    void* p = __libc_memalign(align, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"

void AllocCountStart() {
    // Zeroed before the flag goes up, so no counted call is wiped.
    g_calls.store(0, std::memory_order_relaxed);
    g_bytes.store(0, std::memory_order_relaxed);
    g_counting.store(true, std::memory_order_seq_cst);
}

AllocCount AllocCountStop() {
    g_counting.store(false, std::memory_order_seq_cst);
    return {g_calls.load(std::memory_order_relaxed), g_bytes.load(std::memory_order_relaxed)};
}

long ResidentKb() { return StatusKb("VmRSS"); }
long PeakResidentKb() { return StatusKb("VmHWM"); }
