// The history when the file cannot be used: a read-only directory, a second process
// holding it, a damaged file, a newer schema, a full disk, and a writer killed with
// SIGKILL at any moment.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "history_fixture.h"
#include "readonly_place.h"
#include "test_support.h"

namespace {

constexpr uid_t kNobody = 65534;

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out[e.path().filename().string()] = ReadFileText(e.path().string());
  }
  return out;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A history of a few pages: a run with some events and samples.
void MakeHistory(const std::string& path) {
  History* h = HistoryOpen(path.c_str(), kT0);
  for (int i = 0; i < 400; ++i) {
    HistoryAddEvent(h, kT0 + i, HistoryEventKind::kStatusChange, "Up", "Down");
    TickReading(h, kT0 + i, i, i);
  }
  HistoryClose(h, kT0 + 400);
}

using FaultTest = HistoryDir;

// ---- read-only directory ----------------------------------------------------------

struct ReadOnlyCase {
  const char* name;
  bool existing;   // a history is there already
};

class ReadOnlyDir : public HistoryDir, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyDir, RunsOnWithoutAHistoryAndSaysWhy) {
  if (GetParam().existing) MakeHistory(Path());
  if (geteuid() == 0) {
    // Owned by the user the history runs as, so only the mode stops it.
    ASSERT_EQ(chown(dir_.c_str(), kNobody, kNobody), 0);
    if (GetParam().existing) {
      ASSERT_EQ(chown(Path().c_str(), kNobody, kNobody), 0);
    }
  }
  ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
  auto before = Snapshot(dir_);
  int rc = RunInChild([&] {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 90;
    History* h = HistoryOpen(Path().c_str(), kT0 + 1000);
    if (HistoryRecording(h)) return 91;
    if (std::strncmp(HistoryProblem(h), "History off: ", 13) != 0) return 92;
    HistoryAddEvent(h, kT0 + 1001, HistoryEventKind::kLinkDrop, "1:00:00");
    for (int64_t t = kT0 + 1001; t < kT0 + 1200; ++t) TickReading(h, t, 1, 2);
    if (HistoryRecording(h) || HistoryProblem(h)[0] == '\0') return 93;
    std::vector<HistoryOutage> o;
    if (HistoryOutages(h, 0, kT0 + 2000, kT0 + 2000, &o)) return 94;   // nothing to read, no crash
    HistoryClose(h, kT0 + 1200);
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Snapshot(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyDir,
                         ::testing::Values(ReadOnlyCase{"new_history", false},
                                           ReadOnlyCase{"existing_history", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a second process -------------------------------------------------------------

TEST_F(FaultTest, SecondProcessFindsTheFileInUseAndTakesOverWhenItIsFree) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    History* h = HistoryOpen(Path().c_str(), kT0);
    char c = HistoryRecording(h) ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    if (read(go[0], &c, 1) != 1) _exit(2);
    HistoryClose(h, kT0 + 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  History* h = HistoryOpen(Path().c_str(), kT0 + 2);
  EXPECT_FALSE(HistoryRecording(h));
  EXPECT_STREQ(HistoryProblem(h), "History off: Kestrow.History is in use by another process");
  HistoryAddEvent(h, kT0 + 3, HistoryEventKind::kLinkDrop, "2:00:00");
  TickReading(h, kT0 + 3, 5, 6);
  EXPECT_FALSE(HistoryRecording(h));

  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  TickReading(h, kT0 + 30, 5, 6);   // the next attempt waits its minute
  EXPECT_FALSE(HistoryRecording(h));
  TickReading(h, kT0 + 63, 5, 6);
  EXPECT_TRUE(HistoryRecording(h)) << HistoryProblem(h);
  HistoryClose(h, kT0 + 64);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

  // What the second one saw while it waited was kept and written.
  RawDb raw(Path());
  EXPECT_EQ(raw.Int("SELECT count(*) FROM events WHERE kind = 1 AND a = '2:00:00'"), 1);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM events WHERE kind = 6"), 2);
  EXPECT_EQ(raw.Int("SELECT sum(n) FROM minute_samples"), 3);
}

// ---- damaged files ----------------------------------------------------------------

struct DamageCase {
  const char* name;
  void (*damage)(const std::string& path);
};

void Garbage(const std::string& path) { WriteBytes(path, "this is not a database\n" + std::string(5000, 'x')); }

void OverwritePage(const std::string& path) {
  std::string bytes = ReadFileText(path);
  ASSERT_GT(bytes.size(), 3 * 4096u);
  for (size_t i = 4096; i < 3 * 4096; ++i) bytes[i] = static_cast<char>(0xA5 ^ (i & 0xff));
  WriteBytes(path, bytes);
}

void Truncate(const std::string& path) {
  std::string bytes = ReadFileText(path);
  WriteBytes(path, bytes.substr(0, bytes.size() / 2 / 4096 * 4096));
}

void BadHeader(const std::string& path) {
  std::string bytes = ReadFileText(path);
  std::memset(bytes.data() + 16, 0xff, 8);   // page size and format bytes
  WriteBytes(path, bytes);
}

class DamagedFile : public HistoryDir, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFile, IsSetAsideAndANewHistoryStarts) {
  MakeHistory(Path());
  GetParam().damage(Path());
  const std::string damaged = ReadFileText(Path());

  const int64_t now = kT0 + 86400;
  time_t secs = now;
  tm local{};
  char stamp[32];
  ASSERT_NE(localtime_r(&secs, &local), nullptr);
  ASSERT_GT(strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local), 0u);
  const std::string aside = std::string(kHistoryFileName) + ".corrupt-" + stamp;

  History* h = HistoryOpen(Path().c_str(), now);
  EXPECT_TRUE(HistoryRecording(h)) << HistoryProblem(h);
  EXPECT_EQ(std::string(HistoryProblem(h)),
            std::string(kHistoryFileName) + " was damaged: kept as " + aside + ", a new history started");
  HistoryAddEvent(h, now + 1, HistoryEventKind::kLinkDrop, "0:10:00");
  HistoryTick(h, now + 1, nullptr);
  HistoryClose(h, now + 2);

  EXPECT_TRUE(ReadFileText(dir_ + "/" + aside) == damaged) << "not kept byte for byte";
  RawDb raw(Path());
  EXPECT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.Int("SELECT count(*) FROM events"), 3);   // start, the drop, stop
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFile,
                         ::testing::Values(DamageCase{"not_a_database", Garbage},
                                           DamageCase{"overwritten_pages", OverwritePage},
                                           DamageCase{"cut_short", Truncate},
                                           DamageCase{"bad_header", BadHeader}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, TwoDamagedFilesInOneSecondKeepBoth) {
  WriteBytes(Path(), "first damaged file");
  HistoryClose(HistoryOpen(Path().c_str(), kT0), kT0);
  WriteBytes(Path(), "second damaged file");
  HistoryClose(HistoryOpen(Path().c_str(), kT0), kT0);
  int kept = 0;
  for (const auto& [name, bytes] : Snapshot(dir_)) {
    if (name.find(".corrupt-") != std::string::npos) {
      ++kept;
      EXPECT_NE(bytes.find("damaged file"), std::string::npos) << name;
    }
  }
  EXPECT_EQ(kept, 2);
}

TEST_F(FaultTest, NewerSchemaIsLeftUntouched) {
  {
    RawDb raw(Path());
    raw.Exec("CREATE TABLE future(x); PRAGMA user_version = 99;");
  }
  const std::string before = ReadFileText(Path());
  History* h = HistoryOpen(Path().c_str(), kT0);
  EXPECT_FALSE(HistoryRecording(h));
  EXPECT_STREQ(HistoryProblem(h), "History off: Kestrow.History was written by a newer Kestrow");
  HistoryAddEvent(h, kT0 + 1, HistoryEventKind::kLinkDrop, "1:00:00");
  for (int64_t t = kT0; t < kT0 + 200; ++t) TickReading(h, t, 1, 1);
  HistoryClose(h, kT0 + 200);
  EXPECT_TRUE(ReadFileText(Path()) == before) << "the file was changed";
}

// ---- a full disk ------------------------------------------------------------------

TEST_F(FaultTest, FullDiskKeepsWhatItSawUntilThereIsRoomAgain) {
  int rc = RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    History* h = HistoryOpen(Path().c_str(), kT0);
    if (!HistoryRecording(h)) return 90;
    struct stat wal;
    if (stat((Path() + "-wal").c_str(), &wal) != 0) return 91;
    rlimit full = {static_cast<rlim_t>(wal.st_size), RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &full) != 0) return 92;
    HistoryAddEvent(h, kT0 + 10, HistoryEventKind::kLinkDrop, "3:00:00");
    for (int64_t t = kT0 + 10; t < kT0 + 130; ++t) TickReading(h, t, 7, 8);
    if (HistoryRecording(h) || HistoryProblem(h)[0] == '\0') return 93;
    rlimit room = {RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &room) != 0) return 94;
    for (int64_t t = kT0 + 130; t < kT0 + 200; ++t) TickReading(h, t, 7, 8);
    if (!HistoryRecording(h)) return 95;
    HistoryClose(h, kT0 + 200);
    return 0;
  });
  ASSERT_EQ(rc, 0);
  RawDb raw(Path());
  EXPECT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.Int("SELECT count(*) FROM events WHERE kind = 1 AND a = '3:00:00'"), 1);
  EXPECT_EQ(raw.Int("SELECT sum(n) FROM minute_samples"), 190);   // every reading of the run
}

