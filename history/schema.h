// The history's schema as ordered migration steps. Internal to history/ (and its tests).
#pragma once

struct sqlite3;

// The schema version this build writes (PRAGMA user_version).
int HistorySchemaLatest();
// Brings a database at schema version `from` up to `to` (from < to <= latest), one
// transaction per step, each setting user_version. Returns an SQLite result code;
// a failed step leaves the database at the version before it.
int HistoryMigrate(sqlite3* db, int from, int to);
