// The process_* figures from /proc.
#include "monitor/process.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>

namespace {

// The whole of a /proc file (their sizes are not known in advance); false when unreadable.
bool ReadProcFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// An unsigned decimal number filling `s` entirely.
bool ToU64(std::string_view s, uint64_t* v) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && end == s.data() + s.size();
}

// The next field of `s` separated by spaces or tabs, advancing `s`; "" at the end.
std::string_view NextField(std::string_view* s) {
  size_t b = s->find_first_not_of(" \t");
  if (b == std::string_view::npos) {
    *s = {};
    return {};
  }
  size_t e = s->find_first_of(" \t\n", b);
  if (e == std::string_view::npos) e = s->size();
  std::string_view f = s->substr(b, e - b);
  s->remove_prefix(e);
  return f;
}

}  // namespace

bool ParseProcStat(std::string_view text, ProcStatFields* out) {
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return false;
  std::string_view rest = text.substr(close + 1);
  // Fields after the name, numbered as proc(5) does from 3 (state).
  constexpr int kFirst = 3, kUtime = 14, kStime = 15, kStart = 22, kVsize = 23, kRss = 24;
  ProcStatFields f;
  for (int n = kFirst; n <= kRss; ++n) {
    std::string_view field = NextField(&rest);
    if (field.empty()) return false;
    uint64_t* want = n == kUtime ? &f.utime_ticks : n == kStime ? &f.stime_ticks : n == kStart ? &f.start_ticks
                   : n == kVsize ? &f.vsize_bytes : n == kRss ? &f.rss_pages : nullptr;
    if (want && !ToU64(field, want)) return false;
  }
  *out = f;
  return true;
}

bool ParseBootTime(std::string_view text, uint64_t* boot_s) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (NextField(&line) == "btime") {
      uint64_t v = 0;
      if (!ToU64(NextField(&line), &v) || !NextField(&line).empty()) return false;
      *boot_s = v;
      return true;
    }
    at = end + 1;
  }
  return false;
}

bool ParseMaxOpenFiles(std::string_view text, int64_t* soft) {
  constexpr std::string_view kName = "Max open files";
  size_t at = text.find(kName);
  if (at == std::string_view::npos || (at > 0 && text[at - 1] != '\n')) return false;
  std::string_view line = text.substr(at + kName.size());
  line = line.substr(0, line.find('\n'));
  std::string_view limit = NextField(&line);
  if (limit == "unlimited") {
    *soft = -1;
    return true;
  }
  uint64_t v = 0;
  if (!ToU64(limit, &v) || v > static_cast<uint64_t>(INT64_MAX)) return false;
  *soft = static_cast<int64_t>(v);
  return true;
}

bool ReadProcessStats(ProcessStats* out, std::string* problem) {
  std::string text;
  ProcStatFields f;
  if (!ReadProcFile("/proc/self/stat", &text) || !ParseProcStat(text, &f)) {
    *problem = "cannot read /proc/self/stat";
    return false;
  }
  uint64_t boot_s = 0;
  if (!ReadProcFile("/proc/stat", &text) || !ParseBootTime(text, &boot_s)) {
    *problem = "cannot read the boot time from /proc/stat";
    return false;
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  const long page = sysconf(_SC_PAGESIZE);
  if (ticks <= 0 || page <= 0) {
    *problem = "cannot read the clock tick or page size";
    return false;
  }
  const double hz = static_cast<double>(ticks);
  out->cpu_seconds = static_cast<double>(f.utime_ticks + f.stime_ticks) / hz;
  out->virtual_bytes = f.vsize_bytes;
  // rss is in pages; a page count times the page size fits 64 bits for any real process.
  out->resident_bytes = f.rss_pages * static_cast<uint64_t>(page);
  out->start_time_s = static_cast<double>(boot_s) + static_cast<double>(f.start_ticks) / hz;
  if (!ReadProcFile("/proc/self/limits", &text) || !ParseMaxOpenFiles(text, &out->max_fds)) {
    *problem = "cannot read the open files limit from /proc/self/limits";
    return false;
  }
  // Linux 6.2 and later give the count as the directory's size: a stat in place
  // of a listing, which at 10 000 routers' sockets took milliseconds a scrape.
  struct stat fd_dir {};
  if (stat("/proc/self/fd", &fd_dir) == 0 && fd_dir.st_size > 0) {
    out->open_fds = static_cast<uint64_t>(fd_dir.st_size);
    return true;
  }
  DIR* d = opendir("/proc/self/fd");
  if (!d) {
    *problem = "cannot list /proc/self/fd";
    return false;
  }
  uint64_t n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  out->open_fds = n;
  return true;
}
