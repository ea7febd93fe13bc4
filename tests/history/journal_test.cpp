// The history's journal on a real file: the -wal stays bounded through days of
// writing, with and without the hourly folds and after one large transaction.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "history_fixture.h"

namespace {

constexpr int64_t kWalBound = 512 * 1024;   // what the -wal stays below while running

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

struct JournalCase {
  const char* name;
  int old_days;          // days of minute rows already in the file before kT0
  bool event_a_minute;   // a status change every minute besides the samples
  int settle_minutes;    // minutes from the start after which the bound holds
};

class Journal : public HistoryDir, public ::testing::WithParamInterface<JournalCase> {};

// Fills the file with minute rows for the `days` days before kT0, as an earlier run
// would have left them.
void AddOldMinutes(const std::string& path, int days) {
  RawDb raw(path);
  raw.Exec("WITH RECURSIVE m(t) AS (SELECT " + std::to_string(kT0 - int64_t{days} * 86400) +
           " UNION ALL SELECT t + 60 FROM m WHERE t + 60 < " + std::to_string(kT0) +
           ") INSERT INTO minute_samples SELECT t, 60, 60, 1, 60, 1, 2, 120, 2 FROM m");
}

// Two days of ticks, one reading a second; the -wal is looked at after every
// minute's commit.
TEST_P(Journal, WalStaysBoundedWhileWriting) {
  const JournalCase& c = GetParam();
  HistoryClose(HistoryOpen(Path().c_str(), kT0 - 1), kT0 - 1);   // the file and its schema
  if (c.old_days > 0) AddOldMinutes(Path(), c.old_days);
  const std::string wal = Path() + "-wal";

  History* h = HistoryOpen(Path().c_str(), kT0);
  ASSERT_TRUE(HistoryRecording(h)) << HistoryProblem(h);
  constexpr int kMinutes = 2 * 24 * 60;
  int64_t wal_max = 0, wal_seen = 0;
  for (int m = 0; m < kMinutes; ++m) {
    int64_t t0 = kT0 + int64_t{m} * 60;
    if (c.event_a_minute) HistoryAddEvent(h, t0, HistoryEventKind::kStatusChange, "Up", "Up");
    for (int s = 0; s < 60; ++s) TickReading(h, t0 + s, m, s);
    int64_t size = FileSize(wal);
    wal_seen = std::max(wal_seen, size);
    if (m >= c.settle_minutes) wal_max = std::max(wal_max, size);
  }
  EXPECT_TRUE(HistoryRecording(h)) << HistoryProblem(h);
  HistoryClose(h, kT0 + int64_t{kMinutes} * 60);

  EXPECT_GT(wal_seen, 0) << "the -wal was never seen, so nothing was measured";
  EXPECT_LT(wal_max, kWalBound) << "largest -wal after minute " << c.settle_minutes;
  EXPECT_EQ(FileSize(wal), 0) << "the -wal outlived the close";
  RawDb raw(Path());
  EXPECT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
  // Every minute written is there, as a minute row or folded into an hour.
  int64_t written = int64_t{kMinutes} + int64_t{c.old_days} * 24 * 60;
  EXPECT_EQ(raw.Int("SELECT count(*) FROM minute_samples") +
                60 * raw.Int("SELECT count(*) FROM hour_samples"),
            written);
  EXPECT_EQ(raw.Int("SELECT (SELECT coalesce(sum(n), 0) FROM minute_samples) +"
                    " (SELECT coalesce(sum(n), 0) FROM hour_samples)"),
            written * 60);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Journal,
    ::testing::Values(
        // A new file: one page a minute.
        JournalCase{"NewFile", 0, false, 0},
        // An event a minute: three pages a minute (the sample, the event, its index).
        JournalCase{"EventEveryMinute", 0, true, 0},
        // Thirty days of minutes behind: a fold of an hour's minutes every hour.
        JournalCase{"HourlyFolds", 30, false, 0},
        // Sixty days behind: the first fold moves thirty days of minutes in one
        // transaction; the -wal is back under the bound once the minute after the
        // checkpoint it brings has been written.
        JournalCase{"LargeFirstFold", 60, false, 2}),
    [](const ::testing::TestParamInfo<JournalCase>& info) { return std::string(info.param.name); });

}  // namespace