// ---- SIGKILL while writing --------------------------------------------------------

struct KillCase {
  int32_t minutes;    // reported minutes before the kill; a checkpoint every 21 or so
  int delay_us;       // microseconds between that report and the kill
};

class KilledWriter : public HistoryDir, public ::testing::WithParamInterface<KillCase> {};

// The child ticks through simulated minutes as fast as it can, one reading a second
// and a drop event a minute, and reports each minute once HistoryTick has written it.
TEST_P(KilledWriter, LosesAtMostTheMinuteUnderWay) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(report[0]);
    History* h = HistoryOpen(Path().c_str(), kT0);
    for (int64_t m = 0;; ++m) {
      char before[kTextSize];
      std::snprintf(before, sizeof before, "%lld", static_cast<long long>(m));
      HistoryAddEvent(h, kT0 + m * 60, HistoryEventKind::kLinkDrop, before);
      for (int s = 0; s < 60; ++s) TickReading(h, kT0 + m * 60 + s, static_cast<int32_t>(m), s);
      // The first tick of minute m has written minute m - 1 and the event of minute m.
      int32_t done = static_cast<int32_t>(m);
      if (write(report[1], &done, sizeof done) != sizeof done) _exit(1);
    }
  }
  close(report[1]);
  int32_t last = -1, m = 0;
  while (last < GetParam().minutes && read(report[0], &m, sizeof m) == sizeof m) last = m;
  // Kill at a moment that falls anywhere within the writing of a minute.
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(GetParam().delay_us);
  while (std::chrono::steady_clock::now() < until) {
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  while (read(report[0], &m, sizeof m) == sizeof m) last = m;
  close(report[0]);

  struct stat wal;
  if (stat((Path() + "-wal").c_str(), &wal) == 0) {
    EXPECT_LT(wal.st_size, 512 * 1024) << "the journal the killed writer left";
  }
  {
  RawDb raw(Path());
  ASSERT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
  // Minutes 0 .. last-1 were written when minute `last` began; nothing is missing
  // between them, and at most the minute after was written besides.
  int64_t first_t = raw.Int("SELECT min(t) FROM minute_samples");
  int64_t last_t = raw.Int("SELECT max(t) FROM minute_samples");
  int64_t rows = raw.Int("SELECT count(*) FROM minute_samples");
  EXPECT_EQ(first_t, kT0);
  EXPECT_GE(last_t, kT0 + (last - 1) * 60);
  EXPECT_LE(last_t, kT0 + last * 60);
  EXPECT_EQ(rows, (last_t - first_t) / 60 + 1);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM minute_samples WHERE n <> 60"), 0);
  EXPECT_EQ(raw.Int("SELECT sum(tx_sum) FROM minute_samples"), 60 * (rows - 1) * rows / 2);
  int64_t drops = raw.Int("SELECT count(*) FROM events WHERE kind = 1");
  EXPECT_GE(drops, last + 1);
  EXPECT_EQ(raw.Int("SELECT count(DISTINCT a) FROM events WHERE kind = 1"), drops);
  }

  // The next run opens it and goes on.
  History* h = HistoryOpen(Path().c_str(), kT0 + 86400);
  EXPECT_TRUE(HistoryRecording(h)) << HistoryProblem(h);
  HistoryClose(h, kT0 + 86401);
}

