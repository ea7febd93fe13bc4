// Giving back the resident pages of the process's read-only file mappings. No Qt.
#pragma once

#include <cstdint>

// Asks the kernel to page out the resident pages of every read-only mapping of a
// file (program and library code, read-only data, fonts): they stay mapped, and
// those still in use are read in again, from the page cache as a rule, when next
// touched. Writable and anonymous memory is left alone. Returns the kB of the
// mappings it asked about; 0 when /proc/self/maps cannot be read (on a kernel
// without MADV_PAGEOUT the requests fail and nothing changes).
int64_t ReleaseReadOnlyFilePages();
