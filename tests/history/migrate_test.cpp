// The schema's migration path: a database built at each earlier step, with the rows
// that step could hold, is brought up to date by HistoryOpen and keeps them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/schema.h"
#include "history_fixture.h"

namespace {

// The parameter is the schema version the file has before HistoryOpen sees it.
class Migration : public HistoryDir, public ::testing::WithParamInterface<int> {};

TEST_P(Migration, FromEachEarlierStepKeepsEveryRow) {
  const int from = GetParam();
  {
    RawDb raw(Path());
    // From version 0 nothing is migrated: the file is a new database, whose user_version is 0.
    if (from > 0) {
      ASSERT_EQ(HistoryMigrate(raw.get(), 0, from), SQLITE_OK);
    }
    ASSERT_EQ(raw.Int("PRAGMA user_version"), from);
    if (from >= 1) {
      // Written as plain SQL because the file is still at the old version, which HistoryOpen would
      // bring up to date. The second outage gets no end, as if the program had stopped in the
      // middle of it.
      raw.Exec("INSERT INTO events(t, kind, a) VALUES(" + std::to_string(kT0) + ", 1, '7:00:00');"
               "INSERT INTO outages(started, ended, cause, uptime_before) VALUES(" +
               std::to_string(kT0) + ", " + std::to_string(kT0 + 90) + ", 1, '7:00:00');"
               "INSERT INTO outages(started, cause) VALUES(" + std::to_string(kT0 + 500) + ", 3);");
    }
    if (from >= 2) {
      // The values after the time are read back below: 60 readings with a sum of 1200 give a
      // tx_mean of 20, and the last value, 300, is rx_max.
      raw.Exec("INSERT INTO minute_samples VALUES(" + std::to_string(kT0 + 60) +
               ", 60, 60, 10, 1200, 30, 100, 12000, 300);");
    }
  }
  // Opened at kT0 + 1000, after the start of the open outage at kT0 + 500, so an end wrongly taken
  // from the opening time would show.
  History* h = HistoryOpen(Path().c_str(), kT0 + 1000);
  ASSERT_TRUE(HistoryRecording(h)) << HistoryProblem(h);
  std::vector<HistoryOutage> o;
  ASSERT_TRUE(HistoryOutages(h, kT0, kT0 + 2000, kT0 + 1000, &o));
  std::vector<HistorySample> s;
  ASSERT_TRUE(HistorySamples(h, kT0, kT0 + 3600, 60, &s));
  HistoryClose(h, kT0 + 1001);

  RawDb raw(Path());
  EXPECT_EQ(raw.Int("PRAGMA user_version"), HistorySchemaLatest());
  EXPECT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
  if (from >= 1) {
    EXPECT_EQ(raw.Int("SELECT count(*) FROM events WHERE kind = 1 AND a = '7:00:00'"), 1);
    // Outages come newest first, so o[0] is the one left open and o[1] the finished one of 90
    // seconds.
    ASSERT_EQ(o.size(), 2u);
    // The one the old file left open ended while Kestrow was not running, at the
    // last time it was known to go on: its start, as nothing later was kept.
    EXPECT_EQ(o[0].start, kT0 + 500);
    EXPECT_EQ(o[0].end, kT0 + 500);
    EXPECT_TRUE(o[0].ended_offline);
    EXPECT_EQ(o[1].downtime, 90);
    EXPECT_STREQ(o[1].uptime_before, "7:00:00");
    EXPECT_FALSE(o[1].ended_offline);
  } else {
    EXPECT_TRUE(o.empty());
  }
  if (from >= 2) {
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].tx_mean, 20);
    EXPECT_EQ(s[0].rx_max, 300);
  } else {
    EXPECT_TRUE(s.empty());
  }
}

// Range leaves out its end, so the last case starts one step before the latest version. A new
// schema step adds its case here by itself, but rows for its tables must be added in the test.
INSTANTIATE_TEST_SUITE_P(Steps, Migration, ::testing::Range(0, HistorySchemaLatest()));

TEST_F(HistoryDir, FailedStepLeavesTheVersionBeforeIt) {
  {
    RawDb raw(Path());
    ASSERT_EQ(HistoryMigrate(raw.get(), 0, 1), SQLITE_OK);
    // The table made by hand takes the name that step 2 needs, so the migration from version 1
    // fails there.
    raw.Exec("INSERT INTO events(t, kind) VALUES(1, 6); CREATE TABLE minute_samples(x);");
  }
  History* h = HistoryOpen(Path().c_str(), kT0);
  // The open still returns a handle that can be asked for its problem and has to be closed.
  EXPECT_FALSE(HistoryRecording(h));
  EXPECT_NE(std::string(HistoryProblem(h)), "");
  HistoryClose(h, kT0 + 1);
  RawDb raw(Path());
  EXPECT_EQ(raw.Int("PRAGMA user_version"), 1);
  // Still only the event put in by hand: the old row is kept and the failed open adds none of its
  // own.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM events"), 1);
  EXPECT_EQ(raw.Text("SELECT count(*) FROM sqlite_schema WHERE name = 'hour_samples'"), "0");
}

TEST(HistoryMigrate, RefusesStepsThatAreNotForward) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  EXPECT_EQ(HistoryMigrate(db, 2, 1), SQLITE_MISUSE);
  EXPECT_EQ(HistoryMigrate(db, 0, HistorySchemaLatest() + 1), SQLITE_MISUSE);
  // Run on the same database after both refusals, this also shows that they left it unchanged,
  // since all steps from 0 still apply.
  EXPECT_EQ(HistoryMigrate(db, 0, HistorySchemaLatest()), SQLITE_OK);
  sqlite3_close(db);
}

}  // namespace
