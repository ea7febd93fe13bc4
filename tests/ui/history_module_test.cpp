// The History window's module as the program loads it: opened, closed, unloaded
// once its window has been closed for a while (Qt Charts leaves the process), and
// loaded again for the next "History..."; and when start-up's pages are given back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "history_fixture.h"
#include "temp_dir.h"
#include "test_support.h"
#include "ui/history/module.h"
#include "ui/history/resident.h"

namespace {

// Whether /proc/self/maps maps a file whose name holds `name`.
bool Mapped(const char* name) { return ReadFileText("/proc/self/maps").find(name) != std::string::npos; }

// The threads of this process.
int Threads() {
  const std::string status = ReadFileText("/proc/self/status");
  const size_t at = status.find("\nThreads:");
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
}

int VisibleHistoryWindows() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == "Kestrow History" && w->isVisible()) ++n;
  }
  return n;
}

using HistoryModuleTest = HistoryDir;

TEST_F(HistoryModuleTest, ClosedWindowUnloadsTheModuleAndTheNextOpenLoadsIt) {
  History* store = HistoryOpen(Path().c_str(), kT0);
  ASSERT_TRUE(HistoryRecording(store)) << HistoryProblem(store);
  const std::string dir = HistoryModuleDir();
  ASSERT_FALSE(Mapped(kHistoryModuleName));
  ASSERT_FALSE(Mapped("libQt6Charts"));
  HistoryModule m;
  HistoryWindow* slot = nullptr;
  int64_t t = 1000000;
  const int threads = Threads();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string error;
    ASSERT_TRUE(HistoryModuleShow(&m, dir.c_str(), &slot, store, nullptr, 0, kT0, &error)) << error;
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(VisibleHistoryWindows(), 1);
    EXPECT_TRUE(Mapped("libQt6Charts"));
    // Open: kept, however long.
    HistoryModuleRelease(&m, &slot, t);
    HistoryModuleRelease(&m, &slot, t + 10 * kHistoryUnloadAfterMs);
    EXPECT_NE(m.handle, nullptr);

    HistoryModuleClose(&m, &slot);
    EXPECT_TRUE(PollUntil([&] { QApplication::processEvents(); return slot == nullptr; }, 5000));
    EXPECT_EQ(VisibleHistoryWindows(), 0);
    // Closed: kept for kHistoryUnloadAfterMs from when it was first seen closed.
    t += 20 * kHistoryUnloadAfterMs;
    HistoryModuleRelease(&m, &slot, t);
    HistoryModuleRelease(&m, &slot, t + kHistoryUnloadAfterMs - 1);
    EXPECT_NE(m.handle, nullptr);
    EXPECT_TRUE(Mapped(kHistoryModuleName));
    HistoryModuleRelease(&m, &slot, t + kHistoryUnloadAfterMs);
    EXPECT_EQ(m.handle, nullptr);
    EXPECT_FALSE(Mapped(kHistoryModuleName));
    EXPECT_FALSE(Mapped("libQt6Charts"));
    EXPECT_EQ(Threads(), threads) << "the window's worker and pool threads end with it";
    QApplication::processEvents();   // the panel's events go on after the unload
  }
  HistoryClose(store, kT0 + 1);
}

// Start-up's pages are given back at 5 s, 1 min and 10 min after the first tick,
// once for each point however the ticks fall, once only across a long pause, and
// counted afresh from a clock set back.
TEST(ResidentTrim, GivesBackAtEachPointOnce) {
  constexpr int64_t kT = 1'000'000'000;
  struct Tick {
    int64_t at_ms;
    bool trims;
  };
  const std::vector<std::vector<Tick>> runs = {
      {{kT, false}, {kT + 4999, false}, {kT + 5000, true}, {kT + 6000, false}, {kT + 59999, false},
       {kT + 60500, true}, {kT + 61000, false}, {kT + 600000, true}, {kT + 700000, false}, {kT + 9000000, false}},
      {{kT, false}, {kT + 700000, true}, {kT + 701000, false}, {kT + 9000000, false}},
      {{kT, false}, {kT - 3000, false}, {kT + 1000, false}, {kT + 2000, true}},
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    ResidentTrim trim;
    for (const Tick& t : runs[r]) {
      SCOPED_TRACE(testing::Message() << "run " << r << " at +" << (t.at_ms - kT) << " ms");
      EXPECT_EQ(ResidentTrimTick(&trim, t.at_ms), t.trims);
    }
  }
}

// The resident kB of the mapping that starts at `at`, from /proc/self/smaps; -1 when none does.
long ResidentKb(const void* at) {
  const std::string smaps = ReadFileText("/proc/self/smaps");
  char head[32];
  std::snprintf(head, sizeof head, "%lx-", reinterpret_cast<unsigned long>(at));
  size_t p = smaps.find(std::string("\n") + head);
  if (p == std::string::npos) return -1;
  p = smaps.find("\nRss:", p + 1);
  return p == std::string::npos ? -1 : std::strtol(smaps.c_str() + p + 5, nullptr, 10);
}

// What the release does to each kind of read-only file mapping: the file's own
// pages leave the process, also while another process maps them, and come back
// intact when read; pages written before the mapping was made read-only (as the
// loader relocates data) keep what was written.
TEST(ResidentRelease, FilePagesLeaveAndWrittenPagesKeepTheirBytes) {
  TempDir dir;
  const std::string path = dir.path() + "/pages";
  constexpr size_t kPages = 64;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = kPages * page;
  {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / page);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, size, f), size);
    std::fclose(f);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto* code = static_cast<unsigned char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  auto* relocated = static_cast<unsigned char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
  close(fd);
  ASSERT_NE(code, MAP_FAILED);
  ASSERT_NE(relocated, MAP_FAILED);
  for (size_t i = 0; i < size; i += page) relocated[i] = 0xA5;
  ASSERT_EQ(mprotect(relocated, size, PROT_READ), 0);
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) sum += code[i];
  // Another process maps the same pages while the release runs.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    volatile unsigned touched = 0;
    for (size_t i = 0; i < size; i += page) touched = touched + code[i];
    char c = 1;
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(ResidentKb(code), static_cast<long>(size / 1024));
  EXPECT_GT(ReleaseReadOnlyFilePages(), 0);
  EXPECT_EQ(ResidentKb(code), 0);
  ASSERT_EQ(write(done[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  unsigned again = 0;
  for (size_t i = 0; i < size; ++i) again += code[i];
  EXPECT_EQ(again, sum);
  for (size_t i = 0; i < size; i += page) {
    ASSERT_EQ(relocated[i], 0xA5) << "page " << i / page;
    ASSERT_EQ(relocated[i + 1], static_cast<unsigned char>((i + 1) * 7 + i / page)) << "page " << i / page;
  }
  for (int f : {ready[0], ready[1], done[0], done[1]}) close(f);
  munmap(code, size);
  munmap(relocated, size);
}

}  // namespace
