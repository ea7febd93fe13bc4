// The span queries from a second thread while the writer ticks, as the History
// window's worker runs them: every reading is written, every query answers, and
// the file stays sound (the suite also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "history_fixture.h"

namespace {

using ReaderThread = HistoryDir;

// The writer here ticks simulated seconds far faster than real ones, while a query
// takes the same time as in the gadget. So that a query spans no more simulated
// time than it would span real time (a fraction of a minute; the writer's pending
// buffers hold an hour while the file is busy), the two take turns loosely: the
// writer goes at most kAhead minutes past the end of the last query, and after a
// query the reader lets it tick kGap minutes before the next.
constexpr int kAhead = 10;
constexpr int kGap = 2;

TEST_F(ReaderThread, QueriesWhileTheWriterTicksLoseNothing) {
  History* h = HistoryOpen(Path().c_str(), kT0);
  ASSERT_TRUE(HistoryRecording(h)) << HistoryProblem(h);
  constexpr int kMinutes = 6 * 60;
  std::atomic<bool> done{false};
  std::atomic<int> minute{0};     // minutes the writer has ticked
  std::atomic<int> answered{0};   // queries the reader has finished
  std::atomic<int> last_end{0};   // `minute` when the last query ended
  std::atomic<int> failed{0};
  std::thread reader([&] {
    while (!done.load()) {
      int seen = minute.load();
      while (!done.load() && seen < last_end.load() + kGap) {
        minute.wait(seen);
        seen = minute.load();
      }
      std::vector<HistorySample> samples;
      std::vector<HistoryOutage> outages;
      HistoryTotals totals;
      int64_t to = kT0 + kMinutes * 60;
      bool ok = HistorySamples(h, kT0, to, 60, &samples) && HistoryOutages(h, kT0, to, to, &outages) &&
                HistoryTotalsOf(h, kT0, to, to, &totals);
      if (!ok) failed.fetch_add(1);
      last_end.store(minute.load());
      answered.fetch_add(1);
      answered.notify_all();
    }
  });
  for (int m = 0; m < kMinutes; ++m) {
    int a = answered.load();
    while (m >= last_end.load() + kAhead) {
      answered.wait(a);
      a = answered.load();
    }
    int64_t t0 = kT0 + int64_t{m} * 60;
    HistoryAddEvent(h, t0, HistoryEventKind::kLinkDrop, "1:00:00");
    for (int s = 0; s < 60; ++s) TickReading(h, t0 + s, m, s);
    minute.store(m + 1);
    minute.notify_all();
  }
  done.store(true);
  minute.notify_all();
  reader.join();
  EXPECT_GE(answered.load(), kMinutes / kAhead - 1);   // each lets the writer on by at most kAhead
  EXPECT_EQ(failed.load(), 0);
  EXPECT_TRUE(HistoryRecording(h)) << HistoryProblem(h);
  EXPECT_STREQ(HistoryProblem(h), "");   // nothing let go
  HistoryClose(h, kT0 + kMinutes * 60);

  RawDb raw(Path());
  EXPECT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.Int("SELECT count(*) FROM minute_samples"), kMinutes);
  EXPECT_EQ(raw.Int("SELECT sum(n) FROM minute_samples"), int64_t{kMinutes} * 60);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM events WHERE kind = 1"), kMinutes);
}

}  // namespace
