// What the monitor's own process costs, read from /proc the way the Prometheus
// client libraries read it for their process_* metrics. The parsers take the
// files' text, so they are tested on any text; ReadProcessStats reads the files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ProcessStats {
  double   cpu_seconds = 0;        // user and system CPU time (utime + stime)
  uint64_t resident_bytes = 0;     // resident set size
  uint64_t virtual_bytes = 0;      // virtual memory size
  double   start_time_s = 0;       // Unix time the process started
  uint64_t open_fds = 0;           // entries of /proc/self/fd
  int64_t  max_fds = -1;           // soft limit on open files; -1: unlimited or unknown
};

// The fields of /proc/PID/stat that ProcessStats needs, in the kernel's units.
struct ProcStatFields {
  uint64_t utime_ticks = 0, stime_ticks = 0, start_ticks = 0;   // clock ticks (USER_HZ)
  uint64_t vsize_bytes = 0, rss_pages = 0;
};

// Reads /proc/PID/stat's line: the command name in parentheses may hold spaces
// and parentheses, so the fields are counted after its last ')'. false when a
// field is missing or not a number.
bool ParseProcStat(std::string_view text, ProcStatFields* out);
// The boot time from /proc/stat's "btime SECONDS" line; false when absent.
bool ParseBootTime(std::string_view text, uint64_t* boot_s);
// The soft "Max open files" limit from /proc/PID/limits: true with the number,
// or with -1 for "unlimited"; false when the line is missing or unreadable.
bool ParseMaxOpenFiles(std::string_view text, int64_t* soft);

// Fills `out` for this process from /proc/self and /proc/stat. false with
// `problem` set when a file cannot be read or parsed (`out` is then partial).
bool ReadProcessStats(ProcessStats* out, std::string* problem);
