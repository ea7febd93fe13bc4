// Giving back the pages of read-only file mappings, found in /proc/self/smaps.
#include "ui/history/resident.h"

#include <limits.h>
#include <malloc.h>
#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// One mapping of /proc/self/smaps, as far as the release needs it.
struct Mapping {
  uintptr_t start = 0, end = 0;
  bool file_read_only = false;   // a file's, readable, not writable
  bool droppable = false;        // its pages can only ever be the file's (see Release)
  bool written = false;          // holds private copies of its pages (Anonymous above 0 kB)
};

// Whether a read-only file mapping with permissions `perms` of the file at `path`
// can only ever hold the file's own pages: code (r-x), a shared mapping (the page
// cache is its only copy), or a read-only private mapping of a file that is not a
// shared object (fonts, caches, the program, mapped once by whoever opened them).
// A read-only private mapping of a shared object may be one the loader is just
// now laying out for another thread (its first reservation, later written
// through), so its pages are only paged out.
bool Droppable(const char* perms, const char* path) {
  if (perms[2] == 'x' || perms[3] == 's') return true;
  return std::strstr(path, ".so") == nullptr;
}

// Gives back the resident pages of `m` if it is a read-only file mapping; its kB, or 0.
int64_t Release(const Mapping& m) {
  if (!m.file_read_only || m.end <= m.start) return 0;
  void* at = reinterpret_cast<void*>(m.start);
  // Pages only this process maps leave the page cache too (MADV_PAGEOUT passes
  // over the pages other processes map). Of a mapping whose pages are the file's
  // own, the rest are then dropped from this process's page tables: the page cache
  // keeps them for the others, and the next touch maps them again. Pages the loader
  // wrote before it made them read-only (relocated data) exist only here, so they
  // are only ever paged out.
  madvise(at, m.end - m.start, MADV_PAGEOUT);
  if (m.droppable && !m.written) madvise(at, m.end - m.start, MADV_DONTNEED);
  return static_cast<int64_t>((m.end - m.start) / 1024);
}

}  // namespace

int64_t ReleaseReadOnlyFilePages() {
  FILE* smaps = std::fopen("/proc/self/smaps", "r");
  if (!smaps) return 0;
  // A mapping's first line is "start-end perms offset dev inode path": about 80
  // characters before a path of at most PATH_MAX; its figures follow, one a line.
  char line[PATH_MAX + 128];
  int64_t kb = 0;
  Mapping m;
  bool known = false;   // Anonymous has been read for m
  while (std::fgets(line, sizeof line, smaps)) {
    uintptr_t start = 0, end = 0;
    char perms[5] = "";
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &start, &end, perms) == 3) {
      if (known) kb += Release(m);
      m = Mapping{};
      known = false;
      m.start = start;
      m.end = end;
      const char* path = std::strchr(line, '/');
      m.file_read_only = path && perms[0] == 'r' && perms[1] != 'w';
      m.droppable = m.file_read_only && Droppable(perms, path);
      continue;
    }
    long anonymous = 0;
    if (std::sscanf(line, "Anonymous: %ld kB", &anonymous) == 1) {
      m.written = anonymous != 0;
      known = true;
    }
  }
  if (known) kb += Release(m);
  std::fclose(smaps);
  return kb;
}

bool ResidentTrimTick(ResidentTrim* t, int64_t now_ms) {
  if (t->done >= kStartupTrims) return false;
  if (t->first_ms < 0 || now_ms < t->first_ms) t->first_ms = now_ms;
  if (now_ms - t->first_ms < kStartupTrimAfterMs[t->done]) return false;
  // One trim however many points a long pause (a suspended machine) passed.
  while (t->done < kStartupTrims && now_ms - t->first_ms >= kStartupTrimAfterMs[t->done]) ++t->done;
  malloc_trim(0);
  ReleaseReadOnlyFilePages();
  return true;
}
