// Opening the history file: exclusive use, WAL, the schema brought up to date, a
// damaged file set aside, an outage left open by the last run closed.
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "history/schema.h"
#include "history/store.h"
#include "history/write.h"

namespace {

enum class OpenResult { kOk, kDamaged, kFailed };

}  // namespace

std::string HistoryReason(History* h, sqlite3* db, int rc, const char* what) {
  std::string name = HistoryBaseName(h->path);
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "History off: " + name + " is in use by another process";
    case SQLITE_FULL:
      return "History not saved: the disk is full";
    default:
      break;
  }
  int err = db ? sqlite3_system_errno(db) : 0;
  // SQLite tries a read-only open after a failed create, so a file that cannot
  // be made reads as "not there": the directory says why it cannot be made.
  struct stat st;
  if (err == ENOENT && stat(h->path.c_str(), &st) != 0) {
    const size_t slash = h->path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : h->path.substr(0, slash);
    if (stat(dir.c_str(), &st) == 0 && access(dir.c_str(), W_OK) != 0) err = errno;
  }
  std::string why = err ? std::strerror(err) : sqlite3_errstr(rc);
  return std::string("History off: cannot ") + what + " " + name + " (" + why + ")";
}

bool HistoryDamaged(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }

namespace {

// Runs `sql` and copies the first column of its first row into `text` (when given).
int QueryText(sqlite3* db, const char* sql, std::string* text) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    const unsigned char* v = sqlite3_column_text(st, 0);
    if (text) *text = v ? reinterpret_cast<const char*>(v) : "";
    rc = SQLITE_OK;
  } else if (rc == SQLITE_DONE) {
    if (text) text->clear();
    rc = SQLITE_OK;
  }
  sqlite3_finalize(st);
  return rc;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Renames the damaged file (and its write-ahead log, which must not be replayed
// into the new file) to PATH.corrupt-YYYYMMDD-HHMMSS[-N]. Sets the notice or the problem.
bool SetAside(History* h, int64_t now) {
  time_t secs = static_cast<time_t>(now);
  tm local{};
  char stamp[32] = "unknown";   // "YYYYMMDD-HHMMSS" is 15 characters for four-digit years
  if (localtime_r(&secs, &local)) strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string target = h->path + ".corrupt-" + stamp;
  for (int i = 2; Exists(target) && i < 100; ++i) {
    target = h->path + ".corrupt-" + stamp + "-" + std::to_string(i);
  }
  if (std::rename(h->path.c_str(), target.c_str()) != 0) {
    h->problem = "History off: " + HistoryBaseName(h->path) + " is damaged and cannot be renamed (" +
                 std::strerror(errno) + ")";
    return false;
  }
  std::string wal = h->path + "-wal";
  if (Exists(wal)) std::rename(wal.c_str(), (target + "-wal").c_str());
  h->notice = HistoryBaseName(h->path) + " was damaged: kept as " + HistoryBaseName(target) +
              ", a new history started";
  return true;
}

// Opens the file and makes it ready for writing; on kFailed h->problem says why.
OpenResult TryOpen(History* h, sqlite3** out) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(h->path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    h->problem = HistoryReason(h, db, rc, "open");
    sqlite3_close(db);
    return OpenResult::kFailed;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 0);   // another holder means "in use", at once: the tick never waits

  // Exclusive locking before the first access: a single process uses the file, and WAL
  // then keeps its index in memory (no -shm file).
  // The file is only read until its version is known: a newer one is left as it is.
  std::string check, version, mode;
  rc = QueryText(db, "PRAGMA locking_mode = EXCLUSIVE", nullptr);
  if (rc == SQLITE_OK) rc = QueryText(db, "PRAGMA quick_check", &check);
  if (rc == SQLITE_OK) rc = QueryText(db, "PRAGMA user_version", &version);
  if (rc == SQLITE_OK && check != "ok") rc = SQLITE_CORRUPT;
  int have = rc == SQLITE_OK ? std::atoi(version.c_str()) : 0;
  if (rc == SQLITE_OK && have > HistorySchemaLatest()) {
    h->problem = "History off: " + HistoryBaseName(h->path) + " was written by a newer Kestrow";
    h->give_up = true;
    sqlite3_close(db);
    return OpenResult::kFailed;
  }
  if (rc == SQLITE_OK) rc = QueryText(db, "PRAGMA journal_mode = WAL", &mode);
  if (HistoryDamaged(rc)) {
    sqlite3_close(db);
    return OpenResult::kDamaged;
  }
  if (rc == SQLITE_OK && mode != "wal") {
    h->problem = "History off: cannot keep a journal beside " + HistoryBaseName(h->path);
    sqlite3_close(db);
    return OpenResult::kFailed;
  }
  if (rc == SQLITE_OK && have < HistorySchemaLatest()) rc = HistoryMigrate(db, have, HistorySchemaLatest());
  if (rc == SQLITE_OK) rc = QueryText(db, "PRAGMA synchronous = NORMAL", nullptr);
  // A small page cache: the tick touches a few pages a minute, and the span queries
  // read from the system's file cache.
  if (rc == SQLITE_OK) rc = QueryText(db, "PRAGMA cache_size = -512", nullptr);
  // A bounded journal: a checkpoint once the -wal holds kHistoryCheckpointPages frames
  // (about an hour of minutes), after which the next commit writes from its start again;
  // a -wal that one large transaction grew is cut back to kHistoryJournalLimit then.
  if (rc == SQLITE_OK) rc = sqlite3_wal_autocheckpoint(db, kHistoryCheckpointPages);
  if (rc == SQLITE_OK) {
    char pragma[48];   // "PRAGMA journal_size_limit = " and at most 19 digits
    std::snprintf(pragma, sizeof pragma, "PRAGMA journal_size_limit = %lld",
                  static_cast<long long>(kHistoryJournalLimit));
    rc = QueryText(db, pragma, nullptr);
  }
  // An outage the last run left open ended while Kestrow was not running; the
  // best known end is the last time it was seen going on.
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db,
                      "UPDATE outages SET ended = max(started, coalesce(seen_until, started)),"
                      " ended_offline = 1 WHERE ended IS NULL",
                      nullptr, nullptr, nullptr);
  }
  if (HistoryDamaged(rc)) {
    sqlite3_close(db);
    return OpenResult::kDamaged;
  }
  if (rc != SQLITE_OK) {
    h->problem = HistoryReason(h, db, rc, "write");
    sqlite3_close(db);
    return OpenResult::kFailed;
  }
  *out = db;
  return OpenResult::kOk;
}

}  // namespace

