// kestrow_history_bench: the history's size after a year of running, the time a
// span switch takes on it, and what one more day of running writes and how large
// its -wal file grows. The year is generated through the store's own write path,
// one tick a second as the gadget makes them, with a link drop a day, and
// minutes folded into hours as they age. Nothing fails on a missed target; the
// summary says so.
//
//   kestrow_history_bench [--days N] [--dir DIR]   (a year, in $TMPDIR by default)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "history/history.h"

namespace {

constexpr double kTargetMiB = 20.0;        // a year stays under this
constexpr double kTargetSwitchMs = 200.0;  // a span switch stays under this
constexpr double kTargetWalKiB = 512.0;    // the -wal file stays under this while running
constexpr int kSwitchRuns = 15;            // runs per span; the median and the worst are shown

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A plausible ADSL day: rates that follow the hour, a drop of 40 s every 24 h,
// and once a week the router away for five minutes. Times are counted from `start`.
struct Generator {
  History* h;
  OutageTracker tracker;
  uint32_t rng;
  int64_t start;
};

// Opens the history at `path` and starts the generated time at `start`.
void GeneratorOpen(Generator* g, const std::string& path, int64_t start) {
  g->h = HistoryOpen(path.c_str(), start);
  OutageTrackerInit(&g->tracker);
  g->rng = 12345;
  g->start = start;
}

// Gives the store the tick of second `t`, as the gadget would.
void GeneratorTick(Generator* g, int64_t t) {
  History* h = g->h;
  int64_t day_s = (t - g->start) % 86400;
  int64_t week_s = (t - g->start) % (7 * 86400);
  bool dropping = day_s >= 43200 && day_s < 43240;
  bool away = week_s >= 90000 && week_s < 90300;
  OutageTick tick = OutageTickAt(t);
  if (away) {
    tick.reader = OutageReader::kUnreachable;
  } else {
    tick.reader = OutageReader::kLive;
    tick.live_update = true;
    tick.line_down = dropping;
    if (day_s == 43200) {
      tick.drops = 1;
      tick.drop_time = t;
      std::snprintf(tick.uptime_before, sizeof tick.uptime_before, "23:59:59");
      HistoryAddEvent(h, t, HistoryEventKind::kLinkDrop, "23:59:59");
      HistoryAddEvent(h, t, HistoryEventKind::kStatusChange, "Up", "Down");
    }
    if (day_s == 43240) HistoryAddEvent(h, t, HistoryEventKind::kStatusChange, "Down", "Up");
  }
  if (week_s == 90000) HistoryAddEvent(h, t, HistoryEventKind::kRouterUnreachable, "No Router");
  if (week_s == 90300) HistoryAddEvent(h, t, HistoryEventKind::kConnectedAgain);
  OutageEvent ev[kMaxOutageEvents];
  int n = OutageStep(&g->tracker, tick, ev);
  for (int i = 0; i < n; ++i) HistoryAddOutage(h, ev[i]);
  if (away) {
    HistoryTick(h, t, nullptr);
  } else {
    g->rng = g->rng * 1103515245u + 12345u;
    int32_t hour = static_cast<int32_t>(day_s / 3600);
    HistoryReading r{dropping ? 0 : 400 + hour * 10 + static_cast<int32_t>(g->rng >> 28),
                     dropping ? 0 : 8000 + hour * 100 + static_cast<int32_t>((g->rng >> 20) & 255),
                     !dropping};
    HistoryTick(h, t, &r);
  }
}

// Generates `days` days from `start` into a new history at `path`.
void Generate(const std::string& path, int64_t start, int days) {
  Generator g;
  GeneratorOpen(&g, path, start);
  const int64_t end = start + int64_t{days} * 86400;
  for (int64_t t = start; t < end; ++t) GeneratorTick(&g, t);
  HistoryClose(g.h, end);
}

// The process's write counters of /proc/self/io: bytes passed to write calls
// (wchar) and bytes sent to the block device (write_bytes, 0 on a memory file system).
struct IoCounters {
  int64_t wchar = -1;
  int64_t write_bytes = -1;
};

// Reads /proc/self/io; -1 for a counter it cannot read.
IoCounters ReadIo() {
  IoCounters c;
  FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return c;
  char key[32];   // the longest key is "cancelled_write_bytes"
  long long v = 0;
  while (std::fscanf(f, "%31[^:]: %lld\n", key, &v) == 2) {
    if (!std::strcmp(key, "wchar")) c.wchar = v;
    if (!std::strcmp(key, "write_bytes")) c.write_bytes = v;
  }
  std::fclose(f);
  return c;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// What one more day of running writes to a history that holds a year already: the
// bytes the process wrote (the store is all it writes while it runs), and the
// largest the -wal file was after any tick.
struct JournalDay {
  IoCounters written;
  int64_t wal_max = 0;
  int64_t wal_end = 0;
};

JournalDay MeasureDay(const std::string& path, int64_t start) {
  JournalDay out;
  const std::string wal = path + "-wal";
  Generator g;
  IoCounters before = ReadIo();
  GeneratorOpen(&g, path, start);
  for (int64_t t = start; t < start + 86400; ++t) {
    GeneratorTick(&g, t);
    if (t % 60 == 0) out.wal_max = std::max(out.wal_max, FileSize(wal));
  }
  out.wal_end = FileSize(wal);
  HistoryClose(g.h, start + 86400);
  IoCounters after = ReadIo();
  out.written.wchar = before.wchar < 0 ? -1 : after.wchar - before.wchar;
  out.written.write_bytes = before.write_bytes < 0 ? -1 : after.write_bytes - before.write_bytes;
  return out;
}

double FileMiB(const std::string& path) {
  return static_cast<double>(FileSize(path) + FileSize(path + "-wal")) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  int days = 365;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--days")) days = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  bool own_dir = dir.empty();
  if (own_dir) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrow-history-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = tmpl;
  }
  const std::string path = dir + "/" + kHistoryFileName;
  std::filesystem::remove(path);
  const int64_t now = 1797811200;   // the end of the generated time
  const int64_t start = now - int64_t{days} * 86400;

  auto t0 = Clock::now();
  Generate(path, start, days);
  double gen_s = MsSince(t0) / 1000.0;
  double mib = FileMiB(path);
  std::printf("history: %d days generated in %.1f s (%.2f us a tick); file %.2f MiB\n", days, gen_s,
              gen_s * 1e6 / (days * 86400.0), mib);

  History* h = HistoryOpen(path.c_str(), now);
  if (!HistoryRecording(h)) {
    std::printf("history: cannot open the generated file: %s\n", HistoryProblem(h));
    return 1;
  }
  double worst_median = 0;
  static const struct { HistorySpan span; const char* name; } kSpans[] = {
      {HistorySpan::kHour, "hour"}, {HistorySpan::kDay, "day"}, {HistorySpan::kWeek, "week"},
      {HistorySpan::kMonth, "month"}, {HistorySpan::kYear, "year"}};
  for (const auto& s : kSpans) {
    std::vector<double> ms;
    size_t points = 0, outages = 0;
    for (int run = 0; run < kSwitchRuns; ++run) {
      auto q0 = Clock::now();
      int64_t secs = HistorySpanSeconds(s.span);
      std::vector<HistorySample> samples;
      std::vector<HistoryOutage> outs;
      HistoryTotals totals;
      HistorySamples(h, now - secs, now, HistoryResolution(secs), &samples);
      HistoryOutages(h, now - secs, now, now, &outs);
      HistoryTotalsOf(h, now - secs, now, now, &totals);
      ms.push_back(MsSince(q0));
      points = samples.size();
      outages = outs.size();
    }
    std::sort(ms.begin(), ms.end());
    double median = ms[ms.size() / 2];
    worst_median = std::max(worst_median, median);
    std::printf("history: span %-5s %5zu points, %3zu outages: median %.2f ms, worst %.2f ms\n", s.name,
                points, outages, median, ms.back());
  }
  HistoryClose(h, now + 1);

  // One more day on a copy of the year, so that the file the window is measured on
  // stays the generated year.
  const std::string day_path = dir + "/journal-day.History";
  std::filesystem::copy_file(path, day_path, std::filesystem::copy_options::overwrite_existing);
  JournalDay day = MeasureDay(day_path, now + 1);
  std::filesystem::remove(day_path);
  std::filesystem::remove(day_path + "-wal");
  double wal_kb = static_cast<double>(day.wal_max) / 1024.0;
  std::printf("history: journal: a day of running wrote %lld bytes (write_bytes %lld); -wal at most %.1f kB,"
              " %.1f kB at the end of the day\n",
              static_cast<long long>(day.written.wchar), static_cast<long long>(day.written.write_bytes),
              wal_kb, static_cast<double>(day.wal_end) / 1024.0);
  if (own_dir) std::filesystem::remove_all(dir);

  std::printf("history: summary: %d days in %.2f MiB (%s %.0f MiB), span switch %.2f ms median of the"
              " slowest span (%s %.0f ms), -wal at most %.1f kB (%s %.0f kB), %.2f MB written a day\n",
              days, mib, mib < kTargetMiB ? "target met: under" : "TARGET MISSED: over", kTargetMiB,
              worst_median, worst_median < kTargetSwitchMs ? "target met: under" : "TARGET MISSED: over",
              kTargetSwitchMs, wal_kb, wal_kb < kTargetWalKiB ? "target met: under" : "TARGET MISSED: over",
              kTargetWalKiB, static_cast<double>(day.written.wchar) / 1e6);
  return 0;
}
