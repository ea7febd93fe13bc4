// Shared pieces of the history suites: a temporary directory per test, a raw
// SQLite handle for looking inside the file, and a child process runner.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "history/history.h"

// A day in December 2026, at a whole hour; the tests' clock starts here.
constexpr int64_t kT0 = 1797811200;

class HistoryDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrow-history-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    chmod(dir_.c_str(), 0700);
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const char* name = kHistoryFileName) const { return dir_ + "/" + name; }
  std::string dir_;
};

// A plain SQLite connection to a history file, to check what it holds.
class RawDb {
 public:
  explicit RawDb(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
    }
  }
  ~RawDb() { sqlite3_close(db_); }
  sqlite3* get() { return db_; }
  // Runs statements; fails the test on an error.
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (err ? err : "?");
    }
    sqlite3_free(err);
  }
  // The first column of the first row as text ("<null>" for NULL, "<none>" for no row).
  std::string Text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      return std::string("<error: ") + sqlite3_errmsg(db_) + ">";
    }
    std::string out = "<none>";
    if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* v = sqlite3_column_text(st, 0);
      out = v ? reinterpret_cast<const char*>(v) : "<null>";
    }
    sqlite3_finalize(st);
    return out;
  }
  int64_t Int(const std::string& sql) { return std::atoll(Text(sql).c_str()); }

 private:
  sqlite3* db_ = nullptr;
};

// Runs `body` in a forked child and returns its exit status (-1 when it did not exit).
inline int RunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// One tick with a reading.
inline void TickReading(History* h, int64_t now, int32_t tx, int32_t rx, bool up = true) {
  HistoryReading r{tx, rx, up};
  HistoryTick(h, now, &r);
}
