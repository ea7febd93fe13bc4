// Paging out read-only file mappings with MADV_PAGEOUT, found in /proc/self/maps.
#include "ui/history/resident.h"

#include <limits.h>
#include <malloc.h>
#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

int64_t ReleaseReadOnlyFilePages() {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return 0;
  // A line is "start-end perms offset dev inode path": about 80 characters before
  // a path of at most PATH_MAX.
  char line[PATH_MAX + 128];
  int64_t kb = 0;
  while (std::fgets(line, sizeof line, maps)) {
    uintptr_t start = 0, end = 0;
    char perms[5] = "";
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &start, &end, perms) != 3) continue;
    const char* path = std::strchr(line, '/');
    if (!path || perms[0] != 'r' || perms[1] == 'w' || end <= start) continue;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
    kb += static_cast<int64_t>((end - start) / 1024);
  }
  std::fclose(maps);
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