std::string HistoryBaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HistoryOpenFile(History* h, int64_t now) {
  if (h->db || h->give_up) return h->db != nullptr;
  sqlite3* db = nullptr;
  OpenResult r = TryOpen(h, &db);
  if (r == OpenResult::kDamaged && SetAside(h, now)) r = TryOpen(h, &db);
  if (r == OpenResult::kDamaged) {
    h->problem = "History off: " + HistoryBaseName(h->path) + " is damaged";
  }
  if (r != OpenResult::kOk) {
    h->retry_at = now + kRetrySeconds;
    return false;
  }
  h->db = db;
  h->problem.clear();
  h->fold_hour = -1;
  return true;
}

void HistoryCloseFile(History* h) {
  if (h->db) sqlite3_close(h->db);
  h->db = nullptr;
}

History* HistoryOpen(const char* path, int64_t now, bool viewer) {
  History* h = new History();
  h->path = path ? path : kHistoryFileName;
  h->minute.t = -1;
  for (int64_t& last : h->counter_last) last = kFigureNone;
  h->viewer = viewer;
  std::lock_guard<std::mutex> lock(h->db_lock);
  HistoryOpenFile(h, now);
  if (!viewer) HistoryAddEvent(h, now, HistoryEventKind::kProgramStart);
  HistoryFlush(h, now);
  return h;
}

void HistoryClose(History* h, int64_t now) {
  if (!h) return;
  if (!h->viewer) {
    HistoryAddEvent(h, now, HistoryEventKind::kProgramStop);
    HistoryOutageSeen(h, now);
  }
  HistoryEndMinute(h);
  h->retry_at = 0;   // the last chance: try once more whatever failed before
  {
    std::lock_guard<std::mutex> lock(h->db_lock);
    if (!h->db) HistoryOpenFile(h, now);
    HistoryFlush(h, now);
    HistoryCloseFile(h);
  }
  delete h;
}

const char* HistoryProblem(const History* h) {
  if (!h) return "";
  h->problem_line = !h->problem.empty() ? h->problem : h->notice;
  if (!h->side_note.empty()) h->problem_line += (h->problem_line.empty() ? "" : "\n") + h->side_note;
  return h->problem_line.c_str();
}

void HistorySetSideNote(History* h, const char* note) {
  if (h) h->side_note = note ? note : "";
}

bool HistoryRecording(const History* h) { return h && h->db && h->problem.empty(); }

void HistoryReleaseMemory(History* h) {
  if (!h) return;
  std::lock_guard<std::mutex> lock(h->db_lock);
  if (h->db) sqlite3_db_release_memory(h->db);
}
