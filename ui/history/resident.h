// Giving back the resident pages of the process's read-only file mappings, after
// start-up and when the History window's module is unloaded. No Qt.
#pragma once

#include <cstdint>

// Gives back the resident pages of every read-only mapping of a file (program
// and library code, read-only data, fonts): they stay mapped, and those still in
// use come back, from the page cache as a rule, when next touched. Pages only this
// process maps are paged out (MADV_PAGEOUT); of code, shared mappings and files
// that are no shared object, the pages other processes map too leave this
// process's page tables (MADV_DONTNEED). A mapping with private copies of pages
// (data the loader relocated) is only paged out. Writable and anonymous memory is left alone. Returns the kB
// of the mappings it asked about; 0 when /proc/self/smaps cannot be read.
int64_t ReleaseReadOnlyFilePages();

// When after start the program gives back what only its start-up read in (Qt's
// and the fonts' set-up, the first layout): 5 s, when the panel is painted, and
// twice more, since the kernel keeps the pages another process maps at that
// moment (another Qt program starting, a dialog's libraries) and those may be the
// gadget's alone later. What a later login or dialog needs is read in again when
// it runs; the panel's own code comes back at its next paint.
constexpr int64_t kStartupTrimAfterMs[] = {5000, 60000, 600000};
constexpr int kStartupTrims = int(sizeof kStartupTrimAfterMs / sizeof kStartupTrimAfterMs[0]);

struct ResidentTrim {
  int64_t first_ms = -1;   // the first tick's time; -1 before it
  int done = 0;            // trims made, of kStartupTrims
};
// The once-a-second call: at each of kStartupTrimAfterMs after the first call (by
// `now_ms`, the wall clock; set back, the wait starts again), gives the free heap
// back (malloc_trim) and calls ReleaseReadOnlyFilePages. True when it did so now.
bool ResidentTrimTick(ResidentTrim* t, int64_t now_ms);
