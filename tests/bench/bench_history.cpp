// kestrow_history_bench: the history's size after a year of running and the time
// a span switch takes on it. The year is generated through the store's own write
// path, one tick a second as the gadget makes them, with a link drop a day, and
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
constexpr int kSwitchRuns = 15;            // runs per span; the median and the worst are shown

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A plausible ADSL day: rates that follow the hour, a drop of 40 s every 24 h,
// and once a week the router away for five minutes.
void Generate(const std::string& path, int64_t start, int days) {
  History* h = HistoryOpen(path.c_str(), start);
  OutageTracker tracker;
  OutageTrackerInit(&tracker);
  const int64_t end = start + int64_t{days} * 86400;
  uint32_t rng = 12345;
  for (int64_t t = start; t < end; ++t) {
    int64_t day_s = (t - start) % 86400;
    int64_t week_s = (t - start) % (7 * 86400);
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
    int n = OutageStep(&tracker, tick, ev);
    for (int i = 0; i < n; ++i) HistoryAddOutage(h, ev[i]);
    if (away) {
      HistoryTick(h, t, nullptr);
    } else {
      rng = rng * 1103515245u + 12345u;
      int32_t hour = static_cast<int32_t>(day_s / 3600);
      HistoryReading r{dropping ? 0 : 400 + hour * 10 + static_cast<int32_t>(rng >> 28),
                       dropping ? 0 : 8000 + hour * 100 + static_cast<int32_t>((rng >> 20) & 255),
                       !dropping};
      HistoryTick(h, t, &r);
    }
  }
  HistoryClose(h, end);
}

double FileMiB(const std::string& path) {
  struct stat st;
  double total = 0;
  for (const char* suffix : {"", "-wal"}) {
    if (stat((path + suffix).c_str(), &st) == 0) total += static_cast<double>(st.st_size);
  }
  return total / (1024.0 * 1024.0);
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
  if (own_dir) std::filesystem::remove_all(dir);

  std::printf("history: summary: %d days in %.2f MiB (%s %.0f MiB), span switch %.2f ms median of the"
              " slowest span (%s %.0f ms)\n",
              days, mib, mib < kTargetMiB ? "target met: under" : "TARGET MISSED: over", kTargetMiB,
              worst_median, worst_median < kTargetSwitchMs ? "target met: under" : "TARGET MISSED: over",
              kTargetSwitchMs);
  return 0;
}