// Killed after the 30th report at moments anywhere within a minute's writing; and
// after the 200th, with several checkpoints behind it, at moments spread over most
// of the time from one checkpoint to the next.
INSTANTIATE_TEST_SUITE_P(Delays, KilledWriter,
                         ::testing::Values(KillCase{30, 0}, KillCase{30, 37}, KillCase{30, 150},
                                           KillCase{30, 700}, KillCase{30, 3000}, KillCase{200, 0},
                                           KillCase{200, 90}, KillCase{200, 400}, KillCase{200, 1500},
                                           KillCase{200, 6000}));

}  // namespace

// A history on a read-only file system says so, not that the file is missing
// (SQLite's read-only retry after the failed create leaves ENOENT behind).
TEST_F(FaultTest, ReadOnlyPlaceGivesItsReason) {
  const std::string got = OnReadOnlyPlace(dir_, [&] {
    History* h = HistoryOpen(Path().c_str(), kT0);
    std::string problem = HistoryProblem(h);
    HistoryClose(h, kT0 + 1);
    return problem;
  });
  if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got;
  EXPECT_NE(got.find(std::strerror(EROFS)), std::string::npos) << got;
  EXPECT_EQ(got.find(std::strerror(ENOENT)), std::string::npos) << got;
}

// The note of another file's trouble comes after the history's own problem,
// on a line of its own, and goes again when cleared.
TEST_F(FaultTest, SideNoteIsShownWithTheProblem) {
  History* h = HistoryOpen(Path().c_str(), kT0);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(HistoryProblem(h), "");
  HistorySetSideNote(h, "Link drops are not logged");
  EXPECT_STREQ(HistoryProblem(h), "Link drops are not logged");
  HistorySetSideNote(h, nullptr);
  EXPECT_STREQ(HistoryProblem(h), "");
  HistoryClose(h, kT0 + 1);
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  History* missing = HistoryOpen((dir_ + "/no/such/dir/x.History").c_str(), kT0);
  const std::string own = HistoryProblem(missing);
  ASSERT_FALSE(own.empty());
  HistorySetSideNote(missing, "the log");
  EXPECT_EQ(std::string(HistoryProblem(missing)), own + "\nthe log");
  HistoryClose(missing, kT0 + 1);
}
