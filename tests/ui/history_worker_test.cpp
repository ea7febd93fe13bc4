// The History window's worker on a generated year, without a window: each span's
// load gives what the store's queries give when called directly, only the newest
// of several loads asked for together is kept, and exports write the same CSV as
// the window's own export or say why they could not.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "history/csv.h"
#include "history/year_fixture.h"
#include "test_support.h"
#include "ui/history/worker.h"

namespace {

// A fixture writes the generated data, opens a store on it and starts a worker whose callback
// counts finished jobs under a lock. A test queues work, waits until that count reaches the total
// it expects, and only then takes the result out. Loads and exports share the one count, and it is
// not reset within a test. The fixed kNow, twelve hours after kT0, stands in for the clock, so the
// same rows fall into a span on each run.
constexpr int64_t kNow = kT0 + 12 * 3600;

class HistoryWorkerTest : public HistoryDir {
 protected:
  void SetUp() override {
    HistoryDir::SetUp();
    WriteYear(Path(), kNow);
    store_ = HistoryOpen(Path().c_str(), kNow, true);
    ASSERT_TRUE(HistoryRecording(store_)) << HistoryProblem(store_);
    // The callback can arrive while the test sits in WaitReady, so the count changes under the
    // lock that the wait uses. It captures the fixture itself, which must therefore outlive the
    // worker.
    worker_ = HistoryWorkerStart(store_, [this] {
      std::lock_guard<std::mutex> g(lock_);
      ++ready_;
      wake_.notify_all();
    });
  }
  void TearDown() override {
    // The worker was given the store at its start, so it is stopped before the store is closed,
    // and the directory is dealt with last.
    HistoryWorkerStop(worker_);
    HistoryClose(store_, kNow + 1);
    HistoryDir::TearDown();
  }
  // Waits until `ready` has been called `n` times in all.
  bool WaitReady(int n) {
    std::unique_lock<std::mutex> g(lock_);
    // The count is tested before sleeping, so a callback that came before this call is not missed.
    // After 30 seconds without enough callbacks the result is false, and the test fails instead of
    // hanging.
    return wake_.wait_for(g, std::chrono::seconds(30), [&] { return ready_ >= n; });
  }
  History* store_ = nullptr;
  HistoryWorker* worker_ = nullptr;
  std::mutex lock_;
  std::condition_variable wake_;
  int ready_ = 0;
};

TEST_F(HistoryWorkerTest, EachSpanLoadsWhatTheQueriesGive) {
  int calls = 0;
  for (HistorySpan span : {HistorySpan::kHour, HistorySpan::kDay, HistorySpan::kWeek, HistorySpan::kMonth,
                           HistorySpan::kYear}) {
    SCOPED_TRACE(static_cast<int>(span));
    uint64_t id = HistoryWorkerLoad(worker_, span, kNow);
    // One load is finished before the next is asked for, so none is replaced here: the hour waits
    // for a total of 1, the year for 5.
    ASSERT_TRUE(WaitReady(++calls));
    HistorySpanData got;
    ASSERT_TRUE(HistoryWorkerTakeLoad(worker_, &got));
    // The first take must empty the slot. The checks below still read `got`, so they also rely on
    // the failed take leaving it unchanged.
    EXPECT_FALSE(HistoryWorkerTakeLoad(worker_, &got)) << "taken twice";

    int64_t secs = HistorySpanSeconds(span);
    std::vector<HistorySample> samples;
    std::vector<HistoryOutage> outages;
    HistoryTotals totals;
    ASSERT_TRUE(HistorySamples(store_, kNow - secs, kNow, HistoryResolution(secs), &samples));
    ASSERT_TRUE(HistoryOutages(store_, kNow - secs, kNow, kNow, &outages));
    ASSERT_TRUE(HistoryTotalsOf(store_, kNow - secs, kNow, kNow, &totals));
    EXPECT_EQ(got.id, id);
    EXPECT_EQ(got.span, span);
    EXPECT_EQ(got.from, kNow - secs);
    EXPECT_EQ(got.now, kNow);
    EXPECT_EQ(got.step, HistoryResolution(secs));
    // Without this, two empty lists would compare equal and the span would pass without testing
    // anything.
    EXPECT_FALSE(samples.empty());
    // The CSV texts hold every field of every row.
    EXPECT_EQ(HistorySamplesCsv(got.samples, got.step), HistorySamplesCsv(samples, got.step));
    EXPECT_EQ(HistoryOutagesCsv(got.outages), HistoryOutagesCsv(outages));
    EXPECT_EQ(got.totals.drops, totals.drops);
    EXPECT_EQ(got.totals.outages, totals.outages);
    EXPECT_EQ(got.totals.downtime, totals.downtime);
    EXPECT_EQ(got.totals.longest, totals.longest);
    EXPECT_EQ(got.totals.observed, totals.observed);
    EXPECT_DOUBLE_EQ(got.totals.availability, totals.availability);
  }
}

TEST_F(HistoryWorkerTest, ExportsWriteTheCsvOrSayWhy) {
  HistorySpanData week;
  // The rows are read directly, so this test depends on the worker for the writing alone. Each job
  // gets its own copy, and `week` stays intact for building the expected text.
  HistoryReadSpan(store_, HistorySpan::kWeek, kNow, &week);
  struct Case {
    HistoryExport what;
    const char* file;
    bool ok;
  };
  // The last case names a directory that is not there, so opening the file has to fail.
  const Case cases[] = {{HistoryExport::kOutages, "outages.csv", true},
                        {HistoryExport::kSamples, "samples.csv", true},
                        {HistoryExport::kOutages, "missing/outages.csv", false}};
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    HistoryExportJob job;
    job.what = c.what;
    job.path = Path(c.file);
    job.outages = week.outages;
    job.samples = week.samples;
    job.step = week.step;
    uint64_t id = HistoryWorkerExport(worker_, job);
    // A failed export must call back as well: the third case waits for a total of 3.
    ASSERT_TRUE(WaitReady(++calls));
    HistoryExportDone done;
    ASSERT_TRUE(HistoryWorkerTakeExport(worker_, &done));
    EXPECT_EQ(done.id, id);
    EXPECT_EQ(done.path, Path(c.file));
    EXPECT_EQ(done.ok, c.ok) << done.error;
    if (c.ok) {
      std::string want = c.what == HistoryExport::kOutages ? HistoryOutagesCsv(week.outages)
                                                          : HistorySamplesCsv(week.samples, week.step);
      EXPECT_EQ(ReadFileText(Path(c.file)), want);
      EXPECT_EQ(done.error, "");
    } else {
      EXPECT_NE(done.error.find("No such file or directory"), std::string::npos) << done.error;
    }
  }
}

