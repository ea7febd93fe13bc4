// The History window's module as the program loads it: opened, closed, unloaded
// once its window has been closed for a while (Qt Charts leaves the process), and
// loaded again for the next "History..."; and when start-up's pages are given back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <string>
#include <vector>

#include "history_fixture.h"
#include "test_support.h"
#include "ui/history/module.h"
#include "ui/history/resident.h"

namespace {

// Whether /proc/self/maps maps a file whose name holds `name`.
bool Mapped(const char* name) { return ReadFileText("/proc/self/maps").find(name) != std::string::npos; }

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

}  // namespace
