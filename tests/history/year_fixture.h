// A generated year of history for the window suites: the store's schema made by
// HistoryOpen, then rows written straight into the file in one transaction.
//
// Ending at `now` (a whole hour): minute rows for the last 30 days (Tx mean 500,
// Rx mean 8000), hourly rows before them (Tx 400, Rx 7000), one line drop of
// 40 s a day at now - d days + 30 min (d = 1 .. 365), each with its drop event
// and its 40 s not up in the samples of its minute or hour, and a first program
// start a year and a day back. Every second of the year was watched.
#pragma once

#include <string>

#include "history_fixture.h"

constexpr int64_t kYearDropSeconds = 40;

inline void WriteYear(const std::string& path, int64_t now) {
  HistoryClose(HistoryOpen(path.c_str(), now - 366 * 86400), now - 366 * 86400);
  RawDb raw(path);
  std::string sql = "BEGIN;";
  for (int64_t t = now - 30 * 86400; t < now; t += 60) {
    sql += "INSERT INTO minute_samples VALUES(" + std::to_string(t) +
           ", 60, 60, 480, 30000, 520, 7900, 480000, 8100);";
  }
  for (int64_t t = now - 365 * 86400; t < now - 30 * 86400; t += 3600) {
    sql += "INSERT INTO hour_samples VALUES(" + std::to_string(t) +
           ", 3600, 3600, 380, 1440000, 420, 6900, 25200000, 7100);";
  }
  for (int d = 1; d <= 365; ++d) {
    std::string s = std::to_string(now - int64_t{d} * 86400 + 1800);
    std::string e = std::to_string(now - int64_t{d} * 86400 + 1800 + kYearDropSeconds);
    sql += "INSERT INTO outages(started, ended, cause, uptime_before, seen_until) VALUES(" + s + ", " + e +
           ", 1, '23:59:19', " + e + ");";
    sql += "INSERT INTO events(t, kind, a) VALUES(" + s + ", 1, '23:59:19');";
    sql += "UPDATE minute_samples SET up = up - " + std::to_string(kYearDropSeconds) + " WHERE t = " + s + ";";
    sql += "UPDATE hour_samples SET up = up - " + std::to_string(kYearDropSeconds) + " WHERE t = " +
           std::to_string(now - int64_t{d} * 86400) + ";";
  }
  sql += "COMMIT;";
  raw.Exec(sql);
}