// Loads asked for while one runs: the one not started is replaced, and of those
// finished only the newest waits to be taken.
TEST_F(HistoryWorkerTest, OnlyTheNewestLoadIsKept) {
  std::mutex gate_lock;
  std::condition_variable gate_wake;
  bool entered = false, open = false;
  int jobs = 0;
  // The hook holds the first job until the gate opens. Waiting releases gate_lock, so the test can
  // take it meanwhile; once `open` is true, a later job passes straight through.
  HistoryWorkerSetHook(worker_, [&] {
    std::unique_lock<std::mutex> g(gate_lock);
    ++jobs;
    entered = true;
    gate_wake.notify_all();
    gate_wake.wait_for(g, std::chrono::seconds(30), [&] { return open; });
  });
  HistoryWorkerLoad(worker_, HistorySpan::kHour, kNow);
  {
    // The hour's load must have started before more are asked for. Otherwise it could itself be
    // replaced while queued, and two callbacks would never come.
    std::unique_lock<std::mutex> g(gate_lock);
    ASSERT_TRUE(gate_wake.wait_for(g, std::chrono::seconds(30), [&] { return entered; }));
  }
  HistoryWorkerLoad(worker_, HistorySpan::kDay, kNow);
  uint64_t last = HistoryWorkerLoad(worker_, HistorySpan::kWeek, kNow);
  {
    // The flag is set under the lock so that the hook cannot check it, miss the change and then
    // sleep through the notification.
    std::lock_guard<std::mutex> g(gate_lock);
    open = true;
  }
  gate_wake.notify_all();
  ASSERT_TRUE(WaitReady(2));   // the hour's and the week's
  HistorySpanData got;
  ASSERT_TRUE(HistoryWorkerTakeLoad(worker_, &got));
  EXPECT_EQ(got.id, last);
  EXPECT_EQ(got.span, HistorySpan::kWeek);
  EXPECT_FALSE(HistoryWorkerTakeLoad(worker_, &got));
  // Three loads were asked for but two jobs ran, the hour's and the week's, so the day's was
  // dropped before it started. The hook writes the counter under this same lock.
  std::lock_guard<std::mutex> g(gate_lock);
  EXPECT_EQ(jobs, 2);
}

}  // namespace
