// Giving back the resident pages of the process's read-only file mappings, after
// start-up and when the History window's module is unloaded. No Qt.
#pragma once

#include <cstdint>

// Asks the kernel to page out the resident pages of every read-only mapping of a
// file (program and library code, read-only data, fonts): they stay mapped, and
// those still in use are read in again, from the page cache as a rule, when next
// touched. Writable and anonymous memory is left alone. Returns the kB of the
// mappings it asked about; 0 when /proc/self/maps cannot be read (on a kernel
// without MADV_PAGEOUT the requests fail and nothing changes).
int64_t ReleaseReadOnlyFilePages();

// How long after start the program gives back what only its start-up read in (Qt's
// and the fonts' set-up, the first layout): the panel is painted by then, and what
// a later login or dialog needs is read in again when it runs.
constexpr int64_t kStartupTrimAfterMs = 5000;

struct ResidentTrim {
  int64_t first_ms = -1;   // the first tick's time; -1 before it
  bool done = false;
};
// The once-a-second call: kStartupTrimAfterMs after the first call (by `now_ms`,
// the wall clock; set back, the wait starts again), calls ReleaseReadOnlyFilePages
// once.
void ResidentTrimTick(ResidentTrim* t, int64_t now_ms);
